#pragma once

#include <QHostAddress>
#include <QUdpSocket>

// A name server on loopback that answers every A question with the given
// address (or with the given error code), served by the owner's event loop.
class TFakeDnsServer : public QObject {
public:
    explicit TFakeDnsServer(QHostAddress answer = QHostAddress(QStringLiteral("127.0.0.1")),
                            int rcode = 0)
        : FAnswer(answer), FRcode(rcode) {
        FSocket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(&FSocket, &QUdpSocket::readyRead, this, [this] { Serve(); });
    }
    quint16 Port() const { return FSocket.localPort(); }
    int Questions = 0;
    // When set, questions are read and never answered.
    bool Silent = false;

private:
    void Serve() {
        while (FSocket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray q(int(FSocket.pendingDatagramSize()), Qt::Uninitialized);
            q.truncate(FSocket.readDatagram(q.data(), q.size(), &from, &port));
            ++Questions;
            if (Silent || q.size() < 17)
                continue;
            QByteArray r = q;
            r[2] = char(0x81);
            r[3] = char(0x80 | FRcode);
            r[7] = char(FRcode == 0 ? 1 : 0); // one answer
            if (FRcode == 0) {
                const quint32 a = FAnswer.toIPv4Address();
                r.append("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
                r.append(char(a >> 24)).append(char(a >> 16)).append(char(a >> 8)).append(char(a));
            }
            FSocket.writeDatagram(r, from, port);
        }
    }
    QUdpSocket FSocket;
    QHostAddress FAnswer;
    int FRcode;
};
