#include "Platform/SSH/LibSsh.h"

#include <dlfcn.h>

#include <string>

namespace {

[[noreturn]] void RaiseLoadError(const char* fileName) {
    const char* reason = dlerror();
    throw ELibSshLoadError(std::string("Az SSH könyvtár (") + fileName + ") nem tölthető be: " +
                           (reason != nullptr ? reason : "ismeretlen hiba"));
}

template <class F> void Bind(void* handle, F& target, const char* name, const char* fileName) {
    dlerror();
    target = reinterpret_cast<F>(dlsym(handle, name));
    if (target == nullptr)
        RaiseLoadError(fileName);
}

} // namespace

void TLibSsh::TClose::operator()(void* handle) const {
    dlclose(handle);
}

TLibSsh::TLibSsh(const char* fileName) {
    // Never unloaded: sessions, keys and the library's own threads may still
    // be about when the process ends.
    FHandle.reset(dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!FHandle)
        RaiseLoadError(fileName);
#define TV_LIBSSH_BIND(name) Bind(FHandle.get(), name, #name, fileName);
    TV_LIBSSH_FUNCTIONS(TV_LIBSSH_BIND)
#undef TV_LIBSSH_BIND
}

TLibSsh::~TLibSsh() = default;

const TLibSsh& TLibSsh::Instance() {
    static const TLibSsh library;
    return library;
}
