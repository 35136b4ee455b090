/*
 * Gathers facts about the running Linux host (OS release, processor, memory, network, allocator,
 * user groups, capabilities, installed packages and standard folders) behind the ISystemFacts
 * interface that CreateSystemFacts returns. Each TLinuxSystemFacts query reads its kernel or
 * distribution file afresh through ReadBounded, which caps the size and yields empty text on
 * failure. It then hands the bytes to a free parser (ParseOsRelease, ParseCpuInfo, ParseMemInfo,
 * the route and UDP parsers, ParseCapabilities, ParseDpkgStatus) that takes only text, so each
 * parser can be fed any input. No state is kept between calls, and most parsers skip lines they
 * cannot read; only Capabilities reports failure.
 */
#include "Platform/System/SystemFacts.h"

#include "Platform/Net/NetInterfaces.h"
#include "Platform/Runtime/Exception.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <grp.h>
#include <limits>
#include <malloc.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

// Kernel and distribution files are small; dpkg's status file is the largest
// one read here and stays far below this bound on any real system.
constexpr qint64 MaxFileSize = 64LL * 1024 * 1024;

// The file's text, at most MaxFileSize bytes; empty when it cannot be read.
QByteArray ReadBounded(const QString& fileName, bool* ok = nullptr, int* error = nullptr) {
    // The ok and error out-parameters let a caller tell an unreadable file from an empty one,
    // since both return empty text. errno is copied right after the failed open, and a zero errno
    // becomes ENOENT so a failure never reports code 0.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        const int code = errno;
        if (ok != nullptr)
            *ok = false;
        if (error != nullptr)
            *error = code != 0 ? code : ENOENT;
        return {};
    }
    // Reads in 64 KiB chunks until read answers 0 or -1, appending at most the room left below
    // MaxFileSize; a read error after some data still ends with ok set and the text read so far.
    QByteArray text;
    QByteArray buffer(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        // Example: with 10 bytes of room and a full 65536-byte chunk, only 10 bytes are appended
        // and n >= room ends the loop, so the text stops at exactly MaxFileSize and the rest of a
        // longer file is dropped without notice.
        const qint64 room = MaxFileSize - text.size();
        text.append(buffer.constData(), qsizetype(std::min(n, room)));
        if (n >= room)
            break;
    }
    if (ok != nullptr)
        *ok = true;
    return text;
}

// Splitting keeps a trailing empty element when the text ends in a newline, and empty input gives
// one empty line; every caller skips or tolerates such lines.
QList<QByteArray> Lines(const QByteArray& text) {
    return text.split('\n');
}

// "name : value" of /proc/cpuinfo and "Name: value" of /proc/*/status.
bool SplitField(const QByteArray& line, QByteArray& name, QByteArray& value) {
    // Splits at the first colon, so a value holding colons stays whole: "flags\t: fpu vme" gives
    // name "flags" and value "fpu vme". A line without a colon is rejected and leaves name and
    // value as they were.
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    name = line.left(colon).trimmed();
    value = line.mid(colon + 1).trimmed();
    return true;
}

// Strips one pair of matching quotes, single or double. Inside double quotes a backslash takes the
// next character literally, so the quoted text a\"b yields a"b, while single-quoted text is kept
// verbatim. A lone trailing backslash is kept. Mismatched or absent quotes leave the trimmed value
// as it is.
QString Unquote(const QByteArray& raw) {
    QByteArray value = raw.trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        value = value.mid(1, value.size() - 2);
        QByteArray out;
        out.reserve(value.size());
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) {
                out.append(value[++i]);
                continue;
            }
            out.append(value[i]);
        }
        value = out;
    }
    return QString::fromUtf8(value);
}

QString UserNameOf(uid_t uid) {
    // sysconf answers -1 when the system sets no limit, so 16384 bytes are used instead. If the
    // lookup fails or finds no entry, the USER environment variable is answered, which may be
    // empty.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384U);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
        return QString::fromLocal8Bit(result->pw_name);
    return qEnvironmentVariable("USER");
}

// Same buffer sizing as UserNameOf, but an unknown gid yields an empty name, which User() then
// drops.
QString GroupNameOf(gid_t gid) {
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384U);
    group entry{};
    group* result = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
        return QString::fromLocal8Bit(result->gr_name);
    return {};
}

} // namespace

// Prefers the named interface's first IPv4 address even if that interface is down or loopback. If
// the name is empty, absent from the list or has no IPv4 address, it answers the first interface
// in list order that is up, not loopback and has one. It answers empty when nothing qualifies.
QString PrimaryIPv4(const QString& interfaceName, const QList<TNetInterface>& interfaces) {
    if (!interfaceName.isEmpty()) {
        for (const TNetInterface& iface : interfaces)
            if (iface.Name == interfaceName) {
                const TIpAddress address = iface.FirstIPv4();
                if (!address.IsNull())
                    return address.ToString();
                break;
            }
    }
    for (const TNetInterface& iface : interfaces) {
        if (!iface.Up || iface.Loopback)
            continue;
        const TIpAddress address = iface.FirstIPv4();
        if (!address.IsNull())
            return address.ToString();
    }
    return {};
}

namespace {

class TLinuxSystemFacts : public ISystemFacts {
public:
    // The /etc copy of os-release wins; the /usr/lib copy is read only when the first is missing
    // or empty. Keys absent from both leave their fields empty.
    TOsFacts OperatingSystem() const override {
        TOsFacts facts;
        QByteArray text = ReadBounded(QStringLiteral("/etc/os-release"));
        if (text.isEmpty())
            text = ReadBounded(QStringLiteral("/usr/lib/os-release"));
        const QHash<QString, QString> release = ParseOsRelease(text);
        facts.Name = release.value(QStringLiteral("NAME"));
        facts.PrettyName = release.value(QStringLiteral("PRETTY_NAME"));
        facts.VersionId = release.value(QStringLiteral("VERSION_ID"));
        facts.Variant = release.value(QStringLiteral("VARIANT"));
        utsname names{};
        if (uname(&names) == 0) {
            facts.KernelName = QString::fromLocal8Bit(names.sysname);
            facts.Release = QString::fromLocal8Bit(names.release);
            facts.Machine = QString::fromLocal8Bit(names.machine);
        }
        // Rests on the machine name holding "64": "x86_64" or "aarch64" gives true, "armv7l"
        // false. If uname fails, Machine stays empty and this is false.
        facts.Is64Bit = facts.Machine.contains(QLatin1String("64"));
        return facts;
    }

    TCpuFacts Processor() const override {
        return ParseCpuInfo(ReadBounded(QStringLiteral("/proc/cpuinfo")));
    }

    TMemoryFacts Memory() const override {
        return ParseMemInfo(ReadBounded(QStringLiteral("/proc/meminfo")));
    }

    TNetworkFacts Network() const override {
        TNetworkFacts facts;
        facts.HostName = QSysInfo::machineHostName();
        std::array<char, 256> domain{};
        // Passing size - 1 leaves the last byte of the zero-filled array untouched, so the name
        // stays terminated even if truncated. "(none)" is handled like no domain, and
        // LocalDomainName is then asked.
        if (getdomainname(domain.data(), domain.size() - 1) == 0) {
            const QString nis = QString::fromLocal8Bit(domain.data());
            if (!nis.isEmpty() && nis != QLatin1String("(none)"))
                facts.Domain = nis;
        }
        if (facts.Domain.isEmpty())
            facts.Domain = LocalDomainName();
        facts.UserName = UserNameOf(geteuid());
        // One read of the route table feeds both Online and the choice of interface, so the two
        // always agree.
        const QByteArray routes = ReadBounded(QStringLiteral("/proc/net/route"));
        facts.Online = HasDefaultRoute(routes);
        facts.IPv4Address = PrimaryIPv4(DefaultRouteInterface(routes), SystemInterfaces());
        facts.NetBios = HasNetBiosNameService(ReadBounded(QStringLiteral("/proc/net/udp")));
        return facts;
    }

    TAllocatorFacts Allocator() const override {
        // Copies glibc's allocator statistics: arena is non-mapped heap bytes, uordblks bytes in
        // use, ordblks and fordblks the free chunks and their bytes, hblks and hblkhd the
        // separately mapped blocks and their bytes.
        const struct mallinfo2 info = mallinfo2();
        TAllocatorFacts facts;
        facts.Arena = qint64(info.arena);
        facts.InUse = qint64(info.uordblks);
        facts.FreeChunks = qint64(info.ordblks);
        facts.FreeBytes = qint64(info.fordblks);
        facts.MappedBlocks = qint64(info.hblks);
        facts.MappedBytes = qint64(info.hblkhd);
        return facts;
    }

    TUserFacts User() const override {
        TUserFacts facts;
        facts.UserName = UserNameOf(geteuid());
        // getgroups(0, nullptr) answers the count of supplementary groups. A failed first or
        // second call leaves the list empty. The effective gid is appended in every case, since it
        // need not be among the supplementary groups.
        const int count = getgroups(0, nullptr);
        std::vector<gid_t> groups(count > 0 ? size_t(count) : 0U);
        if (count > 0 && getgroups(count, groups.data()) < 0)
            groups.clear();
        groups.push_back(getegid());
        // Order of first appearance is kept; duplicate names and gids without a name are skipped.
        for (gid_t gid : groups) {
            const QString name = GroupNameOf(gid);
            if (!name.isEmpty() && !facts.GroupNames.contains(name))
                facts.GroupNames.append(name);
        }
        facts.EffectiveRoot = geteuid() == 0;
        // True only when a pkexec executable is found on PATH; nothing checks that it would
        // succeed.
        facts.ElevationAvailable =
            !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty();
        return facts;
    }

    QList<TCapabilityFact> Capabilities() const override {
        // Unlike the other queries, failure here goes to RaiseLastOSError: an unreadable file with
        // its own errno, missing or malformed CapPrm or CapEff lines with EINVAL.
        const QString fileName = QStringLiteral("/proc/self/status");
        bool ok = false;
        int error = 0;
        const QByteArray text = ReadBounded(fileName, &ok, &error);
        if (!ok)
            RaiseLastOSError(fileName, error);
        quint64 permitted = 0;
        quint64 effective = 0;
        if (!ParseCapabilities(text, permitted, effective))
            RaiseLastOSError(fileName, EINVAL);
        QList<TCapabilityFact> list;
        // Lists each permitted bit with its name and whether it is also effective. Example: CapPrm
        // 3 and CapEff 1 give bits 0 and 1, only bit 0 effective. Effective bits that are not
        // permitted are left out.
        for (int bit = 0; bit < 64; ++bit) {
            const quint64 mask = quint64(1) << bit;
            if ((permitted & mask) == 0)
                continue;
            list.append({bit, CapabilityName(bit), (effective & mask) != 0});
        }
        return list;
    }

    QHash<QString, QString> InstalledPackages(const QStringList& names) const override {
        // A missing status file reads as empty text, so the result is then an empty hash rather
        // than an error.
        return ParseDpkgStatus(ReadBounded(QStringLiteral("/var/lib/dpkg/status")), names);
    }

    QString SpecialFolder(TSpecialFolder folder) const override {
        // Shared folders are fixed system paths and per-user ones come from QStandardPaths; an
        // enum value not handled here falls through to an empty string.
        switch (folder) {
        case TSpecialFolder::CommonAppData:
            return QStringLiteral("/var/lib");
        case TSpecialFolder::CommonFiles:
            return QStringLiteral("/usr/lib");
        case TSpecialFolder::Desktop:
            return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        case TSpecialFolder::Documents:
            return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        case TSpecialFolder::Temp:
            return QDir::tempPath();
        case TSpecialFolder::System:
            return QStringLiteral("/usr");
        }
        return {};
    }
};

// Route flags of /proc/net/route: RTF_UP.
constexpr unsigned RouteUp = 0x0001;

struct TRoute {
    QString Interface;
    bool Default = false;
};

QList<TRoute> ParseRoutes(const QByteArray& procNetRoute) {
    QList<TRoute> routes;
    const QList<QByteArray> lines = Lines(procNetRoute);
    // Starts at 1 to skip the header row. Columns 0, 1, 3 and 7 are interface, destination, flags
    // and mask, the last three in hex. Example: "eth0 00000000 01010101 0003 0 0 100 00000000" is
    // a default route on eth0, since both zeros match and 3 includes RouteUp. Short or unparsable
    // rows are skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool destOk = false;
        bool flagsOk = false;
        bool maskOk = false;
        const quint32 destination = fields[1].toUInt(&destOk, 16);
        const unsigned flags = fields[3].toUInt(&flagsOk, 16);
        const quint32 mask = fields[7].toUInt(&maskOk, 16);
        if (!destOk || !flagsOk || !maskOk)
            continue;
        routes.append({QString::fromLatin1(fields[0]),
                       destination == 0 && mask == 0 && (flags & RouteUp) != 0});
    }
    return routes;
}

} // namespace

// Root, or membership of a group named exactly sudo, wheel or admin, counts; the names are
// compared case-sensitively.
bool IsAdministrator(const TUserFacts& user) {
    if (user.EffectiveRoot)
        return true;
    for (const char* group : {"sudo", "wheel", "admin"})
        if (user.GroupNames.contains(QLatin1String(group)))
            return true;
    return false;
}

std::unique_ptr<ISystemFacts> CreateSystemFacts() {
    return std::make_unique<TLinuxSystemFacts>();
}

// Reads KEY=value lines, skipping blanks, comments and lines with no key before '='. A repeated
// key keeps its last value. Example: NAME="Example Linux" gives key NAME and the unquoted value
// Example Linux.
QHash<QString, QString> ParseOsRelease(const QByteArray& text) {
    QHash<QString, QString> values;
    for (const QByteArray& raw : Lines(text)) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        values.insert(QString::fromUtf8(line.left(eq).trimmed()), Unquote(line.mid(eq + 1)));
    }
    return values;
}

TCpuFacts ParseCpuInfo(const QByteArray& text) {
    TCpuFacts facts;
    // Both ModelName and currentMHz keep only the first value seen. The empty-line break waits for
    // a model name, so leading blank lines or a block without one do not stop the scan.
    double currentMHz = 0;
    QByteArray name;
    QByteArray value;
    for (const QByteArray& line : Lines(text)) {
        // The first processor's block ends at the first empty line.
        if (line.trimmed().isEmpty() && !facts.ModelName.isEmpty())
            break;
        if (!SplitField(line, name, value))
            continue;
        if (name == "model name" && facts.ModelName.isEmpty())
            facts.ModelName = QString::fromUtf8(value).simplified();
        else if (name == "cpu MHz" && currentMHz == 0)
            currentMHz = value.toDouble();
    }
    // The nominal frequency that the processor's name states ("@ 2.40GHz").
    const qsizetype at = facts.ModelName.lastIndexOf(QLatin1Char('@'));
    // lastIndexOf picks the last '@'. Example: "Some CPU @ 2.40GHz" gives "2.40GHz", chop leaves
    // "2.40", and 2.40 * 1000 = 2400 MHz. A unit other than GHz or MHz, or a number that does not
    // parse, leaves NominalMHz unset.
    if (at >= 0) {
        QString stated = facts.ModelName.mid(at + 1).trimmed();
        const bool giga = stated.endsWith(QLatin1String("GHz"), Qt::CaseInsensitive);
        const bool mega = stated.endsWith(QLatin1String("MHz"), Qt::CaseInsensitive);
        if (giga || mega) {
            stated.chop(3);
            bool ok = false;
            const double number = stated.trimmed().toDouble(&ok);
            if (ok && number > 0)
                facts.NominalMHz = giga ? number * 1000.0 : number;
        }
    }
    // The measured "cpu MHz" is used only when the name states no usable frequency; isfinite keeps
    // an "inf" or "nan" text out.
    if (facts.NominalMHz <= 0 && std::isfinite(currentMHz) && currentMHz > 0)
        facts.NominalMHz = currentMHz;
    return facts;
}

TMemoryFacts ParseMemInfo(const QByteArray& text) {
    TMemoryFacts facts;
    QByteArray name;
    QByteArray value;
    for (const QByteArray& line : Lines(text)) {
        if (!SplitField(line, name, value))
            continue;
        // The value's first word is the number and the second, if any, its unit; a negative or
        // unparsable number drops the line.
        const QList<QByteArray> parts = value.simplified().split(' ');
        bool ok = false;
        const qint64 number = parts.value(0).toLongLong(&ok);
        if (!ok || number < 0)
            continue;
        // Values are in kibibytes ("kB"); a bare number is a count of bytes.
        const qint64 unit = parts.size() > 1 && parts[1] == "kB" ? 1024 : 1;
        // Guards the multiplication: a kB value above the largest qint64 divided by 1024 is
        // dropped rather than wrapping. Names not listed below are ignored, and absent ones keep
        // their defaults.
        if (number > std::numeric_limits<qint64>::max() / unit)
            continue;
        const qint64 bytes = number * unit;
        if (name == "MemTotal")
            facts.Total = bytes;
        else if (name == "MemFree")
            facts.Free = bytes;
        else if (name == "MemAvailable")
            facts.Available = bytes;
        else if (name == "SwapTotal")
            facts.SwapTotal = bytes;
        else if (name == "SwapFree")
            facts.SwapFree = bytes;
        else if (name == "CommitLimit")
            facts.CommitLimit = bytes;
        else if (name == "Committed_AS")
            facts.Committed = bytes;
    }
    return facts;
}

// Goes through DefaultRouteInterface, so a default route whose interface name is empty does not
// count as online.
bool HasDefaultRoute(const QByteArray& procNetRoute) {
    return !DefaultRouteInterface(procNetRoute).isEmpty();
}

// The first default route in file order wins when there are several.
QString DefaultRouteInterface(const QByteArray& procNetRoute) {
    for (const TRoute& route : ParseRoutes(procNetRoute)) {
        if (route.Default && !route.Interface.isEmpty())
            return route.Interface;
    }
    return {};
}

bool HasNetBiosNameService(const QByteArray& procNetUdp) {
    const QList<QByteArray> lines = Lines(procNetUdp);
    // Skips the header row. Field 1 is the local address as hex "address:port", and the port
    // follows the last colon. Example: "0100007F:0089" gives port 0x89 = 137, so this answers
    // true.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const QByteArray& local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        if (local.mid(colon + 1).toUInt(&ok, 16) == 137 && ok)
            return true;
    }
    return false;
}

// Fails on the first CapPrm or CapEff value that does not parse as hex, possibly after writing the
// other output. A repeated line overwrites the earlier value, and both names must appear for
// success.
bool ParseCapabilities(const QByteArray& procStatus, quint64& permitted, quint64& effective) {
    bool havePermitted = false;
    bool haveEffective = false;
    QByteArray name;
    QByteArray value;
    for (const QByteArray& line : Lines(procStatus)) {
        if (!SplitField(line, name, value))
            continue;
        if (name != "CapPrm" && name != "CapEff")
            continue;
        bool ok = false;
        const quint64 bits = value.toULongLong(&ok, 16);
        if (!ok || value.isEmpty())
            return false;
        if (name == "CapPrm") {
            permitted = bits;
            havePermitted = true;
        } else {
            effective = bits;
            haveEffective = true;
        }
    }
    return havePermitted && haveEffective;
}

QString CapabilityName(int number) {
    static const std::array<const char*, 41> names = {"cap_chown",
                                                      "cap_dac_override",
                                                      "cap_dac_read_search",
                                                      "cap_fowner",
                                                      "cap_fsetid",
                                                      "cap_kill",
                                                      "cap_setgid",
                                                      "cap_setuid",
                                                      "cap_setpcap",
                                                      "cap_linux_immutable",
                                                      "cap_net_bind_service",
                                                      "cap_net_broadcast",
                                                      "cap_net_admin",
                                                      "cap_net_raw",
                                                      "cap_ipc_lock",
                                                      "cap_ipc_owner",
                                                      "cap_sys_module",
                                                      "cap_sys_rawio",
                                                      "cap_sys_chroot",
                                                      "cap_sys_ptrace",
                                                      "cap_sys_pacct",
                                                      "cap_sys_admin",
                                                      "cap_sys_boot",
                                                      "cap_sys_nice",
                                                      "cap_sys_resource",
                                                      "cap_sys_time",
                                                      "cap_sys_tty_config",
                                                      "cap_mknod",
                                                      "cap_lease",
                                                      "cap_audit_write",
                                                      "cap_audit_control",
                                                      "cap_setfcap",
                                                      "cap_mac_override",
                                                      "cap_mac_admin",
                                                      "cap_syslog",
                                                      "cap_wake_alarm",
                                                      "cap_block_suspend",
                                                      "cap_audit_read",
                                                      "cap_perfmon",
                                                      "cap_bpf",
                                                      "cap_checkpoint_restore"};
    // The table is indexed by capability number; numbers outside it become "cap_N", e.g. 41 gives
    // "cap_41" and -1 gives "cap_-1".
    if (number >= 0 && size_t(number) < names.size())
        return QString::fromLatin1(names[size_t(number)]);
    return QStringLiteral("cap_%1").arg(number);
}

QHash<QString, QString> ParseDpkgStatus(const QByteArray& text, const QStringList& names) {
    QHash<QString, QString> found;
    QString package;
    QString version;
    bool installed = false;
    // Stores a record only when it is installed, has a name and was asked for. A name already
    // stored with a version is never replaced, but a later record can fill an empty version.
    auto finish = [&] {
        if (installed && !package.isEmpty() && names.contains(package) &&
            (!found.contains(package) || found.value(package).isEmpty()))
            found.insert(package, version);
        package.clear();
        version.clear();
        installed = false;
    };
    QByteArray name;
    QByteArray value;
    for (const QByteArray& line : Lines(text)) {
        // A blank line ends a record, so finish() runs once per record and resets the fields for
        // the next one.
        if (line.trimmed().isEmpty()) {
            finish();
            continue;
        }
        if (line.startsWith(' ') || line.startsWith('\t'))
            continue; // continuation of a long field
        // Continuation lines are skipped above, so colons inside long fields are never taken as
        // new field names.
        if (!SplitField(line, name, value))
            continue;
        if (name == "Package")
            package = QString::fromUtf8(value);
        else if (name == "Version")
            version = QString::fromUtf8(value);
        else if (name == "Status")
            installed = value.split(' ').value(2) == "installed";
    }
    // Closes the last record when the text does not end with a blank line.
    finish();
    return found;
}
