#pragma once

// elfutils (libdw and libelf), opened on first use instead of at program
// start: only the debugger, the map files and the raise traces need them,
// and the starter's first window should not wait for their loading.
// Their headers give the types and constants; every call goes through the
// function table of a loaded TLibDw.

#include "Platform/Runtime/SharedLibrary.h"

#include <QString>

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

class TLibDw {
public:
    static constexpr const char* DwLibraryName = "libdw.so.1";
    static constexpr const char* ElfLibraryName = "libelf.so.1";

    // Opens the two libraries and takes every function of the table; raises
    // EOSError naming the library and the loader's reason when one of them
    // or one of its functions cannot be loaded. The libraries stay in the
    // process (the table's functions may outlive this object in callbacks).
    explicit TLibDw(const char* dwName = DwLibraryName, const char* elfName = ElfLibraryName);
    ~TLibDw();
    TLibDw(const TLibDw&) = delete;
    TLibDw& operator=(const TLibDw&) = delete;

    // The program's one table over the real libraries, loaded by the first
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

    // NOLINTBEGIN(bugprone-macro-parentheses): the argument is a declared name
#define TV_LIBDW_MEMBER(name) decltype(&::name) name = nullptr;
    TV_LIBDW_FUNCTIONS(TV_LIBDW_MEMBER)
    TV_LIBELF_FUNCTIONS(TV_LIBDW_MEMBER)
#undef TV_LIBDW_MEMBER
    // NOLINTEND(bugprone-macro-parentheses)

private:
    TSharedLibrary FElf;
    TSharedLibrary FDw;
    char* FDebugInfoPath = nullptr;
    Dwfl_Callbacks FProcessCallbacks{};
};
