// ctest-label: x11
// ctest-timeout: 120
// The real executable on a virtual display: with auto-start on, the login
// dialog comes up at once and shows its banner from the shared images.
#include "Platform/Debug/X11Windows.h"
#include "Support/StarterRun.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestStarterLoginBanner)
#include "tst_StarterLoginBanner.moc"
