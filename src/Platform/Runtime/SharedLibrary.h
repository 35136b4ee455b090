#pragma once

// A C library opened at run time rather than linked: its functions are
// looked up one by one into a table of pointers (Platform/Runtime/
// LibraryTable.h says how a library is described). Unless it may unload,
// the library stays mapped to the end of the process (RTLD_NODELETE), since
// objects destroyed at exit may still call into it. Free of Qt: programs
// without it use it too.

#include <dlfcn.h>

#include <memory>
#include <string>

class TSharedLibrary {
public:
    // Opens the library; when the dynamic loader refuses, Loaded() is false
    // and Error() gives its reason. A library that may unload is closed
    // with this object (when no one else holds it open).
    explicit TSharedLibrary(const char* fileName, bool mayUnload = false)
        : FHandle(::dlopen(fileName, RTLD_NOW | RTLD_LOCAL | (mayUnload ? 0 : RTLD_NODELETE))) {
        if (!FHandle)
            FError = LoaderError();
    }

    bool Loaded() const { return FHandle != nullptr; }
    const std::string& Error() const { return FError; }

    // Looks the function up into target; false (Error() gives the reason)
    // when the library has none of that name.
    template <class F> bool Bind(F& target, const char* name) {
        ::dlerror();
        target = reinterpret_cast<F>(::dlsym(FHandle.get(), name));
        if (target == nullptr)
            FError = LoaderError();
        return target != nullptr;
    }

private:
    static std::string LoaderError() {
        const char* reason = ::dlerror();
        return reason != nullptr ? reason : "ismeretlen hiba";
    }

    struct TClose {
        void operator()(void* handle) const { ::dlclose(handle); }
    };
    std::unique_ptr<void, TClose> FHandle;
    std::string FError;
};
