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
