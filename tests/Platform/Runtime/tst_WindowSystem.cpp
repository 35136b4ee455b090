// ctest-label: unit
// The window system the starter asks Qt for: X through Xwayland where a
// Wayland session offers it, Qt's own choice elsewhere and wherever a
// platform is named already.
#include "Platform/Runtime/WindowSystem.h"

#include <QTest>

class TestWindowSystem : public QObject {
    Q_OBJECT

private slots:
    void preferredPlatform_data() {
        QTest::addColumn<QByteArray>("qpaPlatform");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("Wayland with Xwayland")
            << QByteArray() << QByteArray("wayland-0") << QByteArray(":1") << QByteArray("xcb");
        QTest::newRow("blank platform")
            << QByteArray("  ") << QByteArray("wayland-0") << QByteArray(":1") << QByteArray("xcb");
        QTest::newRow("Wayland only")
            << QByteArray() << QByteArray("wayland-0") << QByteArray() << QByteArray();
        QTest::newRow("X only") << QByteArray() << QByteArray() << QByteArray(":0") << QByteArray();
        QTest::newRow("platform named")
            << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":1") << QByteArray();
        QTest::newRow("offscreen") << QByteArray("offscreen") << QByteArray("wayland-0")
                                   << QByteArray(":1") << QByteArray();
        QTest::newRow("no display") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    }
    void preferredPlatform() {
        QFETCH(QByteArray, qpaPlatform);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, expected);
        QCOMPARE(PreferredQtPlatform(qpaPlatform, waylandDisplay, display), expected);
    }

    // The choice lands in the environment, which started programs inherit;
    // a named platform stays.
    void environmentFollows() {
        qunsetenv("QT_QPA_PLATFORM");
        qputenv("WAYLAND_DISPLAY", "wayland-test");
        qputenv("DISPLAY", ":77");
        PreferXWaylandWhereOffered();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb"));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        PreferXWaylandWhereOffered();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
    }
};

QTEST_APPLESS_MAIN(TestWindowSystem)
#include "tst_WindowSystem.moc"
