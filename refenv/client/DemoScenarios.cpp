/*
 * Runs one named demo step at a time, each causing a specific error, fault, signal, thread,
 * process or library event. RunDemoStep compares the step text against fixed names and prefixes;
 * prefixed steps carry a number, and for "throws:" a variant, after the colon. Errors come from
 * the out-of-line throwing and faulting helpers, and caught ones are reported on standard error.
 * Steps such as "uncaught", "rethrown" and "noexcept" let an error leave RunDemoStep or end the
 * program. An unknown step returns false and does nothing.
 */
#include "DemoScenarios.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Gives the folder of the running executable by reading the /proc/self/exe link and cutting at the
// last slash, so "/opt/t/Tarvolin" gives "/opt/t"; if the link cannot be read it falls back to
// ".".
std::string ProgramFolder() {
    char path[4096];
    // readlink writes no terminator, so the string is built from the returned length instead.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string text(path, static_cast<size_t>(length));
    return text.substr(0, text.rfind('/'));
}

// A function with internal linkage: only its section names it in the map.
__attribute__((noinline)) void RaiseFromStatic(const char* message) {
    ThrowDemoError(message);
}

} // namespace

__attribute__((noinline)) void ThrowDemoError(const char* message) {
    throw TDemoError(message);
}

__attribute__((noinline)) void ThrowSocketError(const char* message) {
    throw ESocketError(message);
}

__attribute__((noinline)) void ThrowOraError(const char* message) {
    throw EOraError(message);
}

// An error that leaves a function that promised to raise none: the runtime
// terminates the program.
__attribute__((noinline)) void ThrowThroughNoexcept() noexcept {
    ThrowDemoError("Noexcept demó hiba");
}

__attribute__((noinline)) int ReadThroughNull(int* pointer) {
    return *pointer;
}

__attribute__((noinline)) int DivideNumbers(int a, int b) {
    return a / b;
}

__attribute__((noinline)) int RecurseForever(int depth) {
    // Each frame holds 256 volatile bytes that cannot be optimised away, so the stack runs out in
    // fewer calls.
    volatile char buffer[256];
    buffer[0] = static_cast<char>(depth);
    if (depth < 0) // never: the stack runs out long before
        return 0;
    // Adding buffer[0] after the call means the recursion is not a tail call, so every frame stays
    // on the stack.
    return RecurseForever(depth + 1) + buffer[0];
}

bool RunDemoStep(const std::string& step) {
    if (step == "caught") {
        try {
            // The throw goes through RaiseFromStatic, so the call stack includes a function with
            // internal linkage.
            RaiseFromStatic("Elkapott demó hiba");
        } catch (const TDemoError& e) {
            std::fprintf(stderr, "Elkapva: %s\n", e.what());
        }
    } else if (step == "socket") {
        try {
            ThrowSocketError("Socket Error # 10054 Connection reset by peer.");
        } catch (const ESocketError& e) {
            std::fprintf(stderr, "Elkapva: %s\n", e.what());
        }
    } else if (step == "oranetwork" || step == "oraerror") {
        try {
            ThrowOraError(step == "oranetwork" ? "ORA-03113: end-of-file on communication channel"
                                               : "ORA-00942: table or view does not exist");
        } catch (const EOraError& e) {
            std::fprintf(stderr, "Elkapva: %s\n", e.what());
        }
    } else if (step == "uncaught") {
        ThrowDemoError("Kezeletlen demó hiba");
    } else if (step == "noexcept") {
        ThrowThroughNoexcept();
    } else if (step == "rethrown") {
        // Caught, then thrown on where nobody catches it.
        try {
            ThrowDemoError("Újradobott demó hiba");
        } catch (const TDemoError&) {
            throw;
        }
    } else if (step == "null") {
        volatile int* none = nullptr;
        std::fprintf(stderr, "%d\n", ReadThroughNull(const_cast<int*>(none)));
    } else if (step == "divzero") {
        volatile int zero = 0;
        std::fprintf(stderr, "%d\n", DivideNumbers(1, zero));
    } else if (step.rfind("signal:", 0) == 0) {
        // The number after the 7-character "signal:" prefix is the signal, so "signal:15" raises
        // 15; text that is not a number gives 0.
        std::raise(std::atoi(step.c_str() + 7));
        // Reached only if the signal is handled or ignored and raise returns.
        std::fputs("Jelzés után\n", stderr);
    } else if (step == "stack") {
        std::fprintf(stderr, "%d\n", RecurseForever(0));
    } else if (step.rfind("threads:", 0) == 0) {
        // That many threads at once, each throwing and catching once.
        const long count = std::strtol(step.c_str() + 8, nullptr, 10);
        std::vector<std::thread> threads;
        // All threads are started before any is joined, so up to count of them throw at the same
        // time; a count of zero or less starts none.
        for (long i = 0; i < count; ++i)
            threads.emplace_back([] {
                try {
                    ThrowDemoError("Szál hiba");
                } catch (const TDemoError&) {
                }
            });
        for (std::thread& t : threads)
            t.join();
        std::fprintf(stderr, "Szálak: %ld\n", count);
    } else if (step == "exec") {
        // The program replaces itself with a fresh copy that only quits.
        ::setenv("TARVOLIN_DEMO_SCENARIO", "quit", 1);
        const std::string self = ProgramFolder() + "/Tarvolin";
        ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; the step still counts as recognised.
        std::perror("exec");
    } else if (step == "threads") {
        std::thread first([] { std::fputs("Szál 1 fut\n", stderr); });
        std::thread second([] { std::fputs("Szál 2 fut\n", stderr); });
        first.join();
        second.join();
    } else if (step == "library") {
        const std::string path = ProgramFolder() + "/libTarvolinPlugin.so";
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
            // A library that cannot be loaded is reported, but the step is still recognised.
            return true;
        }
        using TAnswer = int (*)();
        // When the symbol is missing the call is skipped, and the handle is closed either way.
        if (auto answer = reinterpret_cast<TAnswer>(::dlsym(handle, "TarvolinPluginAnswer")))
            std::fprintf(stderr, "Válasz: %d\n", answer());
        ::dlclose(handle);
    } else if (step == "fork") {
        // A child process that throws, catches and loads a library before
        // it ends: it is not supervised.
        const pid_t child = ::fork();
        // The child exits with 0 only if its own throw was caught. _exit skips the exit handlers
        // and stdio flushing of the copied parent state.
        if (child == 0) {
            int code = 1;
            try {
                ThrowDemoError("Gyermek hiba");
            } catch (const TDemoError&) {
                code = 0;
            }
            void* handle = ::dlopen((ProgramFolder() + "/libTarvolinPlugin.so").c_str(), RTLD_NOW);
            if (handle != nullptr)
                ::dlclose(handle);
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal is shown as 128 plus the signal number, so signal 11 gives
        // 139.
        std::fprintf(stderr, "Gyermek kilépett: %d\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    } else if (step == "debug") {
        std::fputs("Tarvolin debug üzenet\n", stderr);
    } else if (step.rfind("longline:", 0) == 0) {
        // One line of that many letters, never ended.
        const long count = std::strtol(step.c_str() + 9, nullptr, 10);
        std::string line;
        for (long i = 0; i < count; ++i)
            line.push_back(static_cast<char>('a' + i % 26));
        std::fwrite(line.data(), 1, line.size(), stderr);
    } else if (step.rfind("throws:", 0) == 0) {
        char* kind = nullptr;
        const long count = std::strtol(step.c_str() + 7, &kind, 10);
        // In "throws:5:socket" strtol stops at ":socket", giving the variant "socket". In
        // "throws:5" it stops at the end of the text, so the variant is empty and the repeated
        // demo error is thrown.
        const std::string variant = *kind == ':' ? std::string(kind + 1) : std::string();
        long caught = 0;
        for (long i = 0; i < count; ++i) {
            try {
                if (variant == "socket")
                    ThrowSocketError("Socket Error # 10054 Connection reset by peer.");
                else if (variant == "numbered")
                    ThrowDemoError(("Számozott demó hiba " + std::to_string(i + 1)).c_str());
                else
                    ThrowDemoError("Ismételt demó hiba");
            } catch (const std::runtime_error&) {
                // All three error classes derive from std::runtime_error, so each variant is
                // counted here.
                ++caught;
            }
        }
        std::fprintf(stderr, "Elkapott hibák: %ld\n", caught);
    } else {
        // Only an unknown step returns false, so the caller can report it.
        return false;
    }
    return true;
}
