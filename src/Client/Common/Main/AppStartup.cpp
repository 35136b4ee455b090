#include "Client/Common/Main/AppStartup.h"

#include "Platform/Runtime/Finally.h"

void TAppStartup::RunApplication() {
    // Finalize runs in every case; an error of its own after a fatal one does
    // not end the process while unwinding.
    const TFinally finalize([this] { Finalize(); });
    try {
        Initialize();
        Run();
    } catch (const std::exception& e) {
        HandleFatalException(e);
    }
}
