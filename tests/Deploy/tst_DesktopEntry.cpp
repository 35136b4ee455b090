// ctest-label: unit
// ctest-timeout: 120
#include "Common/Taskbar/LauncherEntry.h"

#include <QDir>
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
    // The install step puts the program, its icon and a valid desktop entry
    // in place; the entry's name is the id the launcher-entry progress uses.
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
        QCOMPARE(desktop.value(QStringLiteral("Exec")).toString(),
                 QStringLiteral("/opt/Tarvolin/TarvolinStarter"));
        QCOMPARE(desktop.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        const QString program = root.filePath(QStringLiteral("opt/Tarvolin/TarvolinStarter"));
        QVERIFY(QFileInfo(program).isExecutable());
        const QString icon = desktop.value(QStringLiteral("Icon")).toString();
        QVERIFY(!QImage(root.path() + icon).isNull());

        const QString validator =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils) is missing");
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entry});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray said = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && !said.contains("error"), said.constData());
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_DesktopEntry.moc"
