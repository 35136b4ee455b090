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

TIpAddress TNetInterface::FirstIPv4() const {
    for (const TIpAddress& address : Addresses)
        if (address.IsIPv4())
            return address;
    return {};
}

QList<TNetInterface> InterfacesOf(const ifaddrs* list) {
    QList<TNetInterface> result;
    auto find = [&result](const QString& name) -> TNetInterface* {
        for (TNetInterface& iface : result)
            if (iface.Name == name)
                return &iface;
        return nullptr;
    };
    // The links (AF_PACKET) first: they give the order and the flags.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr ||
            entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        if (find(name) != nullptr)
            continue;
        TNetInterface iface;
        iface.Name = name;
        sockaddr_ll link{};
        std::memcpy(&link, entry->ifa_addr, sizeof(link));
        iface.Index = link.sll_ifindex;
        iface.Up = (entry->ifa_flags & IFF_UP) != 0;
        iface.Running = (entry->ifa_flags & IFF_RUNNING) != 0;
        iface.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        result << iface;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr)
            continue;
        const TIpAddress address = TIpAddress::FromSockAddr(entry->ifa_addr);
        if (address.IsNull())
            continue;
        // An address's label may be an alias ("eth0:1"); interface names
        // never hold a colon.
        QString name = QString::fromLocal8Bit(entry->ifa_name);
        name.truncate(name.indexOf(QLatin1Char(':')) < 0 ? name.size()
                                                         : name.indexOf(QLatin1Char(':')));
        TNetInterface* iface = find(name);
        if (iface == nullptr) {
            TNetInterface added;
            added.Name = name;
            added.Index = int(::if_nametoindex(name.toLocal8Bit().constData()));
            added.Up = (entry->ifa_flags & IFF_UP) != 0;
            added.Running = (entry->ifa_flags & IFF_RUNNING) != 0;
            added.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            result << added;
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
    if (state.defdname[0] != '\0')
        domain = QUrl::fromAce(QByteArray(state.defdname));
    if (domain.isEmpty() && state.dnsrch[0] != nullptr)
        domain = QUrl::fromAce(QByteArray(state.dnsrch[0]));
    return domain;
}
