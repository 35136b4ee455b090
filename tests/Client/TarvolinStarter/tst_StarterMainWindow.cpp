// ctest-label: x11
// ctest-timeout: 120
// The real executable on a desktop with a notification area (trayer): the
// login is cancelled, the main window stays up with its title, and the
// starter's icon is embedded in the notification area.
#include "Support/StarterRun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

constexpr int Wait = 30000;

QString Run(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QStringList VisibleWindows(qint64 pid) {
    return Run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList VisibleWindowNames(qint64 pid) {
    QStringList names;
    for (const QString& window : VisibleWindows(pid))
        names +=
            Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed();
    return names;
}

// True when a window of the starter sits inside trayer's panel in the
// window tree.
bool IconInPanel() {
    const QStringList lines =
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(QLatin1Char('\n'));
    int panelIndent = -1;
    for (const QString& line : lines) {
        const int indent = int(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
        if (line.contains(QLatin1String("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1; // left the panel's subtree
        if (panelIndent >= 0 && line.contains(QLatin1String("(\"TarvolinStarter\"")))
            return true;
    }
    return false;
}

} // namespace

class TestStarterMainWindow : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndTrayIcon() {
        TTrayer trayer;
        QVERIFY2(trayer.Start(), "trayer is installed");
        QTRY_VERIFY_WITH_TIMEOUT(
            Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                .contains(QLatin1String("(\"panel\" \"trayer\")")),
            Wait);

        QTemporaryDir dir;
        TStarterRun starter(dir.filePath(QStringLiteral("data")));
        QVERIFY(starter.Start());
        const qint64 pid = starter.Process().processId();
        // Auto-start asks for the login first; it is cancelled.
        QStringList login;
        QTRY_VERIFY_WITH_TIMEOUT(!(login = VisibleWindows(pid)).isEmpty(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(
            (Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), login.first()}),
             Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed() ==
                 login.first()),
            Wait);
        Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleWindowNames(pid).contains(QStringLiteral("Tarvolin - Indítópult")), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(IconInPanel(), Wait);

        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(starter.Process().waitForFinished(Wait));
        QCOMPARE(starter.Process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStarterMainWindow)
#include "tst_StarterMainWindow.moc"
