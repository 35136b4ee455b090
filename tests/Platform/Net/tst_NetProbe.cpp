// ctest-label: unit
#include "Platform/Net/NetProbe.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

namespace {

// A reply to question id 0x1234 for "a.b" with the given answer section.
QByteArray Reply(const QByteArray& answers, int count, int rcode = 0) {
    QByteArray r("\x12\x34\x81", 3);
    r.append(char(0x80 | rcode));
    r.append("\x00\x01\x00", 3).append(char(count)).append("\x00\x00\x00\x00", 4);
    r.append("\x01"
             "a\x01"
             "b\x00\x00\x01\x00\x01",
             9);
    return r + answers;
}

const QByteArray kA("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x02", 16);
// a.b CNAME c.a.b (compressed), then c.a.b A 10.1.2.3
const QByteArray kCname("\xC0\x0C\x00\x05\x00\x01\x00\x00\x00\x3C\x00\x04\x01"
                        "c\xC0\x0C"
                        "\xC0\x21\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x0A\x01\x02\x03",
                        32);

} // namespace

class TestNetProbe : public QObject {
    Q_OBJECT
private slots:
    void dnsReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("error");
        QTest::newRow("one A record") << Reply(kA, 1) << QStringList({"a.b: 127.0.0.2"}) << "";
        QTest::newRow("compressed CNAME chain")
            << Reply(kCname, 2) << QStringList({"a.b: c.a.b", "c.a.b: 10.1.2.3"}) << "";
        QTest::newRow("no answers") << Reply({}, 0) << QStringList() << "";
        QTest::newRow("no such name") << Reply({}, 0, 3) << QStringList() << "a név nem létezik";
        QTest::newRow("answer cut short")
            << Reply(kA.left(14), 1) << QStringList() << "hibás DNS válasz érkezett";
        QTest::newRow("count larger than the answers")
            << Reply(kA, 2) << QStringList() << "hibás DNS válasz érkezett";
        QTest::newRow("name pointing at itself") << Reply(QByteArray("\xC0\x15\x00\x01", 4), 1)
                                                 << QStringList() << "hibás DNS válasz érkezett";
        QTest::newRow("header only")
            << QByteArray("\x12\x34\x81", 3) << QStringList() << "hibás DNS válasz érkezett";
    }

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

    void replyToAnotherQuestionIsRejected() {
        QVERIFY_THROWS_EXCEPTION(ENetError, ParseDnsReply(Reply(kA, 1), 0x4321));
    }

    void resolverAndRouteFiles() {
        QCOMPARE(
            ParseNameServers("# x\nnameserver 10.0.0.1\nsearch lan\nnameserver ::1\n"
                             "nameserver bogus\n  nameserver   10.0.0.2  \n"),
            QList<TIpAddress>({TIpAddress("10.0.0.1"), TIpAddress("::1"), TIpAddress("10.0.0.2")}));
        QCOMPARE(ParseLinkDnsServers("ADMIN_STATE=configured\nDNS=10.1.1.1 fe80::1 x\n"
                                     "NTP=10.1.1.9\nDNS=10.1.1.2\n"),
                 QStringList({"10.1.1.1", "fe80::1", "10.1.1.2"}));
        QVERIFY(ParseLinkDnsServers("LLMNR=yes\n").isEmpty());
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

    void dottedIPv4() {
        QVERIFY(IsDottedIPv4("127.0.0.1"));
        QVERIFY(!IsDottedIPv4("localhost"));
        QVERIFY(!IsDottedIPv4("::1"));
        QVERIFY(!IsDottedIPv4("127.0.0"));
    }

    void tcpConnectReportsThePeer() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress("127.0.0.1"), 0));
        TNetAbort abort;
        const TTcpPeer peer = TcpConnect("127.0.0.1", server.serverPort(), 10000, abort);
        QCOMPARE(peer.RemoteHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(peer.RemotePort, server.serverPort());
        const quint16 closed = server.serverPort();
        server.close();
        try {
            TcpConnect("127.0.0.1", closed, 10000, abort);
            QFAIL("connected to a closed port");
        } catch (const ENetError& e) {
            QCOMPARE(e.Message(), QStringLiteral("a távoli gép elutasította a kapcsolatot"));
        }
    }

    void abortEndsAWaitAtOnce() {
        // A name server that never answers: the abort ends the wait.
        QUdpSocket silent;
        QVERIFY(silent.bind(QHostAddress("127.0.0.1"), 0));
        TNetAbort abort;
        abort.Signal();
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(
            ENetAbort,
            DnsQuery("a.b", {TIpAddress("127.0.0.1"), silent.localPort()}, 10000, abort));
        QVERIFY(timer.elapsed() < 5000);
    }
};

QTEST_GUILESS_MAIN(TestNetProbe)
#include "tst_NetProbe.moc"
