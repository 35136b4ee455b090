#pragma once

// A C library opened on first use rather than linked at program start, as a
// table of its functions: loading the library (and what it brings along)
// would cost every start, while most starts need it late or never. Its
// headers still give the types and constants; every call goes through the
// table. One spec says all there is to say about a library, and the table
// is made of it:
//
//   #define TV_LIBFOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct TLibFooSpec : TLibraryPolicy<TFailedOpen::Retry, TUnload::Never> {
//       // The file opened unless the caller names others: a soname or a path.
//       static constexpr const char* FileName = "libfoo.so.1";
//       // Raises the library's own error for a file or a function that
//       // cannot be loaded.
//       [[noreturn]] static void Raise(const TLibraryFailure& failure);
//       // The functions, by their C names.
//       TV_LIBRARY_FUNCTIONS(TV_LIBFOO_FUNCTIONS)
//   };
//   using TLibFoo = TLibraryTable<TLibFooSpec>;
//
// TLibFoo::Instance() is then the process's copy, opened by the first caller
// from any thread; TLibFoo("other.so") a table of its own. Free of Qt:
// programs without it use it too.

#include "Platform/Runtime/SharedLibrary.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// After a failed open of the process's copy, the next caller tries again
// (Retry), or meets the same error at once (Remember).
enum class TFailedOpen { Retry, Remember };
// Whether the process's copy stays, mapped and usable, to the very end of the
// process, past the destruction of static objects (Never), or is closed once
// no caller holds it (WhenUnused).
enum class TUnload { Never, WhenUnused };

template <TFailedOpen Failed, TUnload Unload> struct TLibraryPolicy {
    static constexpr TFailedOpen FailedOpen = Failed;
    static constexpr bool MayUnload = Unload == TUnload::WhenUnused;
};

// A library that cannot be used, for the library's own Raise.
struct TLibraryFailure {
    // The file: the one asked for (the last one, of several) when none
    // opened, else the one that opened.
    std::string File;
    // The function that is missing; empty when no file opened.
    std::string Function;
    // The dynamic loader's own words.
    std::string Reason;
};

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are declared names.
// A member per function, typed by the library's own declaration, and the
// binding of them all in the list's order.
#define TV_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define TV_LIBRARY_BIND(name) bind(name, #name);
#define TV_LIBRARY_FUNCTIONS(LIST)                                                                 \
    LIST(TV_LIBRARY_MEMBER)                                                                        \
    template <class TBind> void BindEach(TBind&& bind) {                                           \
        LIST(TV_LIBRARY_BIND)                                                                      \
    }
// NOLINTEND(bugprone-macro-parentheses)

// The process's copy of a library's table (or of an object made of several
// tables), after T::FailedOpen and T::MayUnload.
template <class T> class TProcessCopy {
public:
    TProcessCopy() = delete;

    // The copy, made from the arguments by the first caller; later callers
    // share it, whatever they pass. Raises what making it raised (Remember:
    // the first failure again, without a new try).
    template <class... TArgs> static std::shared_ptr<const T> Acquire(TArgs&&... args) {
        TState& state = State();
        const std::lock_guard guard(state.Lock);
        if (state.Copy)
            return state.Copy;
        if (state.Failure)
            std::rethrow_exception(state.Failure);
        try {
            state.Copy = std::make_shared<T>(std::forward<TArgs>(args)...);
        } catch (...) {
            if constexpr (T::FailedOpen == TFailedOpen::Remember)
                state.Failure = std::current_exception();
            throw;
        }
        if constexpr (!T::MayUnload)
            state.Kept.store(state.Copy.get(), std::memory_order_release);
        return state.Copy;
    }

    // The copy that stays to the end of the process.
    static const T& Instance() requires(!T::MayUnload) {
        if (const T* kept = State().Kept.load(std::memory_order_acquire))
            return *kept;
        return *Acquire();
    }

    // The same, or null when it cannot be opened: for callers that go on
    // without the library.
    static const T* TryInstance() noexcept requires(!T::MayUnload) {
        try {
            return &Instance();
        } catch (...) {
            return nullptr;
        }
    }

    // The copy open now, or null.
    static std::shared_ptr<const T> Current() {
        TState& state = State();
        const std::lock_guard guard(state.Lock);
        return state.Copy;
    }

    // Closes the copy when no caller holds it any more.
    static void Release() requires(T::MayUnload) {
        TState& state = State();
        const std::lock_guard guard(state.Lock);
        if (state.Copy && state.Copy.use_count() == 1)
            state.Copy.reset();
    }

private:
    struct TState {
        std::mutex Lock;
        std::shared_ptr<const T> Copy;
        std::exception_ptr Failure;
        // The copy, once made, when it stays: read without the lock.
        std::atomic<const T*> Kept{nullptr};
    };

    // Never destroyed: objects of static lifetime made before the first use
    // may still call through the copy when they go at exit.
    static TState& State() {
        alignas(TState) static unsigned char storage[sizeof(TState)];
        static TState* const state = ::new (static_cast<void*>(storage)) TState();
        return *state;
    }
};

template <class TSpec> class TLibraryTable : public TSpec {
public:
    static constexpr const char* DefaultFileName = TSpec::FileName;
    using TSpec::FailedOpen;
    using TSpec::MayUnload;

    // Opens the file and looks up every function; raises the library's own error
    // when either fails.
    explicit TLibraryTable(const char* fileName = TSpec::FileName)
        : TLibraryTable(std::vector<std::string>{fileName}) {}
    // Opens the first of the files that the dynamic loader takes, then
    // looks up every function; raises the library's own error (with the last
    // file's reason when none opened).
    explicit TLibraryTable(const std::vector<std::string>& files) {
        for (const std::string& file : files) {
            FLibrary.emplace(file.c_str(), MayUnload);
            if (FLibrary->Loaded()) {
                FFile = file;
                break;
            }
        }
        if (!FLibrary || !FLibrary->Loaded())
            TSpec::Raise({files.empty() ? std::string() : files.back(), std::string(),
                          FLibrary ? FLibrary->Error() : std::string("ismeretlen hiba")});
        this->BindEach([this](auto& function, const char* name) {
            if (!FLibrary->Bind(function, name))
                TSpec::Raise({FFile, name, FLibrary->Error()});
        });
    }
    ~TLibraryTable() = default;
    TLibraryTable(const TLibraryTable&) = delete;
    TLibraryTable& operator=(const TLibraryTable&) = delete;

    // The file that opened.
    const std::string& File() const { return FFile; }

    // The process's copy (TProcessCopy): Instance and TryInstance for a
    // library that stays, Acquire and Release for one that may unload.
    static const TLibraryTable& Instance() requires(!MayUnload) {
        return TProcessCopy<TLibraryTable>::Instance();
    }
    static const TLibraryTable* TryInstance() noexcept requires(!MayUnload) {
        return TProcessCopy<TLibraryTable>::TryInstance();
    }
    static std::shared_ptr<const TLibraryTable>
    Acquire(const std::vector<std::string>& files) requires(MayUnload) {
        return TProcessCopy<TLibraryTable>::Acquire(files);
    }
    static void Release() requires(MayUnload) { TProcessCopy<TLibraryTable>::Release(); }
    static std::shared_ptr<const TLibraryTable> Current() {
        return TProcessCopy<TLibraryTable>::Current();
    }

private:
    std::optional<TSharedLibrary> FLibrary;
    std::string FFile;
};
