/*
 * Holds the DNS client and the host-name lookups. DnsQuery encodes one A question, sends it over a
 * connected UDP socket, and waits through WaitFd for a reply with the same id. It hands that reply
 * to ParseDnsReply, which walks the header, questions and answers with TDnsReader's bounds-checked
 * reads. The host-name lookups run blocking C library calls on a detached thread through
 * PollLookup, which checks every 100 ms whether the thread has finished; a signalled TNetAbort
 * ends the wait while the thread finishes alone.
 */
#include "Platform/Net/NetProbe.h"

#include "Platform/Net/NetProbeSupport.h"
#include "Platform/Runtime/UniqueFd.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace NetProbeSupport;

namespace {

// Runs a blocking lookup on a helper thread; the caller checks every 100 ms
// whether it is done or aborted. An abandoned lookup ends by itself.
QString PollLookup(std::function<QString()> lookup, const TNetAbort& abort) {
    struct TState {
        std::mutex Lock;
        bool Done = false;
        QString Result;
        QString Error;
    };
    // Shared ownership keeps the state alive for the thread after the caller has left through an
    // abort.
    auto state = std::make_shared<TState>();
    std::thread([state, lookup = std::move(lookup)] {
        QString result;
        QString error;
        // Any std::exception in the lookup becomes a message, which the caller raises again as
        // ENetError, so the original exception type does not cross threads.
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
        // Polls only the abort's eventfd: it raises ENetAbort once signalled, and otherwise acts
        // as a 100 ms sleep before the next check.
        if (WaitFd(abort.Fd(), 0, 100, abort) != 0)
            abort.Check();
    }
}

} // namespace

// ---- DNS

namespace {

// Size of the receive buffer; recv truncates a longer datagram to this size.
constexpr int kDnsMaxReply = 4096;

class TDnsReader {
public:
    // Keeps a reference, so the reader must not outlive the array it reads.
    explicit TDnsReader(const QByteArray& data) : FData(data) {}
    quint8 U8(int pos) const {
        Need(pos, 1);
        return quint8(FData[pos]);
    }
    quint16 U16(int pos) const { return quint16(U8(pos) << 8 | U8(pos + 1)); }
    // Every read passes this check, so a short or inconsistent reply raises ENetError instead of
    // reading past the data.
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
            // Both top bits set marks a pointer whose low 14 bits are an offset in the message.
            // The name ends just after the first pointer, so for a name at 12 made of the label
            // www followed by a pointer at 16, the answer is 18.
            if ((len & 0xC0) == 0xC0) {
                // More than 32 jumps is treated as a pointer loop.
                if (++jumps > 32)
                    throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
                if (end < 0)
                    end = pos + 2;
                pos = int(U16(pos) & 0x3FFF);
                continue;
            }
            // The other two top-bit patterns are rejected.
            if ((len & 0xC0) != 0)
                throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
            if (len == 0) {
                if (end < 0)
                    end = pos + 1;
                break;
            }
            Need(pos + 1, len);
            // Counts each label together with its length byte, which limits a name to 255 bytes.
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
    // The id must match, and the high bit of the flags byte must mark a response.
    if (r.U16(0) != id || (r.U8(2) & 0x80) == 0)
        throw ENetError(QStringLiteral("hibás DNS válasz érkezett"));
    // The low four bits of byte 3 are the reply code; any non-zero code is raised with its text.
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
        // Each record's fixed part is 10 bytes of type, class, TTL and data length, with the
        // length at offset 8.
        r.Need(pos, 10);
        const quint16 type = r.U16(pos);
        const int length = r.U16(pos + 8);
        const int data = pos + 10;
        r.Need(data, length);
        QString text;
        // A records of four bytes and AAAA records of sixteen become address text. CNAME, NS and
        // PTR data are names, which may point back into the message. Anything else is shown as
        // hex.
        if (type == 1 && length == 4) {
            in_addr a{};
            // Copied in network order, as inet_ntop expects.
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
        // Domain is the record's owner name, which need not be the name asked.
        result.append({name, text});
        pos = data + length;
    }
    return result;
}

QList<TDnsAnswer> DnsQuery(const QString& name, const TNameServer& server, int timeoutMs,
                           const TNetAbort& abort) {
    // toAce turns an international name into its ASCII form; an empty name or one over 253
    // characters is refused.
    const QByteArray ascii = QUrl::toAce(name);
    if (ascii.isEmpty() || ascii.size() > 253)
        throw ENetError(QStringLiteral("nem kérdezhető le a név: \"%1\"").arg(name));
    // A trailing dot is ignored when testing for localhost.
    const QByteArray domain = ascii.endsWith('.') ? ascii.chopped(1) : ascii;
    if (domain == "localhost" || domain.endsWith(".localhost"))
        return {{QString::fromLatin1(domain), QStringLiteral("127.0.0.1")}};
    // A random id from 0 to 0xFFFF lets late replies to other queries be told apart.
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
    // A zero length means the address could not be turned into a socket address.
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
        // Each wait gets what remains of the one budget.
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
        // The buffer is cut to the bytes received.
        reply.truncate(n);
        // A reply shorter than two bytes carries no id and goes to ParseDnsReply, which rejects
        // it.
        if (n >= 2 && quint16(quint8(reply[0]) << 8 | quint8(reply[1])) != id)
            continue; // a late reply to someone else's question
        return ParseDnsReply(reply, id);
    }
}

// ---- host names

bool IsDottedIPv4(const QString& address) {
    in_addr a{};
    // inet_pton accepts only the four-part dotted decimal form, so 1.2.3 or a host name gives
    // false.
    return ::inet_pton(AF_INET, address.toLatin1().constData(), &a) == 1;
}

QString ResolveHostAddress(const QString& name, const TNetAbort& abort) {
    // Resolves on the helper thread and turns the first IPv4 address into text.
    return PollLookup([name] { return AddressText(ResolveIPv4(name).sin_addr); }, abort);
}

QString ResolveHostName(const QString& address, const TNetAbort& abort) {
    return PollLookup(
        [address] {
            in_addr a{};
            // Errors raised here, on the helper thread, reach the caller as ENetError through
            // PollLookup.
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
