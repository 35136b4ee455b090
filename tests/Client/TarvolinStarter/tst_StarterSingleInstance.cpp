// ctest-label: x11
// ctest-timeout: 400
// The real executable twice: the second copy shows its information box,
// brings the first one's main window up and ends with exit code 0; the first
// runs on.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// Generous: the sanitized build starts several times slower, and tests run
// side by side.
constexpr int Wait = 90000;

// xdotool's answer (window ids or a name), or empty.
QStringList XDoTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList VisibleWindowNames(qint64 pid) {
    QStringList names;
    for (const QString& window : XDoTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(pid)}))
        names += XDoTool({QStringLiteral("getwindowname"), window});
    return names;
}

} // namespace

class TestStarterSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondCopyEndsAndShowsFirst() {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        const QString program = QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter");

        // The starters' diagnostics go to the test's output, where a failed
        // run shows them.
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.setProcessEnvironment(env);
        first.start(program, {});
        QVERIFY(first.waitForStarted(Wait));
        // The first copy asks for a login; its main window stays hidden.
        // (The start-up caption comes and goes before the dialog: the wait is
        // for the dialog itself.)
        QTRY_VERIFY_WITH_TIMEOUT(
            first.state() != QProcess::Running ||
                !VisibleWindowNames(first.processId())
                     .filter(QRegularExpression(QStringLiteral("^Bejelentkezés( |$)")))
                     .isEmpty(),
            Wait);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(!VisibleWindowNames(first.processId())
                     .contains(QStringLiteral("Tarvolin - Indítópult")));

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.setProcessEnvironment(env);
        second.start(program, {});
        QVERIFY(second.waitForStarted(Wait));
        QStringList box;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(box = XDoTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--pid"), QString::number(second.processId())}))
                 .isEmpty(),
            Wait);
        QVERIFY(second.state() == QProcess::Running); // waits for the OK
        // The key goes to the focused window: the box, not the first copy's
        // login dialog.
        QTRY_VERIFY_WITH_TIMEOUT((XDoTool({QStringLiteral("windowfocus"), box.first()}),
                                  XDoTool({QStringLiteral("getwindowfocus")}) == box.mid(0, 1)),
                                 Wait);
        XDoTool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(second.waitForFinished(Wait));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        // The running copy came to the front and runs on.
        QTRY_VERIFY_WITH_TIMEOUT(
            VisibleWindowNames(first.processId()).contains(QStringLiteral("Tarvolin - Indítópult")),
            Wait);
        QCOMPARE(first.state(), QProcess::Running);
        if (first.processId() > 0) // an ended process has none: kill(0) hits the group
            ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(Wait));
        QCOMPARE(first.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStarterSingleInstance)
#include "tst_StarterSingleInstance.moc"
