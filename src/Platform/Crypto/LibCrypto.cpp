#include "Platform/Crypto/LibCrypto.h"

#include <dlfcn.h>

#include <QString>

namespace {

[[noreturn]] void RaiseLoadError(const char* fileName) {
    const char* reason = dlerror();
    QString text = QStringLiteral("A titkosító könyvtár (%1) nem tölthető be: %2")
                       .arg(QString::fromLocal8Bit(fileName),
                            reason != nullptr ? QString::fromLocal8Bit(reason)
                                              : QStringLiteral("ismeretlen hiba"));
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    throw ECryptoLibraryError(text);
}

template <class F> void Bind(void* handle, F& target, const char* name, const char* fileName) {
    dlerror();
    target = reinterpret_cast<F>(dlsym(handle, name));
    if (target == nullptr)
        RaiseLoadError(fileName);
}

} // namespace

void TLibCrypto::TClose::operator()(void* handle) const {
    dlclose(handle);
}

TLibCrypto::TLibCrypto(const char* fileName) {
    // Never unloaded: the library keeps process-wide state (its providers,
    // its thread-local error queues) that outlives any one key.
    FHandle.reset(dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!FHandle)
        RaiseLoadError(fileName);
#define TV_LIBCRYPTO_BIND(name) Bind(FHandle.get(), name, #name, fileName);
    TV_LIBCRYPTO_FUNCTIONS(TV_LIBCRYPTO_BIND)
#undef TV_LIBCRYPTO_BIND
}

TLibCrypto::~TLibCrypto() = default;

const TLibCrypto& TLibCrypto::Instance() {
    static const TLibCrypto library;
    return library;
}
