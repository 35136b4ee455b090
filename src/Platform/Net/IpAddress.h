#pragma once

// An IPv4 or IPv6 address as a plain value. Texts are read and written the
// way the rest of the desktop writes them: dotted IPv4 (the short and hex
// forms of inet_aton accepted on input), IPv6 in its shortest form with
// "::ffff:a.b.c.d" for mapped IPv4, and a "%scope" suffix (an interface name
// or number) on IPv6 addresses that carry one.

#include <QString>

#include <array>
#include <sys/socket.h>

class TIpAddress {
public:
    enum class TFamily { None, IPv4, IPv6 };

    // The null address.
    TIpAddress() = default;
    // Parses the text (surrounding white space ignored); the null address
    // when it is not an address.
    explicit TIpAddress(const QString& text);
    // From an IPv4 address in host byte order.
    static TIpAddress FromIPv4(quint32 address);
    // From the 16 bytes of an IPv6 address, in network order.
    static TIpAddress FromIPv6(const quint8* bytes, const QString& scopeId = QString());
    // From an AF_INET or AF_INET6 socket address; the null address for any
    // other family. A link's scope is named after its interface.
    static TIpAddress FromSockAddr(const sockaddr* address);

    bool IsNull() const { return FFamily == TFamily::None; }
    TFamily Family() const { return FFamily; }
    bool IsIPv4() const { return FFamily == TFamily::IPv4; }
    bool IsIPv6() const { return FFamily == TFamily::IPv6; }
    // The address in host byte order; 0 unless IPv4.
    quint32 ToIPv4() const;
    QString ScopeId() const { return FScopeId; }
    // Empty for the null address.
    QString ToString() const;
    // Fills a socket address with the address and port; answers its length,
    // 0 for the null address.
    socklen_t ToSockAddr(quint16 port, sockaddr_storage& address) const;

    bool operator==(const TIpAddress& other) const = default;

private:
    TFamily FFamily = TFamily::None;
    std::array<quint8, 16> FBytes{}; // network order; IPv4 in the first four
    QString FScopeId;
};
