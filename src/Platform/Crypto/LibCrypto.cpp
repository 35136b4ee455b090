#include "Platform/Crypto/LibCrypto.h"

#include <QString>

namespace {

[[noreturn]] void RaiseLoadError(const char* fileName, const std::string& reason) {
    QString text = QStringLiteral("A titkosító könyvtár (%1) nem tölthető be: %2")
                       .arg(QString::fromLocal8Bit(fileName), QString::fromLocal8Bit(reason));
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    throw ECryptoLibraryError(text);
}

} // namespace

// Never unloaded: the library keeps process-wide state (its providers, its
// thread-local error queues) that outlives any one key.
TLibCrypto::TLibCrypto(const char* fileName) : FLibrary(fileName) {
    if (!FLibrary.Loaded())
        RaiseLoadError(fileName, FLibrary.Error());
    const auto bind = [this, fileName](auto& function, const char* name) {
        if (!FLibrary.Bind(function, name))
            RaiseLoadError(fileName, FLibrary.Error());
    };
#define TV_LIBCRYPTO_BIND(name) bind(name, #name);
    TV_LIBCRYPTO_FUNCTIONS(TV_LIBCRYPTO_BIND)
#undef TV_LIBCRYPTO_BIND
}

TLibCrypto::~TLibCrypto() = default;

const TLibCrypto& TLibCrypto::Instance() {
    static const TLibCrypto library;
    return library;
}
