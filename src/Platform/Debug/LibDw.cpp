#include "Platform/Debug/LibDw.h"

#include "Platform/Runtime/Exception.h"

#include <dlfcn.h>
#include <new>
#include <optional>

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
    TShared() {
        try {
            FLib.emplace();
        } catch (const EOSError& e) {
            FError = e.Message();
        }
    }
    std::optional<TLibDw> FLib;
    QString FError;
};

// The program's table is never destroyed: objects of static lifetime made
// before its loading (the main module and the debugged processes it holds)
// still call through it when they go at exit.
template <typename T> class TNeverDestroyed {
public:
    TNeverDestroyed() { ::new (static_cast<void*>(FStorage)) T(); }
    TNeverDestroyed(const TNeverDestroyed&) = delete;
    TNeverDestroyed& operator=(const TNeverDestroyed&) = delete;
    ~TNeverDestroyed() = default;
    const T& Get() const { return *std::launder(reinterpret_cast<const T*>(FStorage)); }

private:
    alignas(T) unsigned char FStorage[sizeof(T)];
};

const TShared& Shared() {
    static const TNeverDestroyed<TShared> shared;
    return shared.Get();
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
    const TShared& shared = Shared();
    return shared.FLib ? &*shared.FLib : nullptr;
}
