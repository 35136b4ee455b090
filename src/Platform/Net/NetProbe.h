#pragma once

// Our layer over the system's network facilities for the network tests:
// adapter information, a DNS client, host-name lookups, a TCP connect, ICMP
// echo and a trace route. Every blocking call waits at most its time-out and
// returns early (raising ENetAbort) when its TNetAbort is signalled from
// another thread.

#include "Platform/Net/IpAddress.h"
#include "Platform/Net/NetInterfaces.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QList>
#include <QString>

#include <functional>

// A failed network operation; the message is the reason in our own words.
TV_DECLARE_EXCEPTION(ENetError, Exception);
// The operation was interrupted through its TNetAbort.
TV_DECLARE_EXCEPTION(ENetAbort, ENetError);

// A signal from another thread that wakes every wait on it (an eventfd).
class TNetAbort {
public:
    TNetAbort();
    TNetAbort(const TNetAbort&) = delete;
    TNetAbort& operator=(const TNetAbort&) = delete;
    void Signal();
    bool Signalled() const;
    int Fd() const { return FFd.Get(); }
    // Raises ENetAbort when signalled.
    void Check() const;

private:
    TUniqueFd FFd;
};

// ---- adapters

struct TNetAdapter {
    QString Description; // the interface's human-readable name
    QString DnsServers;  // comma separated
    QString Gateway;     // default gateway through this interface, may be empty
    QString IPAddress;   // first IPv4 address, may be empty
};

// Where the adapter information is read from (tests point them elsewhere).
struct TNetInfoSources {
    QString ResolvConf = QStringLiteral("/etc/resolv.conf");
    // The resolver daemon's list of per-link servers, when it runs.
    QString ResolvedConf = QStringLiteral("/run/systemd/resolve/resolv.conf");
    QString RouteTable = QStringLiteral("/proc/net/route");
    // The network daemon's per-link state files (named by interface index),
    // whose "DNS=" line names the link's own servers.
    QString LinkStateFolder = QStringLiteral("/run/systemd/netif/links");
    // The machine's interfaces.
    std::function<QList<TNetInterface>()> Interfaces = SystemInterfaces;
};

// Every interface that is up, loopback included, in the system's order.
QList<TNetAdapter> NetAdapters(const TNetInfoSources& sources = TNetInfoSources());
// The name servers of a resolv.conf text (at most 16).
QList<TIpAddress> ParseNameServers(const QByteArray& resolvConf);
// The servers of a per-link state file's "DNS=" line (at most 16).
QStringList ParseLinkDnsServers(const QByteArray& linkState);
// The default gateway per interface name of a /proc/net/route text.
QList<QPair<QString, QString>> ParseDefaultGateways(const QByteArray& routeTable);

// ---- DNS

struct TDnsAnswer {
    QString Domain;
    QString Description; // the record's data as text
};

struct TNameServer {
    TIpAddress Address;
    quint16 Port = 53;
};

// The name servers the system uses (the first one of resolv.conf first).
QList<TNameServer> SystemNameServers(const TNetInfoSources& sources = TNetInfoSources());

// Asks the server for the A records of the name over UDP; every answer
// record of the reply is given back. Raises ENetError on time-out, a
// malformed reply or an error code. A localhost name ("localhost" and the
// names below it) is the loopback address without asking, as a resolver
// answers it (RFC 6761): name servers need not know it.
QList<TDnsAnswer> DnsQuery(const QString& name, const TNameServer& server, int timeoutMs,
                           const TNetAbort& abort);
// Parses a DNS reply to the query with the given id (exposed for tests).
QList<TDnsAnswer> ParseDnsReply(const QByteArray& reply, quint16 id);

// ---- host names

// Whether the text is a dotted IPv4 address.
bool IsDottedIPv4(const QString& address);
// Name to first address, address to name; polls every 100 ms for the abort.
QString ResolveHostAddress(const QString& name, const TNetAbort& abort);
QString ResolveHostName(const QString& address, const TNetAbort& abort);

// ---- TCP

struct TTcpPeer {
    QString RemoteHost;
    quint16 RemotePort = 0;
};
// Connects, reads the peer from the connected socket, disconnects.
TTcpPeer TcpConnect(const QString& host, quint16 port, int timeoutMs, const TNetAbort& abort);

// ---- ICMP echo and trace route

// Whether this process may send ICMP echo (an unprivileged ICMP datagram
// socket, or a raw socket with CAP_NET_RAW).
bool CanSendIcmpEcho();
// Whether this process may read hop errors of UDP probes (IP_RECVERR).
bool CanTraceRoute();

struct TPingReply {
    QString Responder;
    int TimeMs = 0;
};

class TPinger {
public:
    TPinger();
    TPinger(const TPinger&) = delete;
    TPinger& operator=(const TPinger&) = delete;
    // Bytes of data in every echo request.
    int PacketSize() const { return FPacketSize; }
    TPingReply Ping(const QString& host, int timeoutMs, const TNetAbort& abort);

private:
    TUniqueFd FFd;
    bool FRaw = false;
    int FPacketSize = 56;
    quint16 FId = 0;
    quint16 FSeq = 0;
};

struct TTraceHop {
    int Hop = 0;
    QString Address;
    int DurationMs = -1; // -1: no answer within the hop's time-out
};

struct TTraceEvents {
    std::function<void(const TTraceHop&)> OnHop;
    std::function<void(int hop, const QString& hostName)> OnHopResolved;
    std::function<void(const QString& description)> OnError;
};

// UDP probes with rising TTL; hop answers read from the error queue. Stops at
// the destination or after maxHops; raises ENetError past the overall time-out.
void TraceRoute(const QString& host, int overallTimeoutMs, int hopTimeoutMs,
                const TTraceEvents& events, const TNetAbort& abort, int maxHops = 30);
