/*
 * Gathers adapter information from text files and the interface list. It reads the resolv.conf
 * name servers, the per-link DNS servers from the network daemon's state files, and the default
 * gateways from the kernel route table. Each parser takes raw file contents, so tests can feed it
 * texts, and ReadSmallFile turns a missing file into empty text and so into an empty result.
 * NetAdapters joins these for each interface that is up: a link's own servers win over the system
 * list, and the first default route through the interface gives its gateway.
 */
#include "Platform/Net/NetProbe.h"

#include "Platform/Net/NetProbeSupport.h"

#include <QFile>

#include <arpa/inet.h>

using namespace NetProbeSupport;

// ---- adapters

QList<TIpAddress> ParseNameServers(const QByteArray& resolvConf) {
    QList<TIpAddress> result;
    // simplified collapses tabs and runs of spaces, so a tab-separated nameserver line still
    // splits into two words, and commented lines fail the first-word test. Unparsable addresses
    // are dropped, duplicates are kept, and at most 16 are taken.
    for (const QByteArray& raw : resolvConf.split('\n')) {
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.size() < 2 || words[0] != "nameserver")
            continue;
        const TIpAddress address(QString::fromLatin1(words[1]));
        if (!address.IsNull() && result.size() < 16)
            result << address;
    }
    return result;
}

QStringList ParseLinkDnsServers(const QByteArray& linkState) {
    QStringList result;
    for (const QByteArray& raw : linkState.split('\n')) {
        const QByteArray line = raw.trimmed();
        // Every DNS= line counts, and its words are added in order until 16 servers are collected.
        if (!line.startsWith("DNS="))
            continue;
        for (const QByteArray& word : line.mid(4).simplified().split(' ')) {
            const TIpAddress address(QString::fromLatin1(word));
            if (!address.IsNull() && result.size() < 16)
                result << address.ToString();
        }
    }
    return result;
}

QList<QPair<QString, QString>> ParseDefaultGateways(const QByteArray& routeTable) {
    QList<QPair<QString, QString>> result;
    const QList<QByteArray> lines = routeTable.split('\n');
    // Starts at 1 to skip the table's header line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines[i].simplified().split(' ');
        // Column 1 is the destination, and all zeros marks the default route.
        if (cols.size() < 4 || cols[1] != "00000000")
            continue;
        bool okGw = false;
        bool okFlags = false;
        const quint32 gateway = cols[2].toUInt(&okGw, 16);
        const quint32 flags = cols[3].toUInt(&okFlags, 16);
        if (!okGw || !okFlags || (flags & 0x2U) == 0) // RTF_GATEWAY
            continue;
        in_addr address{};
        address.s_addr = gateway; // the table holds it in network order
        result.append({QString::fromLatin1(cols[0]), AddressText(address)});
    }
    return result;
}

static QByteArray ReadSmallFile(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 256 KiB; an unreadable file gives empty text.
    return file.read(256 * 1024);
}

QList<TNameServer> SystemNameServers(const TNetInfoSources& sources) {
    QList<TIpAddress> servers = ParseNameServers(ReadSmallFile(sources.ResolvConf));
    // Behind the resolver daemon's local stub, its own upstream list tells more.
    if (servers.size() == 1 && servers[0] == TIpAddress(QStringLiteral("127.0.0.53"))) {
        const QList<TIpAddress> upstream = ParseNameServers(ReadSmallFile(sources.ResolvedConf));
        if (!upstream.isEmpty())
            servers = upstream;
    }
    QList<TNameServer> result;
    for (const TIpAddress& a : servers)
        result.append({a, 53});
    return result;
}

QList<TNetAdapter> NetAdapters(const TNetInfoSources& sources) {
    QStringList dns;
    for (const TNameServer& s : SystemNameServers(sources))
        dns << s.Address.ToString();
    const auto gateways = ParseDefaultGateways(ReadSmallFile(sources.RouteTable));
    QList<TNetAdapter> result;
    const QList<TNetInterface> interfaces =
        sources.Interfaces ? sources.Interfaces() : SystemInterfaces();
    for (const TNetInterface& iface : interfaces) {
        if (!iface.Up)
            continue;
        TNetAdapter adapter;
        adapter.Description = iface.Name;
        // A link with servers of its own (the network daemon's state) names them.
        const QStringList own = ParseLinkDnsServers(ReadSmallFile(
            sources.LinkStateFolder + QLatin1Char('/') + QString::number(iface.Index)));
        adapter.DnsServers = (own.isEmpty() ? dns : own).join(QStringLiteral(", "));
        // If an interface has several default routes, the first one in the table wins.
        for (const auto& [name, gateway] : gateways)
            if (name == iface.Name) {
                adapter.Gateway = gateway;
                break;
            }
        adapter.IPAddress = iface.FirstIPv4().ToString();
        result << adapter;
    }
    return result;
}
