/*
 * Wraps each module's DoConnect and DoDisconnect in Connect and Disconnect and sends disconnect
 * errors to a central handler. Also holds the connect tasks, which call a module's Connect with
 * stored credentials.
 */
#include "Client/Common/Main/ClientModule.h"

#include "Common/Error/CustomException.h"
#include "Platform/Runtime/Finally.h"

TClientModule::TClientModule(QObject* owner) : QObject(owner) {}

TClientModule::~TClientModule() = default;

void TClientModule::HandleCurrentException() {
    // A failing central handler is only logged, so this method never raises, even inside catch
    // blocks or destructors.
    try {
        if (FCentralHandler)
            FCentralHandler();
        else
            ShowCurrentException();
    } catch (...) {
        // The central handling itself failed: only the log is left to tell.
        LogDroppedError("A hiba kezelése is hibát jelzett");
    }
}

bool TClientModule::Connect(const QString& user, const QString& password, const TEnvironment* env) {
    TV_ASSERT(env != nullptr);
    // Runs Disconnect only when DoConnect raises, so no half-open connection is left behind.
    TUndoOnError disconnect([this] { Disconnect(); });
    DoConnect(user, password, *env);
    return Connected();
}

void TClientModule::Disconnect() {
    try {
        DoDisconnect();
    } catch (...) {
        HandleCurrentException();
    }
}

void TClientModule::Destroying() {
    Disconnect();
    // The check stays inside try, so a failed assertion reaches the handler instead of leaving a
    // destructor.
    try {
        TV_ASSERT(!Connected());
    } catch (...) {
        HandleCurrentException();
    }
}

TConnectTask::TConnectTask(const QString& caption, const QString& userName, const QString& password,
                           const TEnvironment* env)
    : TTask(caption), FUserName(userName), FPassword(password), FEnv(env) {
    TV_ASSERT(!caption.isEmpty());
    TV_ASSERT(!userName.isEmpty());
    TV_ASSERT(!password.isEmpty());
    TV_ASSERT(env != nullptr);
}

TModuleConnectTask::TModuleConnectTask(TClientModule* module, const QString& caption,
                                       const QString& userName, const QString& password,
                                       const TEnvironment* env)
    : TConnectTask(caption, userName, password, env), FModule(module) {
    TV_ASSERT(module != nullptr);
}

void TModuleConnectTask::Execute() {
    FModule->Connect(FUserName, FPassword, FEnv);
}
