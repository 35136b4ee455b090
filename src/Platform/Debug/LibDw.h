#pragma once

// elfutils (libdw and libelf), opened on first use instead of at program
// start (Platform/Runtime/LibraryTable.h): only the debugger, the map files
// and the raise traces need them, and the starter's first window should not
// wait for their loading. Every call goes through a loaded TLibDw, which
// holds the tables of both libraries.

#include "Platform/Runtime/LibraryTable.h"

#include <elfutils/libdwfl.h>
#include <gelf.h>

// The functions taken from the libraries, as X(name).
#define TV_LIBDW_FUNCTIONS(X)                                                                      \
    X(dwarf_addrdie)                                                                               \
    X(dwarf_begin)                                                                                 \
    X(dwarf_end)                                                                                   \
    X(dwarf_getsrc_die)                                                                            \
    X(dwarf_lineaddr)                                                                              \
    X(dwarf_lineno)                                                                                \
    X(dwarf_linesrc)                                                                               \
    X(dwfl_addrmodule)                                                                             \
    X(dwfl_begin)                                                                                  \
    X(dwfl_end)                                                                                    \
    X(dwfl_errmsg)                                                                                 \
    X(dwfl_frame_pc)                                                                               \
    X(dwfl_getthread_frames)                                                                       \
    X(dwfl_lineinfo)                                                                               \
    X(dwfl_linux_proc_attach)                                                                      \
    X(dwfl_linux_proc_find_elf)                                                                    \
    X(dwfl_linux_proc_report)                                                                      \
    X(dwfl_module_addrname)                                                                        \
    X(dwfl_module_getdwarf)                                                                        \
    X(dwfl_module_getsrc)                                                                          \
    X(dwfl_report_begin)                                                                           \
    X(dwfl_report_end)                                                                             \
    X(dwfl_standard_find_debuginfo)

#define TV_LIBELF_FUNCTIONS(X)                                                                     \
    X(elf_begin)                                                                                   \
    X(elf_end)                                                                                     \
    X(elf_getdata)                                                                                 \
    X(elf_getphdrnum)                                                                              \
    X(elf_nextscn)                                                                                 \
    X(elf_strptr)                                                                                  \
    X(elf_version)                                                                                 \
    X(gelf_getehdr)                                                                                \
    X(gelf_getphdr)                                                                                \
    X(gelf_getshdr)                                                                                \
    X(gelf_getsym)

// What the two libraries share: a failed open is remembered (the raise
// traces ask at every error, and the answer will not change), and they are
// never unloaded (a Dwfl's callbacks and the cleanup of static objects may
// still call into them).
struct TElfutilsSpec : TLibraryPolicy<TFailedOpen::Remember, TUnload::Never> {
    // Raises EOSError naming the library (and the function) with the
    // loader's reason.
    [[noreturn]] static void Raise(const TLibraryFailure& failure);
};
struct TLibElfSpec : TElfutilsSpec {
    static constexpr const char* FileName = "libelf.so.1";
    TV_LIBRARY_FUNCTIONS(TV_LIBELF_FUNCTIONS)
};
struct TLibDwSpec : TElfutilsSpec {
    static constexpr const char* FileName = "libdw.so.1";
    TV_LIBRARY_FUNCTIONS(TV_LIBDW_FUNCTIONS)
};

class TLibDw : public TLibraryTable<TLibElfSpec>, public TLibraryTable<TLibDwSpec> {
public:
    static constexpr const char* DwLibraryName = TLibDwSpec::FileName;
    static constexpr const char* ElfLibraryName = TLibElfSpec::FileName;
    static constexpr TFailedOpen FailedOpen = TElfutilsSpec::FailedOpen;
    static constexpr bool MayUnload = TElfutilsSpec::MayUnload;

    // Opens the two libraries and takes every function of the tables;
    // raises EOSError naming the library and the loader's reason when one of
    // them or one of its functions cannot be loaded.
    explicit TLibDw(const char* dwName = DwLibraryName, const char* elfName = ElfLibraryName);
    ~TLibDw();
    TLibDw(const TLibDw&) = delete;
    TLibDw& operator=(const TLibDw&) = delete;

    // The program's one TLibDw over the real libraries, loaded by the first
    // call (from any thread) and kept until the process ends, past the
    // destruction of static objects; raises the loading's EOSError on every
    // call when it failed.
    static const TLibDw& Instance();
    // The same, or nullptr when the libraries cannot be loaded: for the
    // callers that go on without debugging data.
    static const TLibDw* TryInstance();

    // The callbacks of a Dwfl over a live process: its files found through
    // /proc, debugging data in the usual places.
    const Dwfl_Callbacks* ProcessCallbacks() const { return &FProcessCallbacks; }

private:
    char* FDebugInfoPath = nullptr;
    Dwfl_Callbacks FProcessCallbacks{};
};
