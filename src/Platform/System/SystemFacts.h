#pragma once

// Facts about the machine, the operating system, the user and the process,
// read from the kernel's and the distribution's files. The parsers take the
// files' texts so that they can be fed any text; ISystemFacts hands out the
// live values.

#include "Platform/Net/NetInterfaces.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// From /etc/os-release and uname.
struct TOsFacts {
    QString Name;       // NAME
    QString PrettyName; // PRETTY_NAME
    QString VersionId;  // VERSION_ID
    QString Variant;    // VARIANT
    QString KernelName; // uname sysname
    QString Release;    // uname release
    QString Machine;    // uname machine
    bool Is64Bit = false;
};

struct TCpuFacts {
    QString ModelName;
    // Nominal frequency in MHz; 0 when unknown.
    double NominalMHz = 0;
};

// From /proc/meminfo, in bytes; -1 where the file has no such line.
struct TMemoryFacts {
    qint64 Total = -1;
    qint64 Free = -1;
    qint64 Available = -1;
    qint64 SwapTotal = -1;
    qint64 SwapFree = -1;
    qint64 CommitLimit = -1;
    qint64 Committed = -1;
};

struct TNetworkFacts {
    QString HostName;
    QString Domain;
    QString UserName;
    QString IPv4Address;
    bool Online = false;
    bool NetBios = false;
};

// The memory allocator's own figures (glibc's mallinfo2), in bytes.
struct TAllocatorFacts {
    qint64 Arena = 0;        // heap taken from the system for ordinary blocks
    qint64 InUse = 0;        // ordinary blocks in use
    qint64 FreeChunks = 0;   // number of free ordinary chunks
    qint64 FreeBytes = 0;    // bytes in free ordinary chunks
    qint64 MappedBlocks = 0; // number of blocks mapped on their own
    qint64 MappedBytes = 0;  // bytes in those blocks
};

struct TUserFacts {
    QString UserName;
    QStringList GroupNames; // the process's groups (supplementary and effective)
    bool EffectiveRoot = false;
    bool ElevationAvailable = false; // a polkit elevation program exists
};

// Root, or a member of one of the administrators' groups (sudo, wheel, admin).
bool IsAdministrator(const TUserFacts& user);

struct TCapabilityFact {
    int Number = 0;
    QString Name;
    bool Enabled = false;
};

enum class TSpecialFolder { CommonAppData, CommonFiles, Desktop, Documents, Temp, System };

class ISystemFacts {
public:
    virtual ~ISystemFacts() = default;
    virtual TOsFacts OperatingSystem() const = 0;
    virtual TCpuFacts Processor() const = 0;
    virtual TMemoryFacts Memory() const = 0;
    virtual TNetworkFacts Network() const = 0;
    virtual TAllocatorFacts Allocator() const = 0;
    virtual TUserFacts User() const = 0;
    // The permitted capabilities in number order; raises EOSError when the
    // process's status cannot be read.
    virtual QList<TCapabilityFact> Capabilities() const = 0;
    // Installed packages among the names, with their versions (empty when
    // the package database gives none); names not installed are absent.
    virtual QHash<QString, QString> InstalledPackages(const QStringList& names) const = 0;
    virtual QString SpecialFolder(TSpecialFolder folder) const = 0;
};

// The facts of this machine.
std::unique_ptr<ISystemFacts> CreateSystemFacts();

// ---- parsers of the files' texts

// KEY=value lines; values may be quoted ("..." or '...') with backslash escapes.
QHash<QString, QString> ParseOsRelease(const QByteArray& text);
// The first processor's model name and its nominal frequency: the "@ x.xxGHz"
// of the model name when present, else its "cpu MHz".
TCpuFacts ParseCpuInfo(const QByteArray& text);
TMemoryFacts ParseMemInfo(const QByteArray& text);
// True when /proc/net/route holds a usable default route (destination 0, up).
bool HasDefaultRoute(const QByteArray& procNetRoute);
// The interface of the first usable default route, empty when none.
QString DefaultRouteInterface(const QByteArray& procNetRoute);
// The first IPv4 address of the named interface (the default route's), else
// of the first interface that is up and not the loopback; empty when none.
QString PrimaryIPv4(const QString& interfaceName, const QList<TNetInterface>& interfaces);
// True when some socket of /proc/net/udp is bound to the NetBIOS name port 137.
bool HasNetBiosNameService(const QByteArray& procNetUdp);
// The permitted (CapPrm) and effective (CapEff) sets of /proc/PID/status;
// false when either line is missing or malformed.
bool ParseCapabilities(const QByteArray& procStatus, quint64& permitted, quint64& effective);
// The capability's name as the kernel headers spell it in lower case
// ("cap_chown"); "cap_%d" for numbers the table does not know.
QString CapabilityName(int number);
// Installed packages of dpkg's status file among the names, with versions.
QHash<QString, QString> ParseDpkgStatus(const QByteArray& text, const QStringList& names);
