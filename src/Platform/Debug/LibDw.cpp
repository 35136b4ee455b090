/*
 * Loads libelf and libdw through their library tables and keeps one process-wide instance, whose
 * Dwfl callbacks point at functions of the loaded libdw. A failed load or symbol becomes an
 * EOSError.
 */
#include "Platform/Debug/LibDw.h"

#include "Platform/Runtime/Exception.h"

#include <QString>

void TElfutilsSpec::Raise(const TLibraryFailure& failure) {
    const QString library = QString::fromLocal8Bit(failure.File.c_str());
    const QString reason = QString::fromLocal8Bit(failure.Reason.c_str());
    // An empty function name means the library file itself failed to open.
    if (failure.Function.empty())
        throw EOSError(
            QStringLiteral("A hibakereső könyvtár (%1) nem tölthető be: %2").arg(library, reason));
    throw EOSError(QStringLiteral("A hibakereső könyvtár (%1) %2 függvénye nem tölthető be: %3")
                       .arg(library, QString::fromLatin1(failure.Function.c_str()), reason));
}

TLibDw::TLibDw(const char* dwName, const char* elfName)
    : TLibraryTable<TLibElfSpec>(elfName), TLibraryTable<TLibDwSpec>(dwName) {
    // libelf requires elf_version before any other libelf call, such as elf_begin.
    elf_version(EV_CURRENT);
    FProcessCallbacks.find_elf = dwfl_linux_proc_find_elf;
    FProcessCallbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    FProcessCallbacks.section_address = nullptr;
    // The callbacks keep FDebugInfoPath's address, so the object must stay in place; copying is
    // deleted, which also leaves it without a move.
    FProcessCallbacks.debuginfo_path = &FDebugInfoPath;
}

TLibDw::~TLibDw() = default;

const TLibDw& TLibDw::Instance() {
    return TProcessCopy<TLibDw>::Instance();
}

const TLibDw* TLibDw::TryInstance() {
    return TProcessCopy<TLibDw>::TryInstance();
}
