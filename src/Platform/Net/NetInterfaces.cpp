/*
 * Builds the list of network interfaces from the C library's getifaddrs list, and reads the host
 * name and the resolver's domain. InterfacesOf walks the list twice. The first pass takes the
 * link-layer entries, which create one interface each with its index and its up, running and
 * loopback flags. The second pass takes every entry whose address TIpAddress accepts and appends
 * it to the interface named by the label's part before any colon. SystemInterfaces owns the list's
 * lifetime and hands it to InterfacesOf; the two name functions stand apart from the rest.
 */
#include "Platform/Net/NetInterfaces.h"

#include <QSysInfo>
#include <QUrl>

#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <resolv.h>
#include <type_traits>

// Scans in stored order, so the answer is the first IPv4 address the system listed; a
// default-constructed TIpAddress comes back when there is none.
TIpAddress TNetInterface::FirstIPv4() const {
    for (const TIpAddress& address : Addresses)
        if (address.IsIPv4())
            return address;
    return {};
}

namespace {

TNetInterface InterfaceOf(const QString& name, int index, unsigned flags) {
    TNetInterface iface;
    iface.Name = name;
    iface.Index = index;
    iface.Up = (flags & IFF_UP) != 0;
    iface.Running = (flags & IFF_RUNNING) != 0;
    iface.Loopback = (flags & IFF_LOOPBACK) != 0;
    return iface;
}

} // namespace

QList<TNetInterface> InterfacesOf(const ifaddrs* list) {
    QList<TNetInterface> result;
    // Linear search by name. The pointer it returns points into result and must be used before the
    // next append, which may move the elements.
    auto find = [&result](const QString& name) -> TNetInterface* {
        for (TNetInterface& iface : result)
            if (iface.Name == name)
                return &iface;
        return nullptr;
    };
    // The links (AF_PACKET) first: they give the order, the index and the flags.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr ||
            entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        // A name that already has a link entry keeps the first entry's index and flags.
        if (find(name) != nullptr)
            continue;
        // Copied into a zeroed local instead of read through a cast, so the read makes no
        // alignment demand on the kernel's buffer.
        sockaddr_ll link{};
        std::memcpy(&link, entry->ifa_addr, sizeof(link));
        result << InterfaceOf(name, link.sll_ifindex, entry->ifa_flags);
    }
    // Second pass, run after all links exist, so addresses attach to interfaces that already
    // follow the links' order.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr)
            continue;
        const TIpAddress address = TIpAddress::FromSockAddr(entry->ifa_addr);
        // Entries for which FromSockAddr gives a null address add nothing.
        if (address.IsNull())
            continue;
        // An address's label may be an alias ("eth0:1"); interface names
        // never hold a colon.
        const QString name =
            QString::fromLocal8Bit(entry->ifa_name).section(QLatin1Char(':'), 0, 0);
        TNetInterface* iface = find(name);
        if (iface == nullptr) {
            // An address without a link entry creates its interface at the end of the list. Its
            // flags come from this address entry, and if_nametoindex gives 0 for a name the kernel
            // does not know.
            result << InterfaceOf(name, int(::if_nametoindex(name.toLocal8Bit().constData())),
                                  entry->ifa_flags);
            iface = &result.last();
        }
        iface->Addresses << address;
    }
    return result;
}

QList<TNetInterface> SystemInterfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return {};
    // The deleter frees the list on every exit path, also when InterfacesOf throws.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    return InterfacesOf(list.get());
}

QString LocalHostName() {
    return QSysInfo::machineHostName();
}

QString LocalDomainName() {
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return {};
    const std::unique_ptr<std::remove_pointer_t<res_state>, decltype(&::res_nclose)> guard(
        &state, &::res_nclose);
    QString domain;
    // res_ninit has already applied resolv.conf and LOCALDOMAIN. The explicit domain wins and the
    // first search entry is the fallback; fromAce turns an ACE-encoded name into its Unicode form.
    if (state.defdname[0] != '\0')
        domain = QUrl::fromAce(QByteArray(state.defdname));
    if (domain.isEmpty() && state.dnsrch[0] != nullptr)
        domain = QUrl::fromAce(QByteArray(state.dnsrch[0]));
    return domain;
}
