/*
 * Looks up a named function symbol's link-time value in an ELF file by opening it read-only and
 * walking its sections with the libelf functions of the shared TLibDw. Both dynamic and full
 * symbol tables are searched in section order, and the first matching defined function ends the
 * search. Every failure along the way (no libelf, no file, no ELF handle, no symbol) gives 0.
 */
#include "Platform/Debug/ElfSymbols.h"

#include "Platform/Debug/LibDw.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

uint64_t FindElfSymbol(const QString& fileName, const char* symbol) {
    // Without libelf no symbol is found, as for a file that cannot be read.
    const TLibDw* lib = TLibDw::TryInstance();
    if (lib == nullptr)
        return 0;
    const QByteArray path = QFile::encodeName(fileName);
    const TUniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return 0;
    uint64_t result = 0;
    // The unique_ptr ends the ELF handle when the scope closes; fd, declared earlier, is destroyed
    // later, so the descriptor outlives the handle.
    const std::unique_ptr<Elf, decltype(lib->elf_end)> file(
        lib->elf_begin(fd.Get(), ELF_C_READ, nullptr), lib->elf_end);
    if (Elf* elf = file.get()) {
        Elf_Scn* scn = nullptr;
        // result leaves 0 only on a hit, because symbols with value 0 are skipped, so it doubles
        // as the "found" flag that stops the section walk.
        while (result == 0 && (scn = lib->elf_nextscn(elf, scn)) != nullptr) {
            GElf_Shdr shdr;
            if (lib->gelf_getshdr(scn, &shdr) == nullptr ||
                (shdr.sh_type != SHT_DYNSYM && shdr.sh_type != SHT_SYMTAB) || shdr.sh_entsize == 0)
                continue;
            Elf_Data* data = lib->elf_getdata(scn, nullptr);
            if (data == nullptr)
                continue;
            // sh_entsize was checked non-zero above, so this division is defined.
            const size_t count = shdr.sh_size / shdr.sh_entsize;
            for (size_t i = 0; i < count; ++i) {
                GElf_Sym sym;
                if (lib->gelf_getsym(data, static_cast<int>(i), &sym) == nullptr ||
                    sym.st_shndx == SHN_UNDEF || sym.st_value == 0 ||
                    GELF_ST_TYPE(sym.st_info) != STT_FUNC)
                    continue;
                const char* name = lib->elf_strptr(elf, shdr.sh_link, sym.st_name);
                if (name != nullptr && std::strcmp(name, symbol) == 0) {
                    result = sym.st_value;
                    break;
                }
            }
        }
    }
    return result;
}
