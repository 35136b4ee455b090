#pragma once

// The machine's network interfaces and its names, read from the C library
// (getifaddrs, gethostname, the resolver's configuration).

#include "Platform/Net/IpAddress.h"

#include <QList>
#include <QString>

struct ifaddrs;

struct TNetInterface {
    QString Name;
    int Index = 0;
    bool Up = false;
    bool Running = false;
    bool Loopback = false;
    // In the system's order; aliases ("eth0:1") count as their interface's.
    QList<TIpAddress> Addresses;

    TIpAddress FirstIPv4() const;
};

// Every interface of the machine, down ones too, in the system's order.
QList<TNetInterface> SystemInterfaces();
// The interfaces of a getifaddrs list (exposed for tests): one per link
// entry, in their order, with the addresses that name them. An interface
// named only by addresses comes after the links.
QList<TNetInterface> InterfacesOf(const ifaddrs* list);

// The machine's host name.
QString LocalHostName();
// The resolver's local domain: the "domain" line of resolv.conf, or the first
// name of its "search" line, or the host name's domain (LOCALDOMAIN in the
// environment overrides them); IDNA names in their Unicode form. Empty when
// there is none.
QString LocalDomainName();
