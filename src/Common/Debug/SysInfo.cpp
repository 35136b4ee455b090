/*
 * Collects facts about the program, the system and its environment as lists of "name=value" rows,
 * with one loader for each section, and joins the sections into a single text report. Facts come
 * through ISystemFacts: either the registered module's (SysInfoModule), or, through TFactsAccess,
 * a source created just for the call. Several loaders return with no rows, or skip some rows, when
 * no module is registered. SetRow keeps one row per name and removes the row when the value is
 * empty, so an unknown fact leaves no line.
 */
#include "Common/Debug/SysInfo.h"

#include "Common/Config/Config.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/StrUtilsEx.h"
#include "Common/Util/SysUtilsEx.h"
#include "Platform/Runtime/Exception.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <array>
#include <cmath>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

// Set by each constructor, so the module constructed last is the registered one; a destructor
// clears it only while it still points to that module.
TSysInfoModule* SysInfoModule = nullptr;

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("TSysInfoModule", text);
}

// The module's source of facts, or this machine's when there is no module.
class TFactsAccess {
public:
    // Facts are created only when no module is registered; the object must outlive any reference
    // that operator* hands out, so the loaders keep it as a local.
    TFactsAccess() {
        if (SysInfoModule == nullptr)
            FOwn = CreateSystemFacts();
    }
    const ISystemFacts& operator*() const { return FOwn ? *FOwn : SysInfoModule->ComputerInfo(); }
    const ISystemFacts* operator->() const { return &**this; }

private:
    std::unique_ptr<ISystemFacts> FOwn;
};

// With clear false, the loader's rows are added to or update the rows already in the list.
void Begin(QStringList& lines, bool clear) {
    if (clear)
        lines.clear();
}

QString SizeOrEmpty(qint64 size) {
    // A negative size stands for unknown and gives an empty value, which SetRow turns into no row.
    return size < 0 ? QString() : SizeToText(size);
}

QString Percent(qint64 part, qint64 whole) {
    // Unknown parts and a zero whole both give an empty text. Example: part 3, whole 8 gives 37.5,
    // which llround makes 38, so the text is "38%".
    if (part < 0 || whole <= 0)
        return {};
    return QStringLiteral("%1%").arg(qint64(std::llround(double(part) * 100.0 / double(whole))));
}

QString TwoDecimals(double value) {
    return QLocale().toString(value, 'f', 2);
}

qint64 Difference(qint64 a, qint64 b) {
    // -1 carries an unknown value through. The result is never negative: 5 minus 7 gives 0.
    if (a < 0 || b < 0)
        return -1;
    return std::max<qint64>(0, a - b);
}

qint64 Sum(qint64 a, qint64 b) {
    if (a < 0 || b < 0)
        return -1;
    return a + b;
}

} // namespace

TSysInfoModule::TSysInfoModule(QObject* parent) : TSysInfoModule(CreateSystemFacts(), parent) {}

TSysInfoModule::TSysInfoModule(std::unique_ptr<ISystemFacts> facts, QObject* parent)
    : QObject(parent), FComputerInfo(std::move(facts)) {
    TV_ASSERT(FComputerInfo != nullptr);
    setObjectName(QStringLiteral("SysInfoModule"));
    SysInfoModule = this;
}

TSysInfoModule::~TSysInfoModule() {
    if (SysInfoModule == this)
        SysInfoModule = nullptr;
}

// ---- rows

void TSysInfoModule::SetRow(QStringList& lines, const QString& name, const QString& value) {
    // A row's name is the text before its first '=', compared without regard to case; rows with no
    // '=' never match, and only the first match is used.
    qsizetype index = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype eq = lines[i].indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(lines[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    // An empty value removes an existing row with this name and never adds one.
    if (value.isEmpty()) {
        if (index >= 0)
            lines.removeAt(index);
        return;
    }
    const QString line = name + QLatin1Char('=') + value;
    if (index >= 0)
        lines[index] = line;
    else
        lines.append(line);
}

QString TSysInfoModule::BoolText(bool value) {
    // Fixed English text, not translated.
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

int TSysInfoModule::RoundFrequency(int mhz) {
    static constexpr std::array<int, 9> standard = {0, 20, 33, 50, 60, 66, 80, 90, 100};
    if (mhz <= 0)
        return mhz;
    // Only the last two digits are rounded, to the nearest of the standard endings within the
    // hundred. Example: 2394 splits into 2300 and 94; 90 is nearest, so the result is 2390. A rest
    // of 95 ties between 90 and 100 and gives 2400.
    const int base = mhz - mhz % 100;
    const int rest = mhz % 100;
    // Halfway between two standard values rounds up.
    int best = standard[0];
    for (int s : standard) {
        if (std::abs(s - rest) <= std::abs(best - rest))
            best = s;
    }
    return base + best;
}

QString TSysInfoModule::FrequencyText(double mhz) {
    // Values that are not finite, not positive or above 1e7 give an empty text, so no row.
    if (!std::isfinite(mhz) || mhz <= 0 || mhz > 1e7)
        return {};
    const int rounded = RoundFrequency(int(std::lround(mhz)));
    // Example: 3192.6 rounds to 3193, then to 3190, and is shown as 3.19 GHz in the current
    // locale's number format; exactly 1000 stays in MHz.
    if (rounded <= 1000)
        return QStringLiteral("%1 MHz").arg(rounded);
    return TwoDecimals(rounded / 1000.0) + QStringLiteral(" GHz");
}

QString TSysInfoModule::OfficeVersionText(const QString& packageVersion) {
    // An optional leading "N:" epoch is skipped, and the major and minor numbers are captured:
    // "1:7.3.7-2" gives "LibreOffice 7.3". Text that does not match gives an empty result.
    static const QRegularExpression pattern(QStringLiteral("^(?:\\d+:)?(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(packageVersion.trimmed());
    if (!match.hasMatch())
        return {};
    return QStringLiteral("LibreOffice %1.%2").arg(match.captured(1), match.captured(2));
}

// ---- loaders

void TSysInfoModule::LoadApplicationInfo(QStringList& lines, bool clear) {
    Begin(lines, clear);
    const QString fileName = GetModuleFileName();
    SetRow(lines, Tr("Program fájl neve"), fileName);
    SetRow(lines, Tr("Program fájl verzió"),
           fileName.isEmpty() ? QString() : TFileUtils::GetFileVersion(fileName));
}

void TSysInfoModule::LoadTarvolinInfo(QStringList& lines, bool clear) {
    // Returns before Begin, so without a module even clear true leaves the caller's list
    // untouched; the same holds for the software and system memory sections.
    if (SysInfoModule == nullptr)
        return;
    Begin(lines, clear);
    SetRow(lines, Tr("Tarvolin verzió"), SysInfoModule->TarvolinVersion);
    SetRow(lines, Tr("Tarvolin adatbázis verzió"), SysInfoModule->TarvolinDBVersion);
    SetRow(lines, Tr("Bejelentkezett felhasználó"), SysInfoModule->TarvolinUserName);
    SetRow(lines, Tr("Kiválasztott környezet neve"), SysInfoModule->TarvolinEnvironmentName);
}

void TSysInfoModule::LoadWindowsInfo(QStringList& lines, bool clear) {
    Begin(lines, clear);
    const TFactsAccess facts;
    const TOsFacts os = facts->OperatingSystem();
    // The name falls back from PrettyName, to Name plus VersionId, to the kernel name.
    QString versionName = os.PrettyName;
    if (versionName.isEmpty())
        versionName = (os.Name + QLatin1Char(' ') + os.VersionId).trimmed();
    if (versionName.isEmpty())
        versionName = os.KernelName;
    const QString edition = os.Variant;
    SetRow(lines, Tr("Windows verzió"), versionName);
    SetRow(lines, Tr("Windows kiadás"), edition);
    // Trimmed, so an empty edition leaves no trailing space.
    SetRow(lines, Tr("Windows termék azonosító"),
           (versionName + QLatin1Char(' ') + edition).trimmed());
    if (SysInfoModule != nullptr)
        SetRow(lines, Tr("Csomag azonosító"), os.Release);
    SetRow(lines, Tr("Rendszer típusa"), os.Is64Bit ? Tr("64 bites") : Tr("32 bites"));
    const QString name = os.Name.isEmpty() ? os.KernelName : os.Name;
    SetRow(lines, Tr("Verzió szám"), (name + QLatin1Char(' ') + os.VersionId).trimmed());
}

void TSysInfoModule::LoadHardwareInfo(QStringList& lines, bool clear) {
    Begin(lines, clear);
    const TFactsAccess facts;
    // The CPU rows need a module; the memory rows come from whichever facts are in use.
    if (SysInfoModule != nullptr) {
        const TCpuFacts cpu = facts->Processor();
        SetRow(lines, Tr("CPU azonosítója"), cpu.ModelName);
        SetRow(lines, Tr("CPU sebessége"), FrequencyText(cpu.NominalMHz));
    }
    const TMemoryFacts memory = facts->Memory();
    SetRow(lines, Tr("Telepített memória"), SizeOrEmpty(memory.Total));
    SetRow(lines, Tr("Szabad memória"),
           SizeOrEmpty(memory.Available >= 0 ? memory.Available : memory.Free));
}

void TSysInfoModule::LoadSoftwareInfo(QStringList& lines, bool clear) {
    if (SysInfoModule == nullptr)
        return;
    Begin(lines, clear);
    const TNetworkFacts net = SysInfoModule->ComputerInfo().Network();
    SetRow(lines, Tr("Számítógépnév"), net.HostName);
    SetRow(lines, Tr("Munkacsoport"), net.Domain);
    SetRow(lines, Tr("Felhasználó"), net.UserName);
    SetRow(lines, Tr("IP cím"), net.IPv4Address);
    SetRow(lines, Tr("Hálózat"), BoolText(net.Online));
    SetRow(lines, Tr("NetBios"), BoolText(net.NetBios));
}

void TSysInfoModule::LoadPath(QStringList& lines, bool clear) {
    Begin(lines, clear);
    if (!qEnvironmentVariableIsSet("PATH"))
        return;
    // Entries are added as they are, without SetRow, and empty parts are kept: "a::b" gives three
    // lines, one of them empty, and a set but empty PATH gives one empty line.
    lines.append(qEnvironmentVariable("PATH").split(QLatin1Char(':')));
}

void TSysInfoModule::LoadEnvironmentStrings(QStringList& lines, bool clear) {
    Begin(lines, clear);
    // Each "NAME=value" entry is added raw and decoded in the local 8-bit encoding; duplicates are
    // kept.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        lines.append(QString::fromLocal8Bit(*entry));
}

void TSysInfoModule::LoadSpecialFolders(QStringList& lines, bool clear) {
    Begin(lines, clear);
    // The module's folder list is used unless it is empty; otherwise the list is read from file.
    const TPathHelper paths = SysInfoModule != nullptr && !SysInfoModule->Folders.IsEmpty()
                                  ? SysInfoModule->Folders
                                  : TPathHelper::FromFile();
    // One row per path type, named by its display name; a type without a path gives no row.
    for (int type = TPathHelper::piRuntime; type < TPathHelper::TypeCount; ++type) {
        const auto pathType = TPathHelper::TPathType(type);
        SetRow(lines, paths.GetPathDisplayName(pathType), paths.GetPath(pathType));
    }
    if (SysInfoModule == nullptr)
        return;
    // The platform's special folders are listed only when a module is registered.
    const ISystemFacts& facts = SysInfoModule->ComputerInfo();
    SetRow(lines, Tr("Program adatok"), facts.SpecialFolder(TSpecialFolder::CommonAppData));
    SetRow(lines, Tr("Közös program fájlok"), facts.SpecialFolder(TSpecialFolder::CommonFiles));
    SetRow(lines, Tr("Asztal"), facts.SpecialFolder(TSpecialFolder::Desktop));
    SetRow(lines, Tr("Dokumentumok"), facts.SpecialFolder(TSpecialFolder::Documents));
    SetRow(lines, Tr("Ideiglenes fájlok"), facts.SpecialFolder(TSpecialFolder::Temp));
    SetRow(lines, Tr("Windows"), facts.SpecialFolder(TSpecialFolder::System));
}

void TSysInfoModule::LoadSystemMemoryInfo(QStringList& lines, bool clear) {
    if (SysInfoModule == nullptr)
        return;
    Begin(lines, clear);
    const TMemoryFacts m = SysInfoModule->ComputerInfo().Memory();
    const qint64 available = m.Available >= 0 ? m.Available : m.Free;
    // Example: total 8 GiB with 2 GiB available gives a used part of 6 GiB, shown as 75%.
    SetRow(lines, Tr("Memória terheltsége"), Percent(Difference(m.Total, available), m.Total));
    SetRow(lines, Tr("Lapozófájl mérete"), SizeOrEmpty(m.SwapTotal));
    SetRow(lines, Tr("Lapozófájl kihasználtság"),
           m.SwapTotal == 0 ? QStringLiteral("0%")
                            : Percent(Difference(m.SwapTotal, m.SwapFree), m.SwapTotal));
    SetRow(lines, Tr("Fizikai memória"), SizeOrEmpty(m.Total));
    SetRow(lines, Tr("Szabad fizikai memória"), SizeOrEmpty(available));
    // Virtual memory is physical memory plus swap; it is unknown if either part is unknown.
    SetRow(lines, Tr("Virtuális memória"), SizeOrEmpty(Sum(m.Total, m.SwapTotal)));
    SetRow(lines, Tr("Szabad virtuális memória"), SizeOrEmpty(Sum(available, m.SwapFree)));
    SetRow(lines, Tr("Lapozható memória"), SizeOrEmpty(m.CommitLimit));
    SetRow(lines, Tr("Szabad lapozható memória"),
           SizeOrEmpty(Difference(m.CommitLimit, m.Committed)));
}

void TSysInfoModule::LoadApplicationMemoryInfo(QStringList& lines, bool clear) {
    Begin(lines, clear);
    const TFactsAccess facts;
    const TAllocatorFacts a = facts->Allocator();
    // The allocator's heap stands for the small blocks, its free chunks for
    // the medium ones and the blocks it maps on their own for the large ones.
    SetRow(lines, Tr("Apró memória blokkok teljes mérete"), SizeToText(a.Arena));
    SetRow(lines, Tr("Apró memória blokkok lefoglalt mérete"), SizeToText(a.InUse));
    SetRow(lines, Tr("Közepes blokkok száma"), QString::number(a.FreeChunks));
    SetRow(lines, Tr("Közepes blokkok mérete"), SizeToText(a.FreeBytes));
    SetRow(lines, Tr("Nagy blokkok száma"), QString::number(a.MappedBlocks));
    SetRow(lines, Tr("Nagy blokkok mérete"), SizeToText(a.MappedBytes));
    // Allocated is in-use heap plus mapped blocks; reserved is the whole arena plus mapped blocks.
    // The difference is the overhead, clamped at 0. Example: 30 MB allocated out of 40 MB reserved
    // gives 75.00%.
    const qint64 allocated = a.InUse + a.MappedBytes;
    const qint64 reserved = a.Arena + a.MappedBytes;
    SetRow(lines, Tr("Összes foglalt memória"), SizeToText(allocated));
    SetRow(lines, Tr("Memória kezelés költsége"),
           SizeToText(std::max<qint64>(0, reserved - allocated)));
    SetRow(lines, Tr("Hatékonysági mutató"),
           reserved > 0
               ? TwoDecimals(double(allocated) * 100.0 / double(reserved)) + QLatin1Char('%')
               : QString());
}

void TSysInfoModule::LoadUserInfo(QStringList& lines, bool clear) {
    Begin(lines, clear);
    const TFactsAccess facts;
    const TUserFacts user = facts->User();
    SetRow(lines, Tr("Rendszergazda"), BoolText(IsAdministrator(user)));
    // Group names are compared with exact case.
    SetRow(lines, Tr("Felhasználó"), BoolText(user.GroupNames.contains(QStringLiteral("users"))));
    SetRow(lines, Tr("Vendég"),
           BoolText(user.GroupNames.contains(QStringLiteral("guest")) ||
                    user.GroupNames.contains(QStringLiteral("nogroup"))));
    SetRow(lines, Tr("Felhasználói felügyelet aktív"), BoolText(user.ElevationAvailable));
    SetRow(lines, Tr("A rendszer beállításokat módosíthatja"), BoolText(user.EffectiveRoot));
}

void TSysInfoModule::LoadProcessPrivilages(QStringList& lines, bool clear) {
    Begin(lines, clear);
    const TFactsAccess facts;
    // One row per capability, named by the capability; a name that comes again replaces the
    // earlier row.
    for (const TCapabilityFact& capability : facts->Capabilities())
        SetRow(lines, capability.Name, BoolText(capability.Enabled));
}

void TSysInfoModule::LoadOfficeInfo(QStringList& lines, bool clear) {
    Begin(lines, clear);
    struct TProduct {
        const char* Row;
        const char* Package; // none: no equivalent on this system
    };
    // Products with no package always get the not-installed row; their rows still appear, in the
    // table's order.
    static constexpr std::array<TProduct, 7> products = {{
        {"Word", "libreoffice-writer"},
        {"Excel", "libreoffice-calc"},
        {"Access", "libreoffice-base"},
        {"PowerPoint", "libreoffice-impress"},
        {"FrontPage", nullptr},
        {"Outlook", nullptr},
        {"Project", nullptr},
    }};
    // Only the products that have a package are asked for, all in one call.
    QStringList packages;
    for (const TProduct& product : products) {
        if (product.Package != nullptr)
            packages.append(QLatin1String(product.Package));
    }
    QHash<QString, QString> installed;
    try {
        // Built inside the try block, so a std::exception raised while creating the facts is
        // caught here as well.
        const TFactsAccess facts;
        installed = facts->InstalledPackages(packages);
    } catch (const std::exception&) {
        // An unreadable package database: nothing counts as installed.
        installed.clear();
    }
    for (const TProduct& product : products) {
        QString value = Tr("Nincsen telepítve");
        if (product.Package != nullptr && installed.contains(QLatin1String(product.Package))) {
            // A package that is installed but whose version cannot be read gets the
            // unknown-version text instead.
            value = OfficeVersionText(installed.value(QLatin1String(product.Package)));
            if (value.isEmpty())
                value = Tr("Ismeretlen verzió");
        }
        SetRow(lines, QLatin1String(product.Row), value);
    }
}

// ---- the gathered text

QList<TSysInfoModule::TSection> TSysInfoModule::TextSections() {
    // The report's sections, in the order they are printed; each loader takes a list and a clear
    // flag.
    return {
        {Tr("Program"), &LoadApplicationInfo},
        {Tr("Tarvolin"), &LoadTarvolinInfo},
        {Tr("Windows"), &LoadWindowsInfo},
        {Tr("Hardver"), &LoadHardwareInfo},
        {Tr("Szoftver"), &LoadSoftwareInfo},
        {Tr("PATH környezeti változó"), &LoadPath},
        {Tr("Környezeti változók"), &LoadEnvironmentStrings},
        {Tr("Speciális mappa helyek"), &LoadSpecialFolders},
        {Tr("Rendszer memória információk"), &LoadSystemMemoryInfo},
        {Tr("Program memória információk"), &LoadApplicationMemoryInfo},
        {Tr("Felhasználói jogok"), &LoadUserInfo},
        {Tr("Lokális Windows jogosultságok"), &LoadProcessPrivilages},
        {Tr("Telepített Office csomagok"), &LoadOfficeInfo},
    };
}

void TSysInfoModule::GatherTextInfo(QStringList& lines, bool clear) {
    if (clear)
        lines.clear();
    const QList<TSection> sections = TextSections();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        // A line of 80 dashes separates sections; none comes before the first. Each section is its
        // title, an empty line, then its rows.
        if (i > 0)
            lines.append(QString(80, QLatin1Char('-')));
        lines.append(sections[i].Title);
        lines.append(QString());
        // Each section's rows are set in a list of their own, so a name that
        // also occurs in another section keeps both lines.
        QStringList rows;
        // Rows set before a failure are kept, followed by one error row; the remaining sections
        // are still collected.
        try {
            sections[i].Loader(rows, true);
        } catch (const std::exception& e) {
            rows.append(SectionFailureRow(sections[i].Title, ExceptionMessage(e)));
        } catch (...) {
            rows.append(SectionFailureRow(sections[i].Title, Tr("ismeretlen hiba")));
        }
        lines.append(rows);
    }
}

QString TSysInfoModule::SectionFailureRow(const QString& title, const QString& reason) {
    // One line whatever the reason's text holds, ended by a full stop.
    QString text = reason.simplified();
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    // The error row keeps the "name=value" form, with the translated error word as its name.
    return Tr("Hiba") + QLatin1Char('=') +
           FixArticle(Format(Tr("A(z) %s szakasz nem gyűjthető össze: %s"), {title, text}));
}
