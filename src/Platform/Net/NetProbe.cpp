#include "Platform/Net/NetProbe.h"

#include "Platform/Runtime/UniqueFd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The reasons a user meets most, in our own words; the rest as the system says.
QString ErrnoText(int code) {
    switch (code) {
    case ECONNREFUSED:
        return QStringLiteral("a távoli gép elutasította a kapcsolatot");
    case ETIMEDOUT:
        return QStringLiteral("időtúllépés");
    case EHOSTUNREACH:
        return QStringLiteral("a távoli gép nem érhető el");
    case ENETUNREACH:
        return QStringLiteral("a hálózat nem érhető el");
    case ECONNRESET:
        return QStringLiteral("a távoli gép bontotta a kapcsolatot");
    case EACCES:
    case EPERM:
        return QStringLiteral("nincs rá jogosultság");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

// Waits for the events on fd; answers the events seen, 0 on time-out.
short WaitFd(int fd, short events, int timeoutMs, const TNetAbort& abort) {
    pollfd fds[2] = {{fd, events, 0}, {abort.Fd(), POLLIN, 0}};
    for (;;) {
        const int rc = ::poll(fds, 2, timeoutMs < 0 ? 0 : timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            throw ENetError(ErrnoText(errno));
        if (fds[1].revents != 0)
            throw ENetAbort(QStringLiteral("a művelet megszakítva"));
        return rc == 0 ? short(0) : fds[0].revents;
    }
}

int Remaining(const QElapsedTimer& timer, int timeoutMs) {
    return int(std::max<qint64>(0, timeoutMs - timer.elapsed()));
}

sockaddr_in ResolveIPv4(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw ENetError(QStringLiteral("nem oldható fel a cím: \"%1\" (%2)")
                            .arg(host, QString::fromLocal8Bit(::gai_strerror(rc))));
    sockaddr_in result{};
    std::memcpy(&result, found->ai_addr, sizeof(result));
    ::freeaddrinfo(found);
    return result;
}

QString AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof(text));
    return QString::fromLatin1(text);
}

quint16 Checksum(const unsigned char* data, size_t size) {
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += quint32(data[size - 1] << 8);
    while (sum >> 16 != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

// Runs a blocking lookup on a helper thread; the caller checks every 100 ms
// whether it is done or aborted. An abandoned lookup ends by itself.
QString PollLookup(std::function<QString()> lookup, const TNetAbort& abort) {
    struct TState {
        std::mutex Lock;
        bool Done = false;
        QString Result;
        QString Error;
    };
    auto state = std::make_shared<TState>();
    std::thread([state, lookup = std::move(lookup)] {
        QString result;
        QString error;
        try {
            result = lookup();
        } catch (const std::exception& e) {
            error = ExceptionMessage(e);
        }
        const std::lock_guard guard(state->Lock);
        state->Result = result;
        state->Error = error;
        state->Done = true;
    }).detach();
    for (;;) {
        {
            const std::lock_guard guard(state->Lock);
            if (state->Done) {
                if (!state->Error.isEmpty())
                    throw ENetError(state->Error);
                return state->Result;
            }
        }
        if (WaitFd(abort.Fd(), 0, 100, abort) != 0)
            abort.Check();
    }
}

QString ReverseName(const in_addr& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), host, sizeof(host),
                      nullptr, 0, NI_NAMEREQD) != 0)
        return QString();
    return QString::fromUtf8(host);
}

} // namespace

// ---- TNetAbort

TNetAbort::TNetAbort() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!FFd.Valid())
        RaiseLastOSError(QStringLiteral("eventfd"));
}

void TNetAbort::Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FFd.Get(), &one, sizeof(one));
}

bool TNetAbort::Signalled() const {
    pollfd fd{FFd.Get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

void TNetAbort::Check() const {
    if (Signalled())
        throw ENetAbort(QStringLiteral("a művelet megszakítva"));
}

// ---- adapters

QList<TIpAddress> ParseNameServers(const QByteArray& resolvConf) {
    QList<TIpAddress> result;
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
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines[i].simplified().split(' ');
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

// ---- DNS

namespace {

constexpr int kDnsMaxReply = 4096;

class TDnsReader {
public:
    explicit TDnsReader(const QByteArray& data) : FData(data) {}
    quint8 U8(int pos) const {
        Need(pos, 1);
        return quint8(FData[pos]);
    }
    quint16 U16(int pos) const { return quint16(U8(pos) << 8 | U8(pos + 1)); }
    void Need(int pos, int size) const {
        if (pos < 0 || size < 0 || pos + size > FData.size())
            throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
    }
    // Reads a (possibly compressed) name at pos; answers the position after it.
    int Name(int pos, QString& name) const {
        QStringList labels;
        int end = -1;
        int jumps = 0;
        int total = 0;
        for (;;) {
            const quint8 len = U8(pos);
            if ((len & 0xC0) == 0xC0) {
                if (++jumps > 32)
                    throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
                if (end < 0)
                    end = pos + 2;
                pos = int(U16(pos) & 0x3FFF);
                continue;
            }
            if ((len & 0xC0) != 0)
                throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
            if (len == 0) {
                if (end < 0)
                    end = pos + 1;
                break;
            }
            Need(pos + 1, len);
            total += len + 1;
            if (total > 255)
                throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
            labels << QString::fromLatin1(FData.mid(pos + 1, len));
            pos += 1 + len;
        }
        name = labels.join(QLatin1Char('.'));
        return end;
    }

private:
    const QByteArray& FData;
};

QString RcodeText(int rcode) {
    switch (rcode) {
    case 1:
        return QStringLiteral("a névkiszolgáló hibásnak találta a kérdést");
    case 2:
        return QStringLiteral("a névkiszolgáló hibát jelzett");
    case 3:
        return QStringLiteral("a név nem létezik");
    case 4:
        return QStringLiteral("a névkiszolgáló nem ismeri a kérdés típusát");
    case 5:
        return QStringLiteral("a névkiszolgáló elutasította a kérdést");
    default:
        return QStringLiteral("a névkiszolgáló %1 kódú hibát jelzett").arg(rcode);
    }
}

} // namespace

QList<TDnsAnswer> ParseDnsReply(const QByteArray& reply, quint16 id) {
    const TDnsReader r(reply);
    r.Need(0, 12);
    if (r.U16(0) != id || (r.U8(2) & 0x80) == 0)
        throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
    const int rcode = r.U8(3) & 0x0F;
    if (rcode != 0)
        throw ENetError(RcodeText(rcode));
    const int questions = r.U16(4);
    const int answers = r.U16(6);
    int pos = 12;
    QString name;
    for (int i = 0; i < questions; ++i)
        pos = r.Name(pos, name) + 4;
    QList<TDnsAnswer> result;
    for (int i = 0; i < answers; ++i) {
        pos = r.Name(pos, name);
        r.Need(pos, 10);
        const quint16 type = r.U16(pos);
        const int length = r.U16(pos + 8);
        const int data = pos + 10;
        r.Need(data, length);
        QString text;
        if (type == 1 && length == 4) {
            in_addr a{};
            std::memcpy(&a, reply.constData() + data, 4);
            text = AddressText(a);
        } else if (type == 28 && length == 16) {
            text = TIpAddress::FromIPv6(reinterpret_cast<const quint8*>(reply.constData() + data))
                       .ToString();
        } else if (type == 5 || type == 2 || type == 12) {
            r.Name(data, text);
        } else {
            text = QString::fromLatin1(reply.mid(data, length).toHex());
        }
        result.append({name, text});
        pos = data + length;
    }
    return result;
}

QList<TDnsAnswer> DnsQuery(const QString& name, const TNameServer& server, int timeoutMs,
                           const TNetAbort& abort) {
    const QByteArray ascii = QUrl::toAce(name);
    if (ascii.isEmpty() || ascii.size() > 253)
        throw ENetError(QStringLiteral("nem kérdezhető le a név: \"%1\"").arg(name));
    const QByteArray domain = ascii.endsWith('.') ? ascii.chopped(1) : ascii;
    if (domain == "localhost" || domain.endsWith(".localhost"))
        return {{QString::fromLatin1(domain), QStringLiteral("127.0.0.1")}};
    const auto id = quint16(QRandomGenerator::global()->bounded(0x10000));
    QByteArray query;
    query.append(char(id >> 8)).append(char(id & 0xFF));
    query.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QByteArray& label : ascii.split('.')) {
        if (label.isEmpty())
            continue;
        if (label.size() > 63)
            throw ENetError(QStringLiteral("nem kérdezhető le a név: \"%1\"").arg(name));
        query.append(char(label.size())).append(label);
    }
    query.append("\x00\x00\x01\x00\x01", 5);

    sockaddr_storage to{};
    const socklen_t toLen = server.Address.ToSockAddr(server.Port, to);
    if (toLen == 0)
        throw ENetError(QStringLiteral("nincs megadva a névkiszolgáló címe"));
    TUniqueFd fd(::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        throw ENetError(ErrnoText(errno));
    // Connected, so only the server's replies arrive.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), toLen) != 0 ||
        ::send(fd.Get(), query.constData(), size_t(query.size()), 0) < 0)
        throw ENetError(ErrnoText(errno));
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const short ev = WaitFd(fd.Get(), POLLIN, Remaining(timer, timeoutMs), abort);
        if (ev == 0)
            throw ENetError(
                QStringLiteral("a névkiszolgáló (%1) nem válaszolt %2 másodpercen belül")
                    .arg(server.Address.ToString())
                    .arg(timeoutMs / 1000));
        QByteArray reply(kDnsMaxReply, Qt::Uninitialized);
        const ssize_t n = ::recv(fd.Get(), reply.data(), size_t(reply.size()), 0);
        if (n < 0)
            throw ENetError(ErrnoText(errno));
        reply.truncate(n);
        if (n >= 2 && quint16(quint8(reply[0]) << 8 | quint8(reply[1])) != id)
            continue; // a late reply to someone else's question
        return ParseDnsReply(reply, id);
    }
}

// ---- host names

bool IsDottedIPv4(const QString& address) {
    in_addr a{};
    return ::inet_pton(AF_INET, address.toLatin1().constData(), &a) == 1;
}

QString ResolveHostAddress(const QString& name, const TNetAbort& abort) {
    return PollLookup([name] { return AddressText(ResolveIPv4(name).sin_addr); }, abort);
}

QString ResolveHostName(const QString& address, const TNetAbort& abort) {
    return PollLookup(
        [address] {
            in_addr a{};
            if (::inet_pton(AF_INET, address.toLatin1().constData(), &a) != 1)
                throw ENetError(QStringLiteral("nem IPv4 cím: \"%1\"").arg(address));
            QString name = ReverseName(a);
            if (name.isEmpty())
                throw ENetError(
                    QStringLiteral("nincs név rendelve ehhez a címhez: %1").arg(address));
            return name;
        },
        abort);
}

// ---- TCP

TTcpPeer TcpConnect(const QString& host, quint16 port, int timeoutMs, const TNetAbort& abort) {
    sockaddr_in to = ResolveIPv4(host);
    to.sin_port = htons(port);
    TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        throw ENetError(ErrnoText(errno));
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        if (errno != EINPROGRESS)
            throw ENetError(ErrnoText(errno));
        if (WaitFd(fd.Get(), POLLOUT, timeoutMs, abort) == 0)
            throw ENetError(QStringLiteral("nem jött létre kapcsolat %1 másodpercen belül")
                                .arg(timeoutMs / 1000));
        int error = 0;
        socklen_t len = sizeof(error);
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0)
            throw ENetError(ErrnoText(error));
    }
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    if (::getpeername(fd.Get(), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        throw ENetError(ErrnoText(errno));
    ::shutdown(fd.Get(), SHUT_RDWR);
    return {AddressText(peer.sin_addr), ntohs(peer.sin_port)};
}

// ---- ICMP echo

namespace {

int OpenIcmpSocket(bool& raw) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = false;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    return fd;
}

} // namespace

bool CanSendIcmpEcho() {
    bool raw = false;
    const TUniqueFd fd(OpenIcmpSocket(raw));
    return fd.Get() >= 0;
}

bool CanTraceRoute() {
    const TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    return fd.Get() >= 0 && ::setsockopt(fd.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) == 0;
}

TPinger::TPinger() : FId(quint16(QRandomGenerator::global()->bounded(1, 0x10000))) {
    FFd.Reset(OpenIcmpSocket(FRaw));
    if (!FFd.Valid())
        throw ENetError(
            QStringLiteral("a folyamat nem küldhet ICMP üzenetet: %1").arg(ErrnoText(errno)));
}

TPingReply TPinger::Ping(const QString& host, int timeoutMs, const TNetAbort& abort) {
    const sockaddr_in to = ResolveIPv4(host);
    const quint16 seq = ++FSeq;
    std::vector<unsigned char> packet(8 + size_t(FPacketSize));
    packet[0] = ICMP_ECHO;
    packet[4] = quint8(FId >> 8);
    packet[5] = quint8(FId & 0xFF);
    packet[6] = quint8(seq >> 8);
    packet[7] = quint8(seq & 0xFF);
    for (size_t i = 8; i < packet.size(); ++i)
        packet[i] = quint8(i);
    const quint16 sum = Checksum(packet.data(), packet.size());
    packet[2] = quint8(sum >> 8);
    packet[3] = quint8(sum & 0xFF);
    QElapsedTimer timer;
    timer.start();
    if (::sendto(FFd.Get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof(to)) < 0)
        throw ENetError(ErrnoText(errno));
    for (;;) {
        if (WaitFd(FFd.Get(), POLLIN, Remaining(timer, timeoutMs), abort) == 0)
            throw ENetError(
                QStringLiteral("nem érkezett válasz %1 másodpercen belül").arg(timeoutMs / 1000));
        unsigned char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t n = ::recvfrom(FFd.Get(), buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0)
            throw ENetError(ErrnoText(errno));
        size_t offset = 0;
        if (FRaw) {
            if (n < 20)
                continue;
            offset = size_t(buffer[0] & 0x0F) * 4;
        }
        if (size_t(n) < offset + 8)
            continue;
        const unsigned char* icmp = buffer + offset;
        const auto replySeq = quint16(icmp[6] << 8 | icmp[7]);
        const auto replyId = quint16(icmp[4] << 8 | icmp[5]);
        // A raw socket also sees our own requests on loopback and every other
        // process's replies; the datagram socket's id is the kernel's.
        if (icmp[0] != ICMP_ECHOREPLY || replySeq != seq || (FRaw && replyId != FId))
            continue;
        return {AddressText(from.sin_addr), int(timer.elapsed())};
    }
}

// ---- trace route

void TraceRoute(const QString& host, int overallTimeoutMs, int hopTimeoutMs,
                const TTraceEvents& events, const TNetAbort& abort, int maxHops) {
    const sockaddr_in target = ResolveIPv4(host);
    TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (fd.Get() < 0 || ::setsockopt(fd.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) != 0)
        throw ENetError(ErrnoText(errno));
    constexpr quint16 kBasePort = 33434;
    QElapsedTimer overall;
    overall.start();
    for (int hop = 1; hop <= maxHops; ++hop) {
        if (overall.elapsed() >= overallTimeoutMs)
            throw ENetError(
                QStringLiteral("az útvonal felderítése nem fejeződött be %1 másodpercen "
                               "belül")
                    .arg(overallTimeoutMs / 1000));
        const int ttl = hop;
        ::setsockopt(fd.Get(), IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
        sockaddr_in to = target;
        const auto probePort = quint16(kBasePort + hop);
        to.sin_port = htons(probePort);
        const char probe[32] = {};
        QElapsedTimer timer;
        timer.start();
        if (::sendto(fd.Get(), probe, sizeof(probe), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)) < 0) {
            if (events.OnError)
                events.OnError(ErrnoText(errno));
            return;
        }
        const int wait = std::min(hopTimeoutMs, Remaining(overall, overallTimeoutMs));
        bool reached = false;
        bool answered = false;
        while (!answered) {
            const short ev = WaitFd(fd.Get(), POLLERR | POLLIN, Remaining(timer, wait), abort);
            if (ev == 0)
                break;
            if ((ev & POLLIN) != 0 && (ev & POLLERR) == 0) {
                char sink[512];
                ::recv(fd.Get(), sink, sizeof(sink), MSG_DONTWAIT); // nobody should answer
                continue;
            }
            char data[512];
            char control[512];
            sockaddr_in original{};
            iovec iov{data, sizeof(data)};
            msghdr msg{};
            msg.msg_name = &original;
            msg.msg_namelen = sizeof(original);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            if (::recvmsg(fd.Get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
                continue;
            const sock_extended_err* ee = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
                    ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            if (ee == nullptr || ntohs(original.sin_port) != probePort)
                continue; // a late answer to an earlier probe
            if (ee->ee_origin != SO_EE_ORIGIN_ICMP) {
                if (events.OnError)
                    events.OnError(ErrnoText(int(ee->ee_errno)));
                continue;
            }
            const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
            const int duration = int(timer.elapsed());
            answered = true;
            if (ee->ee_type == ICMP_DEST_UNREACH) {
                if (ee->ee_code == ICMP_PORT_UNREACH)
                    reached = true;
                else if (events.OnError)
                    events.OnError(QStringLiteral("%1 (%2)").arg(ErrnoText(int(ee->ee_errno)),
                                                                 AddressText(offender->sin_addr)));
            }
            if (events.OnHop)
                events.OnHop({hop, AddressText(offender->sin_addr), duration});
            const QString name = ReverseName(offender->sin_addr);
            if (!name.isEmpty() && events.OnHopResolved)
                events.OnHopResolved(hop, name);
            if (ee->ee_type == ICMP_DEST_UNREACH && !reached)
                return; // the way ends here
        }
        if (!answered && events.OnHop)
            events.OnHop({hop, QString(), -1});
        if (reached)
            return;
    }
}
