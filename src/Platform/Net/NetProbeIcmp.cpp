/*
 * Sends ICMP echo requests and traces routes with UDP probes. TPinger opens one socket in its
 * constructor, preferring an unprivileged ICMP datagram socket and falling back to a raw one, and
 * keeps an id and a running sequence number across pings. Each Ping builds a checksummed request,
 * sends it, and reads until a matching echo reply arrives or the time-out passes. TraceRoute sends
 * one UDP probe per hop with rising TTL, reads the ICMP answers from the socket's error queue, and
 * reports through the TTraceEvents callbacks. Both wait only through WaitFd, so a signalled
 * TNetAbort ends them.
 */
#include "Platform/Net/NetProbe.h"

#include "Platform/Net/NetProbeSupport.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>

using namespace NetProbeSupport;

// ---- ICMP echo

namespace {

// The Internet checksum: sums big-endian 16-bit words, pads an odd last byte with zero, folds the
// carries back, then inverts. For bytes 01 02 03 the sum is 0x0102 + 0x0300 = 0x0402 and the
// result is 0xFBFD; a sum of 0x1FFFE folds to 0xFFFF and gives 0.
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

// Sets raw to say which kind was opened. When both attempts fail it returns the negative fd, with
// errno left by the raw attempt.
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

// Answers by opening, and at once closing, a socket the same way TPinger does.
bool CanSendIcmpEcho() {
    bool raw = false;
    const TUniqueFd fd(OpenIcmpSocket(raw));
    return fd.Get() >= 0;
}

bool CanTraceRoute() {
    const TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // Needs both the UDP socket and the IP_RECVERR option that TraceRoute relies on.
    return fd.Get() >= 0 && ::setsockopt(fd.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) == 0;
}

// bounded excludes its upper end, so the id is 1 to 0xFFFF and never 0.
TPinger::TPinger() : FId(quint16(QRandomGenerator::global()->bounded(1, 0x10000))) {
    FFd.Reset(OpenIcmpSocket(FRaw));
    if (!FFd.Valid())
        throw ENetError(
            QStringLiteral("a folyamat nem küldhet ICMP üzenetet: %1").arg(ErrnoText(errno)));
}

TPingReply TPinger::Ping(const QString& host, int timeoutMs, const TNetAbort& abort) {
    const sockaddr_in to = ResolveIPv4(host);
    // The sequence wraps from 0xFFFF to 0, and only replies carrying this ping's number are
    // accepted.
    const quint16 seq = ++FSeq;
    // Holds 8 header bytes, then FPacketSize payload bytes, all zero to begin with, so the code
    // byte and the checksum field are 0 when the checksum is computed.
    std::vector<unsigned char> packet(8 + size_t(FPacketSize));
    packet[0] = ICMP_ECHO;
    packet[4] = quint8(FId >> 8);
    packet[5] = quint8(FId & 0xFF);
    packet[6] = quint8(seq >> 8);
    packet[7] = quint8(seq & 0xFF);
    // Payload byte i holds the low byte of i, so byte 8 holds 8.
    for (size_t i = 8; i < packet.size(); ++i)
        packet[i] = quint8(i);
    const quint16 sum = Checksum(packet.data(), packet.size());
    packet[2] = quint8(sum >> 8);
    packet[3] = quint8(sum & 0xFF);
    QElapsedTimer timer;
    // Timing starts before sendto, so TimeMs includes the send.
    timer.start();
    if (::sendto(FFd.Get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof(to)) < 0)
        throw ENetError(ErrnoText(errno));
    for (;;) {
        // Each wait gets what remains of the one budget, so skipped packets do not extend it.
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
            // A raw socket also delivers the IP header. Its low nibble is the header length in
            // 32-bit words, so 0x45 gives 20 bytes.
            offset = size_t(buffer[0] & 0x0F) * 4;
        }
        // A packet too short to hold an ICMP header is ignored, and the loop waits again.
        if (size_t(n) < offset + 8)
            continue;
        const unsigned char* icmp = buffer + offset;
        const auto replySeq = quint16(icmp[6] << 8 | icmp[7]);
        const auto replyId = quint16(icmp[4] << 8 | icmp[5]);
        // A raw socket also sees our own requests on loopback and every other
        // process's replies; the datagram socket's id is the kernel's.
        if (icmp[0] != ICMP_ECHOREPLY || replySeq != seq || (FRaw && replyId != FId))
            continue;
        // The responder is the reply's source address; the time is whole milliseconds since the
        // send.
        return {AddressText(from.sin_addr), int(timer.elapsed())};
    }
}

// ---- trace route

void TraceRoute(const QString& host, int overallTimeoutMs, int hopTimeoutMs,
                const TTraceEvents& events, const TNetAbort& abort, int maxHops) {
    // The target is resolved once, and every probe goes to that address.
    const sockaddr_in target = ResolveIPv4(host);
    TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (fd.Get() < 0 || ::setsockopt(fd.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) != 0)
        throw ENetError(ErrnoText(errno));
    // Each hop's probe goes to its own port, base plus hop (hop 3 uses 33437), so an error can be
    // matched to the probe that caused it.
    constexpr quint16 kBasePort = 33434;
    QElapsedTimer overall;
    overall.start();
    for (int hop = 1; hop <= maxHops; ++hop) {
        // Checked once per hop; within a hop, the wait computed below keeps to the budget.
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
            // A send failure is reported through OnError and ends the trace without raising.
            if (events.OnError)
                events.OnError(ErrnoText(errno));
            return;
        }
        // The hop's wait never runs past the overall budget.
        const int wait = std::min(hopTimeoutMs, Remaining(overall, overallTimeoutMs));
        bool reached = false;
        bool answered = false;
        while (!answered) {
            const short ev = WaitFd(fd.Get(), POLLERR | POLLIN, Remaining(timer, wait), abort);
            if (ev == 0)
                break;
            // An ordinary datagram carries no hop information, so it is drained and ignored.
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
            // msg_name receives the original destination of the failed probe, which is how the
            // port check below identifies the hop.
            if (::recvmsg(fd.Get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
                continue;
            const sock_extended_err* ee = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
                    ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            if (ee == nullptr || ntohs(original.sin_port) != probePort)
                continue; // a late answer to an earlier probe
            // Errors whose origin is not ICMP are reported, and the hop keeps waiting.
            if (ee->ee_origin != SO_EE_ORIGIN_ICMP) {
                if (events.OnError)
                    events.OnError(ErrnoText(int(ee->ee_errno)));
                continue;
            }
            const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
            const int duration = int(timer.elapsed());
            answered = true;
            // Port unreachable means the probe reached the target. Any other unreachable code is
            // reported with the router's address and ends the trace once this hop is shown. Time
            // exceeded and other types count only as the hop's answer.
            if (ee->ee_type == ICMP_DEST_UNREACH) {
                if (ee->ee_code == ICMP_PORT_UNREACH)
                    reached = true;
                else if (events.OnError)
                    events.OnError(QStringLiteral("%1 (%2)").arg(ErrnoText(int(ee->ee_errno)),
                                                                 AddressText(offender->sin_addr)));
            }
            if (events.OnHop)
                events.OnHop({hop, AddressText(offender->sin_addr), duration});
            // The reverse lookup blocks outside WaitFd, so the abort does not cut it short.
            const QString name = ReverseName(offender->sin_addr);
            if (!name.isEmpty() && events.OnHopResolved)
                events.OnHopResolved(hop, name);
            if (ee->ee_type == ICMP_DEST_UNREACH && !reached)
                return; // the way ends here
        }
        // A silent hop is reported with an empty address and -1, and the trace moves on to the
        // next TTL.
        if (!answered && events.OnHop)
            events.OnHop({hop, QString(), -1});
        if (reached)
            return;
    }
}
