#include "Support/StarterRun.h"

TStarterRun::TStarterRun(const QString& dataHome, TScreen screen)
    : Environment(QProcessEnvironment::systemEnvironment()) {
    if (screen == Offscreen)
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!dataHome.isEmpty())
        Environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
}

TStarterRun::~TStarterRun() {
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

bool TStarterRun::Start() {
    FProcess.setProcessEnvironment(Environment);
    FProcess.start(QStringLiteral(TV_BINARY_DIR "/bin/TarvolinStarter"), {});
    return FProcess.waitForStarted();
}

TTrayer::~TTrayer() {
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished(30000);
    }
}

bool TTrayer::Start() {
    FProcess.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                    QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                    QStringLiteral("24")});
    return FProcess.waitForStarted(30000);
}

QString XDoTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QStringList Windows(qint64 pid, const QString& pattern) {
    return XDoTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                    QString::number(pid), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    pattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
