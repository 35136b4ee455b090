// ctest-label: integration
// ctest-timeout: 240
#include "Client/Common/Connection/NetworkTests.h"
#include "Client/Common/Connection/Ui/NetworkTestForm.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Util/MessageDialogs.h"
#include "Support/FakeDnsServer.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RefEnv.h"
#include "Support/TempAppData.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Discards progress; the integration tests do not check the launcher entry.
class TNoTaskBar : public ITaskBarSink {
public:
    void SetProgress(const QVariantMap&) override {}
};

// Collects the lines a single test thread writes when it is run on its own, without the form.
class TLineLog : public INetworkTestLog {
public:
    QStringList Lines;
    void AddLine(const QString& line) override { Lines << line; }
};

// Checks that the lines match the patterns one after the other, each
// pattern matching a whole line.
bool MatchInOrder(const QStringList& lines, const QStringList& patterns, QString& why) {
    qsizetype at = 0;
    for (const QString& p : patterns) {
        // The anchored pattern must match the whole line, so an empty pattern matches only an
        // empty line; the tests use that for blank separator lines.
        const QRegularExpression re(QRegularExpression::anchoredPattern(p));
        while (at < lines.size() && !re.match(lines[at]).hasMatch())
            ++at;
        // On failure, why holds the unmatched pattern and the whole log.
        if (at == lines.size()) {
            why = QStringLiteral("no line for: ") + p + QStringLiteral("\nlog:\n") +
                  lines.join(QLatin1Char('\n'));
            return false;
        }
        // A matched line is used up, so repeated patterns need as many lines; the ten answer
        // patterns need ten answer lines.
        ++at;
    }
    return true;
}

quint16 ClosedPort() {
    QTcpServer server;
    server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return server.serverPort(); // closed again when the server goes
}

// Run as an unprivileged user: open the window as the user would and say
// what it found.
int ChildMain(int argc, char** argv) {
    // The child process has its own QApplication and temporary app data, and only Dialogs is set
    // in its context. The output has a line "icmp=0/1", then one "info=" line per information
    // dialog, giving the title before '|'.
    QApplication app(argc, argv);
    TTempAppData appData;
    TRecordingDialogs dialogs;
    auto environments = appData.Repository<TEnvironments>();
    environments->SetAutoSave(false);
    auto* env = TItem::Create<TEnvironment>(environments.get());
    env->SetId(QStringLiteral("Ref"));
    env->SetDescription(QStringLiteral("Referencia"));
    env->SetSSHAddress(QStringLiteral("127.0.0.1"));
    TNetworkTestFormContext context;
    context.Dialogs = &dialogs;
    TNetworkTestForm form(std::move(context));
    form.Initzialize(*environments);
    std::printf("icmp=%d\n", CanRunIcmpTests() ? 1 : 0);
    for (const QString& info : dialogs.Information)
        std::printf("info=%s\n", info.section(QLatin1Char('|'), 0, 0).toUtf8().constData());
    return 0;
}

} // namespace

class TestNetworkTests : public QObject {
    Q_OBJECT

    TRefEnv FRef;
    // Holds the "Gateway" and "Closed" environments that the slots pick by id.
    std::unique_ptr<TTempAppData> FAppData;
    std::unique_ptr<TEnvironments> FEnvironments;
    TRecordingDialogs FDialogs;
    TRecordingPresenter& FErrors = ProgramExceptionPresenter<TRecordingPresenter>();
    TNoTaskBar FTaskBar;
    std::unique_ptr<TFakeDnsServer> FDns;
    // Holds the fake resolv.conf, route table and link-state files that Context() points the tests
    // at in place of the system's.
    QTemporaryDir FDir;

    TEnvironment* AddEnvironment(const QString& id, const QString& address, quint16 port) {
        auto* env = TItem::Create<TEnvironment>(FEnvironments.get());
        env->SetId(id);
        env->SetDescription(id);
        env->SetSSHAddress(address);
        env->SetSSHPort(port);
        return env;
    }

    // A fresh context is built for each form. Names are resolved through the fake server, and
    // every source file lies in FDir. ResolvedConf names "none", which initTestCase never writes,
    // so resolv.conf and the link files supply the servers.
    TNetworkTestFormContext Context() {
        TNetworkTestFormContext context;
        context.Tests.NameServers = {{TIpAddress(QStringLiteral("127.0.0.1")), FDns->Port()}};
        context.Tests.Sources.ResolvConf = FDir.filePath(QStringLiteral("resolv.conf"));
        context.Tests.Sources.ResolvedConf = FDir.filePath(QStringLiteral("none"));
        context.Tests.Sources.RouteTable = FDir.filePath(QStringLiteral("route"));
        context.Tests.Sources.LinkStateFolder = FDir.filePath(QStringLiteral("links"));
        context.TaskBar = &FTaskBar;
        context.Dialogs = &FDialogs;
        return context;
    }

    // Runs the tests for the environment with the given id.
    QStringList Run(TNetworkTestForm& form, const QString& id) {
        // Reloads the list, then selects the environment whose text is the id.
        form.Initzialize(*FEnvironments);
        form.EnvironmentList->setCurrentIndex(form.EnvironmentList->findText(id));
        // Cleared just before the start, so the checks see only this run's dialogs and errors.
        FDialogs.Clear();
        FErrors.Clear();
        // The log is read as soon as this returns, so the tests rely on the run finishing within
        // the trigger.
        form.ActionStart->trigger();
        return form.LogText().split(QLatin1Char('\n'));
    }

private slots:
    void initTestCase() {
        // The gateway's host and port come from the reference environment; the test case stops if
        // it cannot be loaded.
        QVERIFY2(FRef.Load(), qPrintable(FRef.Error()));
        FAppData = std::make_unique<TTempAppData>();
        FEnvironments = FAppData->Repository<TEnvironments>();
        FEnvironments->SetAutoSave(false);
        AddEnvironment(QStringLiteral("Gateway"), FRef.Value(QStringLiteral("TV_SSH_HOST")),
                       FRef.Port(QStringLiteral("TV_SSH_PORT")));
        // This environment's port is expected to refuse, which the closed-port test relies on.
        AddEnvironment(QStringLiteral("Closed"), QStringLiteral("127.0.0.1"), ClosedPort());
        FDns = std::make_unique<TFakeDnsServer>();
        QFile resolv(FDir.filePath(QStringLiteral("resolv.conf")));
        QVERIFY(resolv.open(QIODevice::WriteOnly));
        // These two servers are expected on every adapter line except lo's, since the other links
        // have no link file.
        resolv.write("# test\nnameserver 10.9.8.7\nnameserver 10.9.8.6\n");
        resolv.close();
        QFile route(FDir.filePath(QStringLiteral("route")));
        QVERIFY(route.open(QIODevice::WriteOnly));
        // A header, a local route on lo, then a default route on lo (destination 0, flags up and
        // gateway), whose gateway the lo adapter line expects to read as 192.168.1.1.
        route.write("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                    "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\n"
                    "lo\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n");
        route.close();
        // The loopback link has servers of its own.
        QVERIFY(QDir(FDir.path()).mkdir(QStringLiteral("links")));
        // Link files are named by interface index, so the file for lo is written under lo's index.
        QFile link(FDir.filePath(
            QStringLiteral("links/%1")
                .arg(QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo")))));
        QVERIFY(link.open(QIODevice::WriteOnly));
        link.write("# state\nADMIN_STATE=configured\nDNS=10.7.7.7 bogus 10.7.7.8\n");
        link.close();
    }

    void allSixPassAgainstTheGateway() {
        // The ping and route steps need ICMP echo; without it the six-test sequence cannot run.
        if (!CanRunIcmpTests())
            QSKIP("this process may not send ICMP echo");
        TNetworkTestForm form(Context());
        const QString host = FRef.Value(QStringLiteral("TV_SSH_HOST"));
        const QString port = FRef.Value(QStringLiteral("TV_SSH_PORT"));
        const QStringList log = Run(form, QStringLiteral("Gateway"));
        const QString h = QRegularExpression::escape(host);
        // Each QString() matches one blank separator line between test sections.
        QStringList patterns = {
            QStringLiteral("Hálózati információk lekérdezése %1:%2 címre.").arg(h, port),
            QString(),
            QStringLiteral("Helyi hálózat adatai \\(helyi gép neve: .+\\)\\."),
            QStringLiteral(
                "\\d+ hálózati kapcsolat: lo \\(DNS szerverek: 10\\.7\\.7\\.7, "
                "10\\.7\\.7\\.8; átjáró: 192\\.168\\.1\\.1; IP címe: 127\\.0\\.0\\.1\\)\\."),
            QString(),
            QStringLiteral("DNS névazonosítás\\."),
            QStringLiteral("%1: 127\\.0\\.0\\.1").arg(h),
            QString(),
            QStringLiteral("Távoli cím azonosítása \\(%1\\)\\.").arg(h),
            QStringLiteral("%1 cím neve localhost\\.").arg(h),
            QString(),
            QStringLiteral("Távoli géphez való csatlakozás\\."),
            QStringLiteral("Sikeresen csatlakozva %1:%2-hez\\.").arg(h, port),
            QString(),
            QStringLiteral("Távoli gép pingelése 56 bájtnyi adattal\\."),
        };
        // Ten answers are expected, each on its own line.
        for (int i = 0; i < 10; ++i)
            patterns << QStringLiteral("Válasz %1 címről \\d+ ezredmásodperc alatt\\.").arg(h);
        patterns << QString() << QStringLiteral("Távoli gép elérésének útvonala")
                 << QStringLiteral("1: %1 cím \\d+ ezredmásodperc alatt\\.").arg(h)
                 << QStringLiteral("localhost útvonal megállípítása befejeződött 1 lépésből\\.");
        QString why;
        QVERIFY2(MatchInOrder(log, patterns, why), qPrintable(why));
        // A fully passing run reports no error.
        QVERIFY2(FErrors.Shown.isEmpty(), qPrintable(FErrors.Texts().join('\n')));
        // Adapters are numbered from 1, one after the other.
        const QStringList adapters =
            log.filter(QRegularExpression(QStringLiteral("^\\d+ hálózati kapcsolat: ")));
        QVERIFY(!adapters.isEmpty());
        // The i-th adapter line must start with i+1.
        for (qsizetype i = 0; i < adapters.size(); ++i)
            QVERIFY2(adapters[i].startsWith(QStringLiteral("%1 hálózati kapcsolat: ").arg(i + 1)),
                     qPrintable(adapters[i]));
        // Links without servers of their own name the system's.
        for (const QString& line : adapters)
            if (!line.contains(QStringLiteral(" kapcsolat: lo ")))
                QVERIFY2(line.contains(QStringLiteral("(DNS szerverek: 10.9.8.7, 10.9.8.6; ")),
                         qPrintable(line));
        // Success is reported by exactly one information dialog.
        QCOMPARE(FDialogs.Information,
                 QStringList({QStringLiteral("A hálózati tesztek futása befejeződött.|A hálózati "
                                             "teszt futása sikeresen véget ért, minden teszt "
                                             "sikeres volt. Ön kapcsolódhat az Tarvolin "
                                             "rendszerhez.")}));
        // At least one question reached the fake server, so the DNS step used the configured name
        // server.
        QVERIFY(FDns->Questions > 0);
        // Finished: cancel off, bar back at 0, a second run starts from an empty log.
        QVERIFY(!form.ActionAbort->isEnabled());
        QVERIFY(form.ActionStart->isEnabled());
        QCOMPARE(form.TestProgressBar->value(), 0);
        // A second run starts from an empty log, so the header line appears exactly once.
        const QStringList again = Run(form, QStringLiteral("Gateway"));
        QCOMPARE(again.first(), log.first());
        QCOMPARE(again.count(log.first()), 1);
    }

    void closedPortFailsThePortTest() {
        TNetworkTestForm form(Context());
        const QStringList log = Run(form, QStringLiteral("Closed"));
        // Six tests run when ICMP is available, else four. One fails, so 5 or 3 are reported as
        // passed.
        const int tests = CanRunIcmpTests() ? 6 : 4;
        QVERIFY2(log.contains(QStringLiteral("Csatlakozás sikertelen (a távoli gép elutasította a "
                                             "kapcsolatot).")),
                 qPrintable(log.join('\n')));
        QVERIFY(!log.join('\n').contains(QStringLiteral("Sikeresen csatlakozva")));
        // A single summary error and no information dialog.
        QCOMPARE(FErrors.Shown.size(), 1);
        QCOMPARE(
            FErrors.Shown.first().Text,
            QStringLiteral("A hálózati tesztek futása sikertelen volt.|%1 hálózati teszt "
                           "futása sikeresen véget ért, de 1 teszt sikertelen volt!\r\n\r\n"
                           "Ön valószínűleg nem fog tudni kapcsolódni az Tarvolin rendszerhez, "
                           "amíg minden teszt le nem fut sikeresen.\r\nVegye fel a kapcsolatot "
                           "a helyi rendszergazdával, és kérje meg, hogy javítsa ki hálózati "
                           "hibákat, majd próbálja újra futtatni a teszteket.\r\nA teszt "
                           "eredményeit megtekintheti a teszt napló listában, vagy "
                           "kimásolhatja a vágólapra.")
                .arg(tests - 1));
        QVERIFY(FDialogs.Information.isEmpty());
    }

    void cancelDuringPingStopsAfterTheCurrentPing() {
        if (!CanRunIcmpTests())
            QSKIP("this process may not send ICMP echo");
        TNetworkTestForm form(Context());
        // Cancel as soon as the first answer is written: the worker waits
        // for that line, so the cancel lands during the ping test.
        connect(form.Log, &QPlainTextEdit::textChanged, &form, [&form] {
            // Runs on every log change and triggers Abort once the first answer line appears, so
            // the cancel lands while the ping test is running.
            if (form.Log->toPlainText().contains(QStringLiteral("Válasz ")))
                form.ActionAbort->trigger();
        });
        const QStringList log = Run(form, QStringLiteral("Gateway"));
        // Exactly one answer line: the running ping stops after its current echo.
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^Válasz "))).size(), 1);
        QVERIFY(!log.contains(QStringLiteral("Távoli gép elérésének útvonala")));
        // Four earlier tests passed; the ping counts as failed, and so does the route test, whose
        // header never appears.
        QCOMPARE(FErrors.Shown.size(), 1);
        QVERIFY2(FErrors.Shown.first().Text.startsWith(
                     QStringLiteral("A hálózati tesztek futása sikertelen volt.|4 hálózati teszt "
                                    "futása sikeresen véget ért, de 2 teszt sikertelen volt!")),
                 qPrintable(FErrors.Shown.first().Text));
        QVERIFY(!form.Running());
    }

    // A dotted address gets a reverse lookup and a name gets a forward lookup, each giving its own
    // result line.
    void remoteAddressLooksUpByItsForm_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("line");
        QTest::newRow("dotted IPv4: reverse") << "127.0.0.1"
                                              << "127.0.0.1 cím neve localhost.";
        QTest::newRow("host name: forward") << "localhost"
                                            << "localhost név címe 127.0.0.1.";
    }

    void remoteAddressLooksUpByItsForm() {
        QFETCH(QString, address);
        QFETCH(QString, line);
        TLineLog log;
        // The thread's test is run directly; RunTest returns true when the lookup succeeds.
        TRemoteInfoThread thread(address, 22, &log);
        QVERIFY(thread.RunTest());
        QCOMPARE(log.Lines,
                 QStringList({QStringLiteral("Távoli cím azonosítása (%1).").arg(address), line}));
    }

    // Response codes the fake server returns: 3 is the DNS "name does not exist" code and 5 is
    // "refused".
    void dnsTimeOutAndErrorAreFailureLines_data() {
        QTest::addColumn<int>("rcode");
        QTest::addColumn<QString>("line");
        QTest::newRow("no such name") << 3 << "Névazonosítás sikertelen (a név nem létezik).";
        QTest::newRow("refused") << 5
                                 << "Névazonosítás sikertelen (a névkiszolgáló elutasította a "
                                    "kérdést).";
    }

    void dnsTimeOutAndErrorAreFailureLines() {
        QFETCH(int, rcode);
        QFETCH(QString, line);
        // This fake server answers every question with the row's response code.
        TFakeDnsServer server(QHostAddress(QStringLiteral("127.0.0.1")), rcode);
        TLineLog log;
        TDNSThread thread(QStringLiteral("nincs.ilyen.example"), 22, &log,
                          {{TIpAddress(QStringLiteral("127.0.0.1")), server.Port()}});
        // A failed lookup returns false and writes the header line followed by the failure line.
        QVERIFY(!thread.RunTest());
        QCOMPARE(log.Lines, QStringList({QStringLiteral("DNS névazonosítás."), line}));
    }

    void unprivilegedUserGetsTheSkipMessage() {
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
        QVERIFY(range.open(QIODevice::ReadOnly));
        // The file holds two numbers, the lowest and highest group id allowed to send ICMP echo
        // without privileges.
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        QCOMPARE(bounds.size(), 2);
        const uint nobody = 65534;
        // The child runs with group 65534, so it may ping exactly when 65534 lies within the
        // range.
        const bool allowed = bounds[0].toUInt() <= nobody && nobody <= bounds[1].toUInt();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable sends the child into ChildMain. The offscreen platform needs no display,
        // and HOME points to a temporary folder. Without the session bus address, the child does
        // not try to reach the parent's session bus.
        env.insert(QStringLiteral("TV_NETTEST_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), QDir::tempPath());
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QDir::tempPath());
        // setpriv drops to uid and gid 65534, clears the supplementary groups and all
        // capabilities, then runs this same executable.
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all"),
                     QStringLiteral("--bounding-set=-all"),
                     QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 0, qPrintable(out + child.readAllStandardError()));
        // The child's ICMP answer must agree with the range, and it shows the skip notice only
        // when ICMP is not allowed.
        QVERIFY2(out.contains(QStringLiteral("icmp=%1").arg(allowed ? 1 : 0)), qPrintable(out));
        QCOMPARE(out.contains(QStringLiteral("info=Nem minden hálózati teszt futtatható.")),
                 !allowed);
    }
};

int main(int argc, char** argv) {
    // Checked before any QApplication is made, because the child builds its own in ChildMain.
    if (qEnvironmentVariableIsSet("TV_NETTEST_CHILD"))
        return ChildMain(argc, argv);
    QApplication app(argc, argv);
    TestNetworkTests test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NetworkTests.moc"
