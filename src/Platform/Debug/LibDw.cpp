#include "Platform/Debug/LibDw.h"

#include "Platform/Runtime/Exception.h"

#include <new>
#include <optional>

namespace {

[[noreturn]] void RaiseNotLoaded(const char* library, const std::string& reason) {
    throw EOSError(QStringLiteral("A hibakereső könyvtár (%1) nem tölthető be: %2")
                       .arg(QString::fromLocal8Bit(library), QString::fromLocal8Bit(reason)));
}

// Looks the function up; raises naming the library and the function.
template <typename T>
void Take(TSharedLibrary& library, const char* libraryName, const char* name, T& function) {
    if (!library.Bind(function, name))
        throw EOSError(QStringLiteral("A hibakereső könyvtár (%1) %2 függvénye nem tölthető be: %3")
                           .arg(QString::fromLocal8Bit(libraryName), QString::fromLatin1(name),
                                QString::fromLocal8Bit(library.Error())));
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

// Kept in the process: a Dwfl's callbacks and the cleanup of static objects
// may still call into them.
TLibDw::TLibDw(const char* dwName, const char* elfName) : FElf(elfName), FDw(dwName) {
    if (!FElf.Loaded())
        RaiseNotLoaded(elfName, FElf.Error());
    if (!FDw.Loaded())
        RaiseNotLoaded(dwName, FDw.Error());
#define TV_LIBDW_TAKE(name) Take(FDw, dwName, #name, name);
    TV_LIBDW_FUNCTIONS(TV_LIBDW_TAKE)
#undef TV_LIBDW_TAKE
#define TV_LIBELF_TAKE(name) Take(FElf, elfName, #name, name);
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
