#include "Platform/SSH/LibSsh.h"

#include <string>

namespace {

[[noreturn]] void RaiseLoadError(const char* fileName, const std::string& reason) {
    throw ELibSshLoadError(std::string("Az SSH könyvtár (") + fileName +
                           ") nem tölthető be: " + reason);
}

} // namespace

// Never unloaded: sessions, keys and the library's own threads may still be
// about when the process ends.
TLibSsh::TLibSsh(const char* fileName) : FLibrary(fileName) {
    if (!FLibrary.Loaded())
        RaiseLoadError(fileName, FLibrary.Error());
    const auto bind = [this, fileName](auto& function, const char* name) {
        if (!FLibrary.Bind(function, name))
            RaiseLoadError(fileName, FLibrary.Error());
    };
#define TV_LIBSSH_BIND(name) bind(name, #name);
    TV_LIBSSH_FUNCTIONS(TV_LIBSSH_BIND)
#undef TV_LIBSSH_BIND
}

TLibSsh::~TLibSsh() = default;

const TLibSsh& TLibSsh::Instance() {
    static const TLibSsh library;
    return library;
}
