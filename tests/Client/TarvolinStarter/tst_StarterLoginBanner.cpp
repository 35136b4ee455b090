// ctest-label: x11
// ctest-timeout: 240
// The real executable on a virtual display: with auto-start on, the login
// dialog comes up at once and shows its banner from the shared images; the
// libraries only later steps need are not loaded by then.
#include "Platform/Debug/X11Windows.h"
#include "Support/StarterRun.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Distinct colours in the banner's place (8, 8, 553 x 138) of the login
// dialog's client area; 0 when the window is not the login dialog.
int BannerColours(const QImage& client) {
    if (client.size() != QSize(569, 289))
        return 0;
    QSet<QRgb> colours;
    for (int y = 8; y < 8 + 138; y += 3)
        for (int x = 8; x < 8 + 553; x += 3)
            colours.insert(client.pixel(x, y) & 0xFFFFFF);
    return int(colours.size());
}

// The file names of the libraries mapped into the process.
QSet<QString> MappedLibraries(qint64 pid) {
    QSet<QString> names;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int path = line.indexOf('/');
        if (path >= 0)
            names.insert(QFileInfo(QString::fromLocal8Bit(line.mid(path))).fileName());
    }
    return names;
}

} // namespace

class TestStarterLoginBanner : public QObject {
    Q_OBJECT
private slots:
    void loginDialogShowsItsBanner() {
        QVERIFY(HasWindowSystem());
        QTemporaryDir dir;
        TStarterRun run(dir.filePath("data"), TStarterRun::OnDisplay);
        QVERIFY(run.Start());
        const auto pid = uint32_t(run.Pid());

        // A plain dialog background has a handful of colours; the picture
        // has hundreds.
        int colours = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QImage client;
                const TWindowHandle window = FindProcessTopWindow(pid);
                colours =
                    window != 0 && GrabWindowClientArea(window, client) ? BannerColours(client) : 0;
                return colours > 100;
            }(),
            30000);

        QVERIFY(run.Terminate(15000));
        QCOMPARE(run.Process().exitStatus(), QProcess::NormalExit);
    }

    // Loaded on first use (the first stack walk, map file or raise trace),
    // never for the login dialog.
    void loginDialogWithoutLaterLibraries_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("libdw") << "libdw";
        QTest::newRow("libelf") << "libelf";
    }
    void loginDialogWithoutLaterLibraries() {
        QFETCH(QString, library);
        QVERIFY(HasWindowSystem());
        QTemporaryDir dir;
        TStarterRun run(dir.filePath("data"), TStarterRun::OnDisplay);
        run.Environment.insert("XDG_RUNTIME_DIR", dir.path());
        QVERIFY(run.Start());
        QVERIFY(!run.WaitForWindow(QStringLiteral("^Bejelentkezés$"), 60000).isEmpty());

        const QSet<QString> mapped = MappedLibraries(run.Pid());
        // The maps were read: the program's own libraries are there.
        QVERIFY2(std::any_of(mapped.begin(), mapped.end(),
                             [](const QString& name) { return name.startsWith("libQt6Core.so"); }),
                 qPrintable(QStringList(mapped.values()).join(u' ')));
        for (const QString& name : mapped)
            QVERIFY2(!name.startsWith(library + u'.') && !name.startsWith(library + u'-'),
                     qPrintable(name));

        QVERIFY(run.Terminate(15000));
        QCOMPARE(run.Process().exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TestStarterLoginBanner)
#include "tst_StarterLoginBanner.moc"
