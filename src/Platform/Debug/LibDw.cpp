#include "Platform/Debug/LibDw.h"

#include "Platform/Runtime/Exception.h"

#include <dlfcn.h>

namespace {

QString LoaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("ismeretlen hiba");
}

void* Open(const char* name) {
    // Kept in the process when closed: a Dwfl's callbacks and the cleanup of
    // static objects may still call into it.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr)
        throw EOSError(QStringLiteral("A hibakereső könyvtár (%1) nem tölthető be: %2")
                           .arg(QString::fromLocal8Bit(name), LoaderError()));
    return handle;
}

template <typename T> void Take(void* handle, const char* library, const char* name, T& function) {
    ::dlerror();
    function = reinterpret_cast<T>(::dlsym(handle, name));
    if (function == nullptr)
        throw EOSError(
            QStringLiteral("A hibakereső könyvtár (%1) %2 függvénye nem tölthető be: %3")
                .arg(QString::fromLocal8Bit(library), QString::fromLatin1(name), LoaderError()));
}

struct TShared {
    std::unique_ptr<TLibDw> FLib;
    QString FError;
};

const TShared& Shared() {
    static const TShared shared = [] {
        TShared result;
        try {
            result.FLib = std::make_unique<TLibDw>();
        } catch (const EOSError& e) {
            result.FError = e.Message();
        }
        return result;
    }();
    return shared;
}

} // namespace

void TLibDw::TCloser::operator()(void* handle) const {
    ::dlclose(handle);
}

TLibDw::TLibDw(const char* dwName, const char* elfName) {
    FElf.reset(Open(elfName));
    FDw.reset(Open(dwName));
#define TV_LIBDW_TAKE(name) Take(FDw.get(), dwName, #name, name);
    TV_LIBDW_FUNCTIONS(TV_LIBDW_TAKE)
#undef TV_LIBDW_TAKE
#define TV_LIBELF_TAKE(name) Take(FElf.get(), elfName, #name, name);
    TV_LIBELF_FUNCTIONS(TV_LIBELF_TAKE)
#undef TV_LIBELF_TAKE
    elf_version(EV_CURRENT);
    FProcessCallbacks.find_elf = dwfl_linux_proc_find_elf;
    FProcessCallbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    FProcessCallbacks.section_address = nullptr;
    FProcessCallbacks.debuginfo_path = &FDebugInfoPath;
}

TLibDw::~TLibDw() = default;

const TLibDw& TLibDw::Instance() {
    const TShared& shared = Shared();
    if (!shared.FLib)
        throw EOSError(shared.FError);
    return *shared.FLib;
}

const TLibDw* TLibDw::TryInstance() {
    return Shared().FLib.get();
}
