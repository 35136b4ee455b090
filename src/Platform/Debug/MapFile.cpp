/*
 * Answers unit, function, line and source-file names for addresses in an executable, from a linker
 * map file and, when libdw loads, the executable's DWARF line data. The constructor parses the map
 * into TSection records sorted by start address, each holding the symbols listed under it, and,
 * for an ET_EXEC file, sets FLinkBase from its lowest PT_LOAD page. Each query adds FLinkBase to
 * the given address to get a link address, finds the enclosing section by binary search, and asks
 * libdw for line records through TLines. Lookup combines the four queries.
 */
#include "Platform/Debug/MapFile.h"

#include "Platform/Debug/LibDw.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// "CMakeFiles/Tarvolin.dir/TarvolinDemo.cpp.o" -> "TarvolinDemo";
// "libfoo.a(bar.o)" -> "bar".
QString UnitOf(QString object) {
    object = object.trimmed();
    // baseName drops the directory and everything from the first dot, which is why ".cpp.o" goes
    // as a whole.
    const int open = object.lastIndexOf(QLatin1Char('('));
    // Keeps what lies between the last '(' and the closing ')': for "libfoo.a(bar.o)", open is 8
    // and size 15, so mid(9, 5) gives "bar.o".
    if (open >= 0 && object.endsWith(QLatin1Char(')')))
        object = object.mid(open + 1, object.size() - open - 2);
    return QFileInfo(object).baseName();
}

QString Demangle(const QByteArray& mangled) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
    // On any failure the raw text comes back, so names that do not demangle, such as plain C
    // names, pass through unchanged.
    if (status != 0 || !text)
        return QString::fromUtf8(mangled);
    return QString::fromUtf8(text.get());
}

// The function a ".text.<name>" input section holds, demangled.
QString FunctionOfSection(const QByteArray& section) {
    // The longer prefixes must come before ".text.", which also matches them; otherwise
    // ".text.hot.foo" would yield "hot.foo".
    static const char* const prefixes[] = {".text.startup.", ".text.unlikely.", ".text.hot.",
                                           ".text.exit.", ".text."};
    for (const char* prefix : prefixes) {
        if (section.startsWith(prefix)) {
            const QByteArray name = section.mid(static_cast<int>(std::strlen(prefix)));
            // A bare prefix with nothing after it gives an empty name, which ProcedureName reads
            // as "the section names no function".
            return name.isEmpty() ? QString() : Demangle(name);
        }
    }
    return QString();
}

} // namespace

// Holds the executable's descriptor for as long as the Dwarf handle made from it; the destructor
// ends the handle before FFd closes.
struct TMapFile::TLines {
    explicit TLines(const TLibDw& lib) : FLib(lib) {}
    const TLibDw& FLib;
    TUniqueFd FFd;
    Dwarf* FDwarf = nullptr;
    TLines(const TLines&) = delete;
    TLines& operator=(const TLines&) = delete;
    // The debugging data goes before the descriptor it reads from.
    ~TLines() {
        if (FDwarf != nullptr)
            FLib.dwarf_end(FDwarf);
    }
};

TMapFile::TMapFile(const QString& mapFileName, const QString& executable) {
    QFile file(mapFileName);
    if (file.open(QIODevice::ReadOnly))
        Parse(file.readAll());
    if (executable.isEmpty())
        return;
    // Without libdw the map file still names units and functions, only
    // the line numbers are missing.
    const TLibDw* lib = TLibDw::TryInstance();
    if (lib == nullptr)
        return;
    auto lines = std::make_unique<TLines>(*lib);
    lines->FFd.Reset(::open(QFile::encodeName(executable).constData(), O_RDONLY | O_CLOEXEC));
    if (!lines->FFd.Valid())
        return;
    // This ELF handle only reads the program headers and is ended right after; the Dwarf handle
    // below is opened separately on the same descriptor.
    if (Elf* elf = lib->elf_begin(lines->FFd.Get(), ELF_C_READ, nullptr)) {
        GElf_Ehdr ehdr;
        // For an ET_EXEC file the link base is the lowest PT_LOAD address rounded down to 4 KiB,
        // e.g. p_vaddr 0x400040 gives 0x400000; other file types leave FLinkBase unchanged.
        if (lib->gelf_getehdr(elf, &ehdr) != nullptr && ehdr.e_type == ET_EXEC) {
            size_t count = 0;
            // If elf_getphdrnum fails, count stays 0, no segment is scanned and FLinkBase is
            // unchanged.
            lib->elf_getphdrnum(elf, &count);
            uint64_t lowest = UINT64_MAX;
            for (size_t i = 0; i < count; ++i) {
                GElf_Phdr phdr;
                if (lib->gelf_getphdr(elf, static_cast<int>(i), &phdr) != nullptr &&
                    phdr.p_type == PT_LOAD)
                    lowest = std::min<uint64_t>(lowest, phdr.p_vaddr & ~uint64_t(0xfff));
            }
            if (lowest != UINT64_MAX)
                FLinkBase = lowest;
        }
        lib->elf_end(elf);
    }
    // FLines is kept only when DWARF data opens; otherwise lines is destroyed here, closing the
    // descriptor, and the line and source queries answer false or empty.
    lines->FDwarf = lib->dwarf_begin(lines->FFd.Get(), DWARF_C_READ);
    if (lines->FDwarf != nullptr)
        FLines = std::move(lines);
}

TMapFile::~TMapFile() = default;

// Lines before the "Linker script and memory map" heading are skipped. An input section comes
// either on one line (name, start, size, object) or as a name line followed by a line with the
// other three fields. Indented symbol lines are added to the most recent section while their
// address lies inside it.
void TMapFile::Parse(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    static const QRegularExpression sectionLine(
        QStringLiteral("^ (\\.text\\S*)\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+(\\S.*)$"));
    static const QRegularExpression sectionName(QStringLiteral("^ (\\.text\\S*)\\s*$"));
    static const QRegularExpression continuation(
        QStringLiteral("^\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+(\\S.*)$"));
    static const QRegularExpression symbolLine(
        QStringLiteral("^\\s{8,}0x([0-9a-fA-F]+)\\s{2,}(\\S.*)$"));

    bool inMap = false;
    QByteArray pendingName;
    TSection* current = nullptr;
    // current is cleared at the start of every call, and all appends to FSections happen here, so
    // the pointer is never used after a later append could move the list's elements.
    const auto addSection = [&](const QByteArray& name, uint64_t start, uint64_t size,
                                const QString& object) {
        current = nullptr;
        // Sections with size 0 or start 0 are not recorded, and symbol lines after them are then
        // ignored.
        if (size == 0 || start == 0)
            return;
        FSections.append(TSection{start, size, UnitOf(object), FunctionOfSection(name), {}});
        current = &FSections.last();
    };
    for (const QByteArray& raw : lines) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!inMap) {
            if (line.startsWith("Linker script and memory map"))
                inMap = true;
            continue;
        }
        const QString s = QString::fromUtf8(line);
        // A pending name takes exactly the next line: if it is not a continuation line, the name
        // is dropped and no symbols attach to it.
        if (!pendingName.isEmpty()) {
            const auto m = continuation.match(s);
            if (m.hasMatch())
                addSection(pendingName, m.captured(1).toULongLong(nullptr, 16),
                           m.captured(2).toULongLong(nullptr, 16), m.captured(3));
            else
                current = nullptr;
            pendingName.clear();
            continue;
        }
        if (auto m = sectionLine.match(s); m.hasMatch()) {
            addSection(m.captured(1).toUtf8(), m.captured(2).toULongLong(nullptr, 16),
                       m.captured(3).toULongLong(nullptr, 16), m.captured(4));
            continue;
        }
        if (auto m = sectionName.match(s); m.hasMatch()) {
            pendingName = m.captured(1).toUtf8();
            continue;
        }
        if (auto m = symbolLine.match(s); m.hasMatch()) {
            if (current == nullptr)
                continue;
            const QString name = m.captured(2).trimmed();
            // Assignments, PROVIDE lines and lines beginning with '[' are not taken as symbols.
            if (name.contains(QLatin1String(" = ")) || name.startsWith(QLatin1String("PROVIDE")) ||
                name.startsWith(QLatin1Char('[')))
                continue;
            const uint64_t address = m.captured(1).toULongLong(nullptr, 16);
            // A symbol is kept only within [FStart, FStart + FSize) of its section.
            if (address < current->FStart || address >= current->FStart + current->FSize)
                continue;
            current->FSymbols.append(TSymbol{address, name});
            continue;
        }
        // Any other line (another section, a pattern, an assignment) ends
        // the symbols of the current input section.
        current = nullptr;
    }
    // Sorted by start because SectionAt binary-searches and looks only at the last section
    // starting at or below an address.
    std::sort(FSections.begin(), FSections.end(),
              [](const TSection& a, const TSection& b) { return a.FStart < b.FStart; });
}

const TMapFile::TSection* TMapFile::SectionAt(uint64_t linkAddress) const {
    // upper_bound gives the first section starting above the address. With sections at 0x1000
    // (size 0x100) and 0x2000, 0x1080 steps back to 0x1000 and is inside it; 0x1200 steps back to
    // 0x1000 too, but lies past its end, so nullptr.
    auto it = std::upper_bound(FSections.cbegin(), FSections.cend(), linkAddress,
                               [](uint64_t a, const TSection& s) { return a < s.FStart; });
    if (it == FSections.cbegin())
        return nullptr;
    --it;
    if (linkAddress >= it->FStart + it->FSize)
        return nullptr;
    return &*it;
}

QString TMapFile::UnitName(uint64_t address) const {
    const TSection* section = SectionAt(address + FLinkBase);
    return section != nullptr ? section->FUnit : QString();
}

bool TMapFile::ProcedureName(uint64_t address, QString& name, int& offset) const {
    const uint64_t link = address + FLinkBase;
    const TSection* section = SectionAt(link);
    name.clear();
    offset = -1;
    if (section == nullptr)
        return false;
    // The nearest start at or below the address: a symbol of the section, or
    // the section itself when it names its function (static functions have
    // no symbol line).
    uint64_t start = section->FStart;
    name = section->FName;
    for (const TSymbol& symbol : section->FSymbols) {
        // Keeps the highest symbol at or below the address; the strict comparison lets the
        // section's own name win at its start. Section 0x1000 "f" with symbols g at 0x1000 and h
        // at 0x1040: link 0x1010 gives "f" with offset 0x10, and link 0x1050 gives "h" with offset
        // 0x10.
        if (symbol.FAddress <= link && (symbol.FAddress > start || name.isEmpty())) {
            start = symbol.FAddress;
            name = symbol.FName;
        }
    }
    if (name.isEmpty())
        return false;
    offset = static_cast<int>(link - start);
    return true;
}

bool TMapFile::LineNumber(uint64_t address, int& line, int& offset) const {
    line = 0;
    offset = -1;
    if (!FLines)
        return false;
    const uint64_t link = address + FLinkBase;
    Dwarf_Die cu;
    // dwarf_addrdie finds the compile unit covering the address, and dwarf_getsrc_die the line
    // record for it; the offset is the distance from that record's start address.
    if (FLines->FLib.dwarf_addrdie(FLines->FDwarf, link, &cu) == nullptr)
        return false;
    Dwarf_Line* record = FLines->FLib.dwarf_getsrc_die(&cu, link);
    if (record == nullptr)
        return false;
    int number = 0;
    Dwarf_Addr at = 0;
    if (FLines->FLib.dwarf_lineno(record, &number) != 0 ||
        FLines->FLib.dwarf_lineaddr(record, &at) != 0)
        return false;
    line = number;
    offset = static_cast<int>(link - at);
    return true;
}

QString TMapFile::SourceName(uint64_t address) const {
    if (!FLines)
        return QString();
    const uint64_t link = address + FLinkBase;
    Dwarf_Die cu;
    if (FLines->FLib.dwarf_addrdie(FLines->FDwarf, link, &cu) == nullptr)
        return QString();
    Dwarf_Line* record = FLines->FLib.dwarf_getsrc_die(&cu, link);
    if (record == nullptr)
        return QString();
    const char* file = FLines->FLib.dwarf_linesrc(record, nullptr, nullptr);
    return file != nullptr ? QFileInfo(QString::fromUtf8(file)).fileName() : QString();
}

// Success depends only on the unit name; the procedure, line and source fields keep their empty or
// -1 values when their own lookups fail.
bool TMapFile::Lookup(uint64_t address, TMapLocation& location) const {
    location = TMapLocation();
    location.UnitName = UnitName(address);
    if (location.UnitName.isEmpty())
        return false;
    ProcedureName(address, location.ProcedureName, location.OffsetFromProcName);
    LineNumber(address, location.LineNumber, location.OffsetFromLineNumber);
    location.SourceName = SourceName(address);
    return true;
}
