/*
 * Converts IPv4 and IPv6 addresses between text, host-order integers, raw bytes and socket
 * addresses. The bytes always sit in FBytes in network order, and an IPv6 scope is kept as text.
 * Text is read with inet_pton or inet_aton and written with inet_ntop. Any failed parse leaves the
 * default null address, which ToString turns into an empty string and ToSockAddr into length 0.
 */
#include "Platform/Net/IpAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

TIpAddress::TIpAddress(const QString& text) {
    const QString simple = text.simplified();
    if (simple.isEmpty() || simple.contains(QLatin1Char(' ')))
        return;
    if (simple.contains(QLatin1Char(':'))) {
        // The scope is whatever follows the last "%".
        const qsizetype percent = simple.lastIndexOf(QLatin1Char('%'));
        const QByteArray address = (percent < 0 ? simple : simple.left(percent)).toLatin1();
        in6_addr a{};
        if (::inet_pton(AF_INET6, address.constData(), &a) != 1)
            return;
        FFamily = TFamily::IPv6;
        std::memcpy(FBytes.data(), &a, 16);
        if (percent >= 0)
            FScopeId = simple.mid(percent + 1);
        return;
    }
    // inet_aton reads the short ("127.1"), octal and hex forms as well, and
    // stops at white space, which is ruled out above.
    const QByteArray latin = simple.toLatin1();
    in_addr a{};
    if (::inet_aton(latin.constData(), &a) == 0)
        return;
    FFamily = TFamily::IPv4;
    std::memcpy(FBytes.data(), &a, 4);
}

TIpAddress TIpAddress::FromIPv4(quint32 address) {
    TIpAddress result;
    result.FFamily = TFamily::IPv4;
    // FBytes holds network order, so 0x7F000001 is stored as the bytes 127, 0, 0, 1.
    const quint32 network = htonl(address);
    std::memcpy(result.FBytes.data(), &network, 4);
    return result;
}

TIpAddress TIpAddress::FromIPv6(const quint8* bytes, const QString& scopeId) {
    TIpAddress result;
    result.FFamily = TFamily::IPv6;
    std::memcpy(result.FBytes.data(), bytes, 16);
    result.FScopeId = scopeId;
    return result;
}

TIpAddress TIpAddress::FromSockAddr(const sockaddr* address) {
    if (address == nullptr)
        return {};
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        // Copies a whole sockaddr_in, so the caller's buffer must be at least that large for its
        // family.
        std::memcpy(&in, address, sizeof(in));
        return FromIPv4(ntohl(in.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof(in6));
        QString scope;
        // A scope id of 0 means no scope. Otherwise the interface name is used, or the number
        // itself when no interface has that index.
        if (in6.sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            scope = ::if_indextoname(in6.sin6_scope_id, name) != nullptr
                        ? QString::fromLocal8Bit(name)
                        : QString::number(in6.sin6_scope_id);
        }
        return FromIPv6(reinterpret_cast<const quint8*>(&in6.sin6_addr), scope);
    }
    return {};
}

quint32 TIpAddress::ToIPv4() const {
    if (FFamily != TFamily::IPv4)
        return 0;
    quint32 network = 0;
    std::memcpy(&network, FBytes.data(), 4);
    return ntohl(network);
}

QString TIpAddress::ToString() const {
    // INET6_ADDRSTRLEN is large enough for either family's text.
    char text[INET6_ADDRSTRLEN] = {};
    switch (FFamily) {
    case TFamily::None:
        return {};
    case TFamily::IPv4:
        ::inet_ntop(AF_INET, FBytes.data(), text, sizeof(text));
        return QString::fromLatin1(text);
    case TFamily::IPv6:
        ::inet_ntop(AF_INET6, FBytes.data(), text, sizeof(text));
        break;
    }
    QString result = QString::fromLatin1(text);
    if (!FScopeId.isEmpty())
        result += QLatin1Char('%') + FScopeId;
    return result;
}

socklen_t TIpAddress::ToSockAddr(quint16 port, sockaddr_storage& address) const {
    // Zeroed first so that the fields not set below, and any padding, are 0.
    address = {};
    if (FFamily == TFamily::IPv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr, FBytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    if (FFamily == TFamily::IPv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, FBytes.data(), 16);
        if (!FScopeId.isEmpty()) {
            bool numeric = false;
            // A scope made of digits is used directly as the index. A name is looked up instead,
            // and if_nametoindex answers 0 for an unknown name.
            const uint index = FScopeId.toUInt(&numeric);
            in6->sin6_scope_id =
                numeric ? index : ::if_nametoindex(FScopeId.toLocal8Bit().constData());
        }
        return sizeof(sockaddr_in6);
    }
    return 0;
}
