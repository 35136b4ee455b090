// ctest-label: unit
// ctest-timeout: 120
#include "Common/Taskbar/LauncherEntry.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestDesktopEntry : public QObject {
    Q_OBJECT
private slots:
    // The install step puts the program, its icon, a valid desktop entry and
    // the AppStream description in place; the entry's name is the id the
    // launcher-entry progress uses.
    void installPutsTheEntryInPlace() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), root.path());
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral("cmake"),
                      {QStringLiteral("--install"), QStringLiteral(TV_BINARY_DIR),
                       QStringLiteral("--prefix"), QStringLiteral("/usr")});
        QVERIFY(install.waitForFinished(90000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());

        const QString entry = root.filePath(QStringLiteral("usr/share/applications/") +
                                            TLauncherEntry::DefaultDesktopId());
        QVERIFY2(QFile::exists(entry), qPrintable(entry));
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(QStringLiteral("Desktop Entry"));
        const QString installed = QStringLiteral(TV_INSTALL_DIR "/TarvolinStarter");
        QCOMPARE(desktop.value(QStringLiteral("Exec")).toString(), installed);
        QCOMPARE(desktop.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        QVERIFY(QFileInfo(root.path() + installed).isExecutable());
        // The icon by its name, from the icon theme.
        const QString icon = desktop.value(QStringLiteral("Icon")).toString();
        QVERIFY2(!icon.contains(QLatin1Char('/')), qPrintable(icon));
        QVERIFY(!QImage(root.filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/") +
                                      icon + QStringLiteral(".svg")))
                     .isNull());

        Validate(QStringLiteral("desktop-file-validate"), {entry});
        if (QTest::currentTestFailed())
            return;

        // The AppStream description names the desktop entry and is valid.
        const QDir metainfo(root.filePath(QStringLiteral("usr/share/metainfo")));
        const QStringList descriptions =
            metainfo.entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files);
        QCOMPARE(descriptions.size(), 1);
        QFile description(metainfo.filePath(descriptions.first()));
        QVERIFY(description.open(QIODevice::ReadOnly));
        QDomDocument document;
        QVERIFY(document.setContent(&description));
        const QDomElement component = document.documentElement();
        QCOMPARE(component.firstChildElement(QStringLiteral("id")).text() +
                     QStringLiteral(".metainfo.xml"),
                 descriptions.first());
        QCOMPARE(component.firstChildElement(QStringLiteral("launchable")).text(),
                 TLauncherEntry::DefaultDesktopId());
        Validate(QStringLiteral("appstreamcli"),
                 {QStringLiteral("validate"), QStringLiteral("--no-net"), description.fileName()});
    }

private:
    // The tool (from the Debian packages scripts/install-deps names) finds
    // nothing to complain about.
    static void Validate(const QString& tool, const QStringList& arguments) {
        const QString program = QStandardPaths::findExecutable(tool);
        QVERIFY2(!program.isEmpty(), qPrintable(tool + QStringLiteral(" is missing")));
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(program, arguments);
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray said = validate.readAll();
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0 &&
                     !said.contains("error"),
                 said.constData());
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_DesktopEntry.moc"
