// ctest-label: unit
#include "Platform/Net/NetProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <cstring>
#include <deque>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <thread>

namespace {

// A reply to question id 0x1234 for "a.b" with the given answer section.
QByteArray Reply(const QByteArray& answers, int count, int rcode = 0) {
    // The reply opens with the question id 0x1234 that dnsReplies hands to ParseDnsReply, so
    // replyToAnotherQuestionIsRejected can pass a different id against the very same bytes.
    QByteArray r("\x12\x34\x81", 3);
    // rcode is OR'ed into the fourth byte: the default 0 leaves it at 0x80, and the "no such name"
    // row's 3 makes it 0x83.
    r.append(char(0x80 | rcode));
    // The answer count is written as one byte from count, so only 0 to 255 fit; the explicit
    // lengths (3, 4) are needed because the literals hold zero bytes that a C-string append would
    // stop at.
    r.append("\x00\x01\x00", 3).append(char(count)).append("\x00\x00\x00\x00", 4);
    // The question section for "a.b", nine bytes with its zero bytes counted, which is why the
    // length is given.
    r.append("\x01"
             "a\x01"
             "b\x00\x00\x01\x00\x01",
             9);
    // The answers are appended as given, so kA.left(14) yields a reply whose record is cut short
    // and Reply({}, 0) a reply with only header and question.
    return r + answers;
}

const QByteArray kA("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x02", 16);
// a.b CNAME c.a.b (compressed), then c.a.b A 10.1.2.3
const QByteArray kCname("\xC0\x0C\x00\x05\x00\x01\x00\x00\x00\x3C\x00\x04\x01"
                        "c\xC0\x0C"
                        "\xC0\x21\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x0A\x01\x02\x03",
                        32);

// A getifaddrs list built from lines "link NAME INDEX FLAGS" and
// "addr LABEL ADDRESS [FLAGS]", FLAGS a comma-separated subset of up,
// running, loopback; "none NAME" is an entry without an address.
class TFakeIfAddrs {
public:
    // Each line is split on single spaces and its first word picks the kind; any other kind, such
    // as "none", gets only a name and keeps the null ifa_addr of the value-initialised entry.
    explicit TFakeIfAddrs(const QStringList& lines) {
        for (const QString& line : lines) {
            const QStringList w = line.split(QLatin1Char(' '));
            // A deque is used because emplace_back never moves earlier nodes, while ifa_name,
            // ifa_addr and ifa_next all point into the nodes themselves; a reallocating container
            // would leave them dangling.
            Node& node = FNodes.emplace_back();
            node.Name = w.value(1).toLocal8Bit();
            // ifa_name points into the node's own QByteArray, so the list stays readable for as
            // long as this object lives.
            node.Entry.ifa_name = node.Name.data();
            // w[0] exists for any line, since split always returns at least one piece, even for an
            // empty line.
            if (w[0] == QLatin1String("link")) {
                // The sockaddr_storage in the node is large enough to hold a sockaddr_ll.
                auto* link = reinterpret_cast<sockaddr_ll*>(&node.Address);
                link->sll_family = AF_PACKET;
                // A missing index word gives an empty string and so index 0.
                link->sll_ifindex = w.value(2).toInt();
                // A missing or empty flags word gives 0; "link ifb0 3 " has an empty fourth word
                // and so no flags.
                node.Entry.ifa_flags = Flags(w.value(3));
                node.Entry.ifa_addr = reinterpret_cast<sockaddr*>(&node.Address);
            } else if (w[0] == QLatin1String("addr")) {
                // The text goes through TIpAddress, so the entry carries whatever family and scope
                // it parses to; port 0, since only the address is read back.
                const TIpAddress address(w.value(2));
                address.ToSockAddr(0, node.Address);
                node.Entry.ifa_flags = Flags(w.value(3));
                node.Entry.ifa_addr = reinterpret_cast<sockaddr*>(&node.Address);
            }
        }
        // Entries are chained only after every node exists; i + 1 < size keeps an empty list from
        // wrapping the size_t, and the last entry keeps the null ifa_next of its value-initialised
        // Entry.
        for (size_t i = 0; i + 1 < FNodes.size(); ++i)
            FNodes[i].Entry.ifa_next = &FNodes[i + 1].Entry;
    }
    // An empty description hands InterfacesOf a null head, which the "empty list" row expects to
    // give no interfaces.
    const ifaddrs* List() const { return FNodes.empty() ? nullptr : &FNodes.front().Entry; }

private:
    // Unknown words add nothing and empty parts are skipped, so "up,running" gives IFF_UP |
    // IFF_RUNNING and "" gives 0.
    static unsigned Flags(const QString& text) {
        unsigned flags = 0;
        for (const QString& f : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            flags |= f == QLatin1String("up")         ? unsigned(IFF_UP)
                     : f == QLatin1String("running")  ? unsigned(IFF_RUNNING)
                     : f == QLatin1String("loopback") ? unsigned(IFF_LOOPBACK)
                                                      : 0U;
        return flags;
    }
    // One list entry together with the storage its name and address pointers refer to.
    struct Node {
        ifaddrs Entry{};
        QByteArray Name;
        sockaddr_storage Address{};
    };
    std::deque<Node> FNodes;
};

// "NAME#INDEX FLAGS: ADDRESS ...", flags as TFakeIfAddrs writes them.
QString Describe(const TNetInterface& iface) {
    // Flags are always listed in the order up, running, loopback, whatever order the input gave
    // them in, so the expected strings can be compared exactly.
    QStringList flags;
    if (iface.Up)
        flags << QStringLiteral("up");
    if (iface.Running)
        flags << QStringLiteral("running");
    if (iface.Loopback)
        flags << QStringLiteral("loopback");
    QStringList addresses;
    for (const TIpAddress& a : iface.Addresses)
        addresses << a.ToString();
    return QStringLiteral("%1#%2 %3:%4")
        .arg(iface.Name)
        .arg(iface.Index)
        .arg(flags.join(QLatin1Char(',')),
             addresses.isEmpty() ? QString() : QLatin1Char(' ') + addresses.join(QLatin1Char(' ')));
}

// The interfaces of a description "NAME FLAGS ADDRESS...", numbered in order.
QList<TNetInterface> Interfaces(const QStringList& lines) {
    // Indexes come from position, 1 upwards; the flags word is matched with contains, so
    // "up,loopback" sets both, "-" sets neither, and Running is never set.
    QList<TNetInterface> result;
    for (const QString& line : lines) {
        const QStringList w = line.split(QLatin1Char(' '));
        TNetInterface iface;
        iface.Name = w[0];
        iface.Index = int(result.size()) + 1;
        iface.Up = w.value(1).contains(QLatin1String("up"));
        iface.Loopback = w.value(1).contains(QLatin1String("loopback"));
        for (qsizetype i = 2; i < w.size(); ++i)
            iface.Addresses << TIpAddress(w[i]);
        result << iface;
    }
    return result;
}

// Run in a child process: the resolver reads LOCALDOMAIN once per process.
int PrintDomains() {
    // Our answer first, then Qt's, each ending in a newline, so the parent splits the output into
    // three pieces, the last one empty.
    std::printf("%s\n%s\n", LocalDomainName().toUtf8().constData(),
                QHostInfo::localDomainName().toUtf8().constData());
    return 0;
}

} // namespace

// Pure parsing is checked against fixed input; the socket, interface and resolver rows need the
// loopback interface of a real machine.
class TestNetProbe : public QObject {
    Q_OBJECT
private slots:
    // An empty error column means parsing must succeed with exactly the listed answers; otherwise
    // ParseDnsReply must throw ENetError with that exact message.
    void dnsReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("error");
        QTest::newRow("one A record") << Reply(kA, 1) << QStringList({"a.b: 127.0.0.2"}) << "";
        QTest::newRow("compressed CNAME chain")
            << Reply(kCname, 2) << QStringList({"a.b: c.a.b", "c.a.b: 10.1.2.3"}) << "";
        // These two rows differ only in rcode: zero answers alone is not an error, rcode 3 is.
        QTest::newRow("no answers") << Reply({}, 0) << QStringList() << "";
        QTest::newRow("no such name") << Reply({}, 0, 3) << QStringList() << "a név nem létezik";
        QTest::newRow("answer cut short")
            << Reply(kA.left(14), 1) << QStringList() << "hibás DNS válasz érkezett";
        QTest::newRow("count larger than the answers")
            << Reply(kA, 2) << QStringList() << "hibás DNS válasz érkezett";
        // The name in this record is meant to refer to itself; the parser must end with an error
        // rather than follow it forever.
        QTest::newRow("name pointing at itself") << Reply(QByteArray("\xC0\x15\x00\x01", 4), 1)
                                                 << QStringList() << "hibás DNS válasz érkezett";
        // Only three bytes, shorter than a full header.
        QTest::newRow("header only")
            << QByteArray("\x12\x34\x81", 3) << QStringList() << "hibás DNS válasz érkezett";
    }

    // If a parse that should fail returns, QVERIFY2 fails the row; if one that should succeed
    // throws, the message is compared with the empty expected error and fails.
    void dnsReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, answers);
        QFETCH(QString, error);
        try {
            QStringList got;
            for (const TDnsAnswer& a : ParseDnsReply(reply, 0x1234))
                got << a.Domain + QStringLiteral(": ") + a.Description;
            QVERIFY2(error.isEmpty(), "no error raised");
            QCOMPARE(got, answers);
        } catch (const ENetError& e) {
            QCOMPARE(e.Message(), error);
        }
    }

    // The same bytes as the "one A record" row, judged only by a different expected id.
    void replyToAnotherQuestionIsRejected() {
        QVERIFY_THROWS_EXCEPTION(ENetError, ParseDnsReply(Reply(kA, 1), 0x4321));
    }

    void resolverAndRouteFiles() {
        // Comment and search lines, and the "bogus" address, are dropped; whitespace around a
        // nameserver line is tolerated and IPv6 servers are kept in file order.
        QCOMPARE(
            ParseNameServers("# x\nnameserver 10.0.0.1\nsearch lan\nnameserver ::1\n"
                             "nameserver bogus\n  nameserver   10.0.0.2  \n"),
            QList<TIpAddress>({TIpAddress("10.0.0.1"), TIpAddress("::1"), TIpAddress("10.0.0.2")}));
        // Only DNS= lines count, all of them in order; "x" is dropped while "fe80::1" is kept,
        // returned as strings rather than addresses.
        QCOMPARE(ParseLinkDnsServers("ADMIN_STATE=configured\nDNS=10.1.1.1 fe80::1 x\n"
                                     "NTP=10.1.1.9\nDNS=10.1.1.2\n"),
                 QStringList({"10.1.1.1", "fe80::1", "10.1.1.2"}));
        QVERIFY(ParseLinkDnsServers("LLMNR=yes\n").isEmpty());
        // The header line is skipped, and a gateway field that is not hex ("zz") drops its row;
        // the field is read last byte first, which is how 010200C0 becomes 192.0.2.1.
        const auto gateways = ParseDefaultGateways(
            "Iface\tDestination\tGateway\tFlags\n"
            "eth0\t00000000\t010200C0\t0003\n"  // default through 192.0.2.1
            "eth0\t000200C0\t00000000\t0001\n"  // a local network: no gateway
            "wlan0\t00000000\t00000000\t0001\n" // default without the gateway flag
            "bad\t00000000\tzz\t0003\n");
        QCOMPARE(gateways.size(), 1);
        QCOMPARE(gateways[0].first, QStringLiteral("eth0"));
        QCOMPARE(gateways[0].second, QStringLiteral("192.0.2.1"));
    }

    // Address texts read and written as the rest of the desktop (Qt's own
    // address class among them) does.
    void addressTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printed"); // empty: not an address
        QTest::addColumn<int>("family");
        // Families go into an int column and are compared as ints.
        const int v4 = int(TIpAddress::TFamily::IPv4);
        const int v6 = int(TIpAddress::TFamily::IPv6);
        const int none = int(TIpAddress::TFamily::None);
        QTest::newRow("dotted") << "10.0.0.1"
                                << "10.0.0.1" << v4;
        QTest::newRow("white space around") << " 10.0.0.2 "
                                            << "10.0.0.2" << v4;
        QTest::newRow("short form") << "127.1"
                                    << "127.0.0.1" << v4;
        QTest::newRow("hex part") << "0x7f.0.0.1"
                                  << "127.0.0.1" << v4;
        QTest::newRow("octal part") << "010.0.0.1"
                                    << "8.0.0.1" << v4;
        // One number gives all 32 bits: 4294967295 is 2^32 - 1, so every byte is 255.
        QTest::newRow("one number") << "4294967295"
                                    << "255.255.255.255" << v4;
        QTest::newRow("part too large") << "1.2.3.256"
                                        << "" << none;
        QTest::newRow("trailing dot") << "1.2.3.4."
                                      << "" << none;
        QTest::newRow("trailing word") << "1.2.3.4 x"
                                       << "" << none;
        QTest::newRow("name") << "bogus"
                              << "" << none;
        QTest::newRow("empty") << ""
                               << "" << none;
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "::1" << v6;
        QTest::newRow("IPv6 upper case") << "2001:DB8::A"
                                         << "2001:db8::a" << v6;
        // The run of three zero groups is compressed rather than the run of two.
        QTest::newRow("IPv6 longest zero run") << "1:0:0:2:0:0:0:3"
                                               << "1:0:0:2::3" << v6;
        // Two runs of two zero groups: only the first is compressed.
        QTest::newRow("IPv6 first of equal runs") << "1:0:0:2:0:0:3:4"
                                                  << "1::2:0:0:3:4" << v6;
        // A single zero group is written out, not compressed.
        QTest::newRow("IPv6 single zero kept") << "1:0:2:3:4:5:6:7"
                                               << "1:0:2:3:4:5:6:7" << v6;
        QTest::newRow("IPv6 zeros at the end") << "0:0:0:0:0:1:0:0"
                                               << "::1:0:0" << v6;
        QTest::newRow("IPv4 mapped") << "::ffff:1.2.3.4"
                                     << "::ffff:1.2.3.4" << v6;
        QTest::newRow("IPv4 compatible") << "::1.2.3.4"
                                         << "::1.2.3.4" << v6;
        QTest::newRow("IPv4 compatible, small") << "::0.0.1.2"
                                                << "::102" << v6;
        QTest::newRow("IPv6 with scope") << "FE80::1%eth0"
                                         << "fe80::1%eth0" << v6;
        QTest::newRow("IPv6 empty scope") << "fe80::1%"
                                          << "fe80::1" << v6;
        QTest::newRow("IPv6 two gaps") << "1::2::3"
                                       << "" << none;
        QTest::newRow("IPv6 short mapped") << "::ffff:1.2.3"
                                           << "" << none;
        QTest::newRow("IPv6 mapped, leading zero") << "::ffff:01.2.3.4"
                                                   << "" << none;
    }
    // Each row is also run through QHostAddress, so both classes must agree on validity and on the
    // printed text.
    void addressTexts() {
        QFETCH(QString, text);
        QFETCH(QString, printed);
        QFETCH(int, family);
        const TIpAddress address(text);
        QCOMPARE(address.ToString(), printed);
        QCOMPARE(int(address.Family()), family);
        // IsNull holds exactly for the rows whose printed text is empty.
        QCOMPARE(address.IsNull(), printed.isEmpty());
        QHostAddress qt;
        QCOMPARE(qt.setAddress(text), !printed.isEmpty());
        QCOMPARE(qt.toString(), printed);
        // ToIPv4 must match Qt's quint32, so both give the address in the same byte order.
        if (address.IsIPv4())
            QCOMPARE(address.ToIPv4(), qt.toIPv4Address());
    }

    void addressThroughASocketAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("back");
        // The index of lo on this machine, as text, so a numeric scope must come back as the
        // interface's name.
        const QString lo = QStringLiteral("%1").arg(::if_nametoindex("lo"));
        QTest::newRow("IPv4") << "192.0.2.7"
                              << "192.0.2.7";
        QTest::newRow("IPv6") << "2001:db8::7"
                              << "2001:db8::7";
        QTest::newRow("IPv6 scoped by name") << "fe80::7%lo"
                                             << "fe80::7%lo";
        QTest::newRow("IPv6 scoped by number") << "fe80::7%" + lo << "fe80::7%lo";
    }
    void addressThroughASocketAddress() {
        QFETCH(QString, text);
        QFETCH(QString, back);
        sockaddr_storage storage{};
        const socklen_t length = TIpAddress(text).ToSockAddr(5353, storage);
        // The length must be the size of the struct for the family that was written.
        QCOMPARE(length, socklen_t(storage.ss_family == AF_INET ? sizeof(sockaddr_in)
                                                                : sizeof(sockaddr_in6)));
        // sin_port is read through sockaddr_in for both families; on Linux sin6_port sits at the
        // same offset.
        QCOMPARE(ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port), quint16(5353));
        QCOMPARE(TIpAddress::FromSockAddr(reinterpret_cast<sockaddr*>(&storage)).ToString(), back);
        // A null address writes nothing and reports length 0.
        QCOMPARE(TIpAddress().ToSockAddr(53, storage), socklen_t(0));
    }

    // Link entries give order and index, addr entries join by name, "eth0:1" counts as eth0, and
    // an address without a link entry becomes an interface with index 0 placed after the linked
    // ones.
    void interfacesOfTheSystemList_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("interfaces");
        QTest::newRow("links give the order, addresses follow")
            << QStringList({"link lo 1 up,running,loopback", "link eth0 2 up,running",
                            "addr lo 127.0.0.1 up,running,loopback", "addr eth0 192.0.2.5 up",
                            "addr lo ::1 up,running,loopback", "addr eth0 2001:db8::5 up"})
            << QStringList({"lo#1 up,running,loopback: 127.0.0.1 ::1",
                            "eth0#2 up,running: 192.0.2.5 2001:db8::5"});
        QTest::newRow("an alias's addresses are its interface's")
            << QStringList(
                   {"link eth0 4 up,running", "addr eth0 10.0.0.1 up", "addr eth0:1 10.0.0.2 up"})
            << QStringList({"eth0#4 up,running: 10.0.0.1 10.0.0.2"});
        QTest::newRow("down and addressless interfaces are kept")
            << QStringList({"link ifb0 3 ", "link wlan0 5 up", "addr wlan0 fe80::1%9 up"})
            << QStringList({"ifb0#3 :", "wlan0#5 up: fe80::1%9"});
        QTest::newRow("entries without an address are passed over")
            << QStringList({"none tun0", "link eth1 7 up", "none eth1"})
            << QStringList({"eth1#7 up:"});
        QTest::newRow("an address with no link entry")
            << QStringList({"link lo 1 up,loopback", "addr vpn9 10.8.0.1 up,running"})
            << QStringList({"lo#1 up,loopback:", "vpn9#0 up,running: 10.8.0.1"});
        QTest::newRow("empty list") << QStringList() << QStringList();
    }
    void interfacesOfTheSystemList() {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, interfaces);
        const TFakeIfAddrs list(entries);
        QStringList got;
        for (const TNetInterface& iface : InterfacesOf(list.List()))
            got << Describe(iface);
        QCOMPARE(got, interfaces);
    }

    // The machine's own interfaces as Qt's network module sees them.
    void systemInterfacesAsQtSeesThem() {
        // Whole lists are compared, order included, so names, indexes, all three flags and
        // addresses must match Qt's.
        const QList<TNetInterface> ours = SystemInterfaces();
        QStringList got;
        for (const TNetInterface& iface : ours)
            got << Describe(iface);
        QStringList qt;
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            TNetInterface seen;
            seen.Name = iface.name();
            seen.Index = iface.index();
            seen.Up = iface.flags().testFlag(QNetworkInterface::IsUp);
            seen.Running = iface.flags().testFlag(QNetworkInterface::IsRunning);
            seen.Loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
            for (const QNetworkAddressEntry& entry : iface.addressEntries())
                seen.Addresses << TIpAddress(entry.ip().toString());
            qt << Describe(seen);
        }
        QCOMPARE(got, qt);
        const auto lo = std::find_if(ours.begin(), ours.end(),
                                     [](const TNetInterface& i) { return i.Loopback; });
        QVERIFY(lo != ours.end());
        QVERIFY(lo->Up);
        QCOMPARE(lo->FirstIPv4().ToString(), QStringLiteral("127.0.0.1"));
    }

    // Interfaces are written as Interfaces reads them: "-" in the flags word means not up;
    // adapters are "name|first IPv4".
    void adaptersOfTheInterfaces_data() {
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QStringList>("adapters"); // name|IP address
        QTest::newRow("loopback included")
            << QStringList({"lo up,loopback 127.0.0.1 ::1", "eth0 up 192.0.2.5"})
            << QStringList({"lo|127.0.0.1", "eth0|192.0.2.5"});
        QTest::newRow("down interface skipped")
            << QStringList({"ifb0 - 10.1.1.1", "eth0 up 192.0.2.5"})
            << QStringList({"eth0|192.0.2.5"});
        // An up interface without IPv4 is still an adapter, with an empty address after the bar.
        QTest::newRow("no IPv4 address")
            << QStringList({"eth0 up fe80::1%eth0 2001:db8::5"}) << QStringList({"eth0|"});
        // The first IPv4 address in order is taken; IPv6 ones before it are skipped.
        QTest::newRow("IPv4 after IPv6")
            << QStringList({"eth0 up 2001:db8::5 192.0.2.9 192.0.2.10"})
            << QStringList({"eth0|192.0.2.9"});
        QTest::newRow("nothing up") << QStringList({"eth0 - 192.0.2.5"}) << QStringList();
    }
    void adaptersOfTheInterfaces() {
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, adapters);
        // Every file source names a file never created in the empty directory, so only the
        // Interfaces callback feeds NetAdapters.
        QTemporaryDir dir;
        TNetInfoSources sources;
        sources.ResolvConf = dir.filePath(QStringLiteral("none"));
        sources.ResolvedConf = dir.filePath(QStringLiteral("none"));
        sources.RouteTable = dir.filePath(QStringLiteral("none"));
        sources.LinkStateFolder = dir.filePath(QStringLiteral("none"));
        // interfaces is captured by reference and outlives the NetAdapters call.
        sources.Interfaces = [&interfaces] { return Interfaces(interfaces); };
        QStringList got;
        for (const TNetAdapter& a : NetAdapters(sources))
            got << a.Description + QLatin1Char('|') + a.IPAddress;
        QCOMPARE(got, adapters);
    }

    // The local domain as the resolver gives it, in a child process per row.
    void localDomain_data() {
        QTest::addColumn<QString>("localDomain"); // LOCALDOMAIN; empty: unset
        QTest::addColumn<QString>("domain");      // empty: whatever Qt says
        QTest::newRow("one domain") << "corp.example"
                                    << "corp.example";
        QTest::newRow("first of a search list") << "first.example second.example"
                                                << "first.example";
        // The ACE form in LOCALDOMAIN must come back in its Unicode form.
        QTest::newRow("IDNA name") << "xn--bcher-kva.hu"
                                   << "bücher.hu";
        QTest::newRow("the machine's") << ""
                                       << "";
    }
    void localDomain() {
        QFETCH(QString, localDomain);
        QFETCH(QString, domain);
        // LOCALDOMAIN is removed first so the outer environment cannot reach a row; it is set only
        // for a non-empty column.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LOCALDOMAIN"));
        if (!localDomain.isEmpty())
            env.insert(QStringLiteral("LOCALDOMAIN"), localDomain);
        child.setProcessEnvironment(env);
        // The child is this same binary; main sees --print-domains and prints before any test
        // runs.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-domains")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        // Two printed lines plus the empty piece after the final newline.
        QCOMPARE(lines.size(), 3);
        // Our answer must equal Qt's; the machine's row checks only that agreement, since its
        // domain is not known in advance.
        QCOMPARE(lines[0], lines[1]);
        if (!domain.isEmpty())
            QCOMPARE(lines[0], domain);
    }

    void dottedIPv4() {
        QVERIFY(IsDottedIPv4("127.0.0.1"));
        QVERIFY(!IsDottedIPv4("localhost"));
        QVERIFY(!IsDottedIPv4("::1"));
        QVERIFY(!IsDottedIPv4("127.0.0"));
    }

    void tcpConnectReportsThePeer() {
        QTcpServer server;
        // Port 0 lets the system pick a free port, which serverPort then reports.
        QVERIFY(server.listen(QHostAddress("127.0.0.1"), 0));
        TNetAbort abort;
        const TTcpPeer peer = TcpConnect("127.0.0.1", server.serverPort(), 10000, abort);
        QCOMPARE(peer.RemoteHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(peer.RemotePort, server.serverPort());
        // The port is kept so that, once the server is closed, the second connect is refused with
        // the exact ENetError message.
        const quint16 closed = server.serverPort();
        server.close();
        try {
            TcpConnect("127.0.0.1", closed, 10000, abort);
            QFAIL("connected to a closed port");
        } catch (const ENetError& e) {
            QCOMPARE(e.Message(), QStringLiteral("a távoli gép elutasította a kapcsolatot"));
        }
    }

    // A name server on each loopback address answers the question it gets.
    void dnsQueryOverEitherFamily_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }
    void dnsQueryOverEitherFamily() {
        QFETCH(QString, server);
        QUdpSocket socket;
        // Where the loopback address of this family cannot be bound, the row is skipped rather
        // than failed.
        if (!socket.bind(QHostAddress(server), 0))
            QSKIP("no such loopback address here");
        TNetAbort abort;
        QList<TDnsAnswer> answers;
        QString error;
        // The query runs on its own thread because this thread has to play the name server; join
        // comes before answers and error are read, since the thread writes them.
        std::jthread query([&] {
            try {
                answers = DnsQuery("a.b", {TIpAddress(server), socket.localPort()}, 30000, abort);
            } catch (const ENetError& e) {
                error = e.Message();
            }
        });
        QVERIFY(socket.waitForReadyRead(30000));
        QHostAddress from;
        quint16 port = 0;
        // The buffer is sized from the pending datagram and then cut to what readDatagram actually
        // returned.
        QByteArray question(int(socket.pendingDatagramSize()), Qt::Uninitialized);
        question.truncate(socket.readDatagram(question.data(), question.size(), &from, &port));
        QVERIFY(question.size() >= 2);
        QByteArray reply = Reply(kA, 1);
        // The question's first two bytes are copied into the reply, since a reply with another id
        // is rejected as in replyToAnotherQuestionIsRejected.
        reply[0] = question[0];
        reply[1] = question[1];
        socket.writeDatagram(reply, from, port);
        query.join();
        QCOMPARE(error, QString());
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].Domain + QStringLiteral(": ") + answers[0].Description,
                 QStringLiteral("a.b: 127.0.0.2"));
    }

    // Localhost names are the loopback address without a question to the
    // name server (which may not know them).
    void dnsQueryAnswersLocalhostItself_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("domain");
        QTest::newRow("localhost") << "localhost"
                                   << "localhost";
        QTest::newRow("any letter case, root dot") << "LocalHost."
                                                   << "localhost";
        QTest::newRow("below localhost") << "gw.localhost"
                                         << "gw.localhost";
    }
    void dnsQueryAnswersLocalhostItself() {
        QFETCH(QString, name);
        QFETCH(QString, domain);
        // A bound socket that never answers: the answer must come from DnsQuery itself, and
        // hasPendingDatagrams then shows that no question was sent.
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress("127.0.0.1"), 0));
        TNetAbort abort;
        const QList<TDnsAnswer> answers =
            DnsQuery(name, {TIpAddress("127.0.0.1"), server.localPort()}, 10000, abort);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].Domain + QStringLiteral(": ") + answers[0].Description,
                 domain + QStringLiteral(": 127.0.0.1"));
        QVERIFY(!server.hasPendingDatagrams());
        // Only names that end in localhost.
        QVERIFY_THROWS_EXCEPTION(ENetError, DnsQuery(QStringLiteral("localhost.example"),
                                                     {TIpAddress("127.0.0.1"), server.localPort()},
                                                     200, abort));
    }

    void abortEndsAWaitAtOnce() {
        // A name server that never answers: the abort ends the wait.
        QUdpSocket silent;
        QVERIFY(silent.bind(QHostAddress("127.0.0.1"), 0));
        TNetAbort abort;
        // The abort is signalled before the call, so DnsQuery must throw ENetAbort instead of
        // waiting out its 10000 limit; elapsed under 5000 ms shows it did not wait.
        abort.Signal();
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(
            ENetAbort,
            DnsQuery("a.b", {TIpAddress("127.0.0.1"), silent.localPort()}, 10000, abort));
        QVERIFY(timer.elapsed() < 5000);
    }
};

// main is written out so that the --print-domains child prints and exits before any
// QCoreApplication or test object exists.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-domains") == 0)
        return PrintDomains();
    QCoreApplication app(argc, argv);
    TestNetProbe test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_NetProbe.moc"
