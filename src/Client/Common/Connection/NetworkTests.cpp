/*
 * Runs each network test on a worker thread while the main thread waits in a local event loop. A
 * task builds its thread through CreateTestThread, and RunTest starts it and waits until it ends.
 * run calls the test's DoRunTest, which writes its lines through WriteLine; each line is handed to
 * the main thread, and the worker waits until it is added. An Exception becomes one failure line
 * built from ErrorTemplate. Any other exception is kept and shown on the main thread once the
 * worker has ended. Abort sets the terminated flag, which the test loops check, and signals
 * FAbort, which the probe calls are given.
 */
#include "Client/Common/Connection/NetworkTests.h"

#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Platform/Runtime/Finally.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/MainThread.h"

#include <QEventLoop>

namespace {

QString Fmt(const QString& format, const QVariantList& args) {
    return Format(format, args);
}

} // namespace

// ---- TNetworkTestThread

TNetworkTestThread::TNetworkTestThread(const QString& address, quint16 port, INetworkTestLog* lines)
    : FAddress(address), FPort(port), FLines(lines) {
    TV_ASSERT(!address.isEmpty());
    TV_ASSERT(port != 0);
    TV_ASSERT(lines != nullptr);
}

// Destroying a QThread that still runs ends the process, so a running test is aborted and joined
// first.
TNetworkTestThread::~TNetworkTestThread() {
    if (isRunning()) {
        Abort();
        wait();
    }
}

bool TNetworkTestThread::RunTest() {
    TV_ASSERT(IsMainThread());
    QEventLoop loop;
    // The connection is made before start so the quit cannot be missed; a thread that has already
    // finished needs no loop.
    connect(this, &QThread::finished, &loop, &QEventLoop::quit);
    start();
    if (!isFinished())
        loop.exec();
    // finished is emitted before the thread has fully ended, so wait makes sure FFatal and
    // FTerminated are final before they are read.
    wait();
    // Exceptions other than Exception are shown here, on the main thread; one with no
    // std::exception base gets a fixed generic message.
    if (FFatal) {
        try {
            std::rethrow_exception(FFatal);
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(Exception(QStringLiteral("Ismeretlen hiba történt a teszt során.")));
        }
        return false;
    }
    // A test passes only if it was neither aborted nor ended by an Exception.
    return !FTerminated;
}

void TNetworkTestThread::Abort() {
    // The flag is set before the signal, so a loop woken by FAbort already sees Terminated() as
    // true.
    FTerminated = true;
    FAbort.Signal();
}

void TNetworkTestThread::run() {
    // The outer catch also takes anything thrown while the failure line itself is being written.
    try {
        try {
            DoRunTest();
        } catch (const Exception& e) {
            FTerminated = true;
            WriteLine(Fmt(ErrorTemplate(), {e.Message()}));
        }
    } catch (...) {
        FTerminated = true;
        FFatal = std::current_exception();
    }
}

void TNetworkTestThread::WriteLine(const QString& line) {
    // line is captured by reference; this holds only because the call waits until the main thread
    // has added the line.
    INetworkTestLog* lines = FLines;
    RunOnMainThread([lines, &line] { lines->AddLine(line); });
}

// ---- TNetworkTestTask

TNetworkTestTask::TNetworkTestTask(const TEnvironment* environment, INetworkTestLog* lines,
                                   const TNetworkTestContext& context)
    : FEnvironment(environment), FLines(lines), FContext(context) {
    TV_ASSERT(environment != nullptr);
    TV_ASSERT(lines != nullptr);
}

void TNetworkTestTask::Execute() {
    // An empty line separates this test's output from the previous one.
    FLines->AddLine(QString());
    const std::unique_ptr<TNetworkTestThread> thread =
        CreateTestThread(FEnvironment->SSHAddress(), FEnvironment->SSHPort(), FLines);
    // forget is declared after thread, so FThread is cleared before the thread object is
    // destroyed, and Abort never reaches a dead thread.
    FThread = thread.get();
    const TFinally forget([this] { FThread = nullptr; });
    Successful = thread->RunTest();
}

void TNetworkTestTask::Abort() {
    // Outside Execute there is no thread, and Abort does nothing.
    if (FThread != nullptr)
        FThread->Abort();
}

// ---- IP information

TIPInfoThread::TIPInfoThread(const QString& address, quint16 port, INetworkTestLog* lines,
                             TNetInfoSources sources)
    : TNetworkTestThread(address, port, lines), FSources(std::move(sources)) {}

QString TIPInfoThread::ErrorTemplate() const {
    return QStringLiteral("Hiba a hálózati információk lekérésében (%s)");
}

void TIPInfoThread::DoRunTest() {
    WriteLine(Fmt(QStringLiteral("Helyi hálózat adatai (helyi gép neve: %s)."), {LocalHostName()}));
    const QList<TNetAdapter> adapters = NetAdapters(FSources);
    // An abort stops the listing between adapters; the numbering starts at 1, so adapter index 0
    // is logged as "1".
    for (qsizetype i = 0; i < adapters.size() && !Terminated(); ++i) {
        const TNetAdapter& a = adapters[i];
        WriteLine(Fmt(QStringLiteral("%d hálózati kapcsolat: %s (DNS szerverek: %s; átjáró: %s; IP "
                                     "címe: %s)."),
                      {int(i + 1), a.Description, a.DnsServers, a.Gateway, a.IPAddress}));
    }
}

// ---- DNS

TDNSThread::TDNSThread(const QString& address, quint16 port, INetworkTestLog* lines,
                       QList<TNameServer> servers)
    : TNetworkTestThread(address, port, lines), FServers(std::move(servers)) {}

QString TDNSThread::ErrorTemplate() const {
    return QStringLiteral("Névazonosítás sikertelen (%s).");
}

void TDNSThread::DoRunTest() {
    WriteLine(QStringLiteral("DNS névazonosítás."));
    if (FServers.isEmpty())
        throw ENetError(QStringLiteral("nincs beállított névkiszolgáló"));
    // Only the first name server in the list is asked.
    for (const TDnsAnswer& answer : DnsQuery(FAddress, FServers.first(), TimeoutMs, FAbort))
        WriteLine(Fmt(QStringLiteral("%s: %s"), {answer.Domain, answer.Description}));
}

// ---- remote address

QString TRemoteInfoThread::ErrorTemplate() const {
    return QStringLiteral("Hiba a névfeloldás során (%s).");
}

void TRemoteInfoThread::DoRunTest() {
    WriteLine(Fmt(QStringLiteral("Távoli cím azonosítása (%s)."), {FAddress}));
    // A dotted IPv4 address gets a reverse lookup for its name; a name gets a forward lookup for
    // its address.
    if (!IsDottedIPv4(FAddress)) {
        const QString address = ResolveHostAddress(FAddress, FAbort);
        WriteLine(Fmt(QStringLiteral("%s név címe %s."), {FAddress, address}));
    } else {
        const QString name = ResolveHostName(FAddress, FAbort);
        WriteLine(Fmt(QStringLiteral("%s cím neve %s."), {FAddress, name}));
    }
}

// ---- port

QString TPortAvaibleThread::ErrorTemplate() const {
    return QStringLiteral("Csatlakozás sikertelen (%s).");
}

void TPortAvaibleThread::DoRunTest() {
    WriteLine(QStringLiteral("Távoli géphez való csatlakozás."));
    const TTcpPeer peer = TcpConnect(FAddress, FPort, TimeoutMs, FAbort);
    WriteLine(Fmt(QStringLiteral("Sikeresen csatlakozva %s:%d-hez."),
                  {peer.RemoteHost, int(peer.RemotePort)}));
}

// ---- ping

QString TPingThread::ErrorTemplate() const {
    return QStringLiteral("Távoli gép nem érhető el (%s).");
}

void TPingThread::DoRunTest() {
    TPinger pinger;
    WriteLine(
        Fmt(QStringLiteral("Távoli gép pingelése %d bájtnyi adattal."), {pinger.PacketSize()}));
    // Up to Count (10) pings are sent, each given TimeoutMs; an abort stops the loop between
    // pings.
    for (int i = 0; i < Count && !Terminated(); ++i) {
        const TPingReply reply = pinger.Ping(FAddress, TimeoutMs, FAbort);
        WriteLine(Fmt(QStringLiteral("Válasz %s címről %d ezredmásodperc alatt."),
                      {reply.Responder, reply.TimeMs}));
    }
}

// ---- trace route

QString TTraceRouteThread::ErrorTemplate() const {
    return QStringLiteral("Útvonal hiba (%s).");
}

void TTraceRouteThread::DoRunTest() {
    WriteLine(QStringLiteral("Távoli gép elérésének útvonala"));
    TTraceEvents events;
    events.OnHop = [this](const TTraceHop& hop) {
        // Hops whose DurationMs is -1 are not logged.
        if (hop.DurationMs != -1)
            WriteLine(Fmt(QStringLiteral("%d: %s cím %d ezredmásodperc alatt."),
                          {hop.Hop, hop.Address, hop.DurationMs}));
    };
    events.OnHopResolved = [this](int hop, const QString& name) {
        WriteLine(
            Fmt(QStringLiteral("%s útvonal megállípítása befejeződött %d lépésből."), {name, hop}));
    };
    events.OnError = [this](const QString& description) {
        WriteLine(Fmt(QStringLiteral("Útvonal hiba (%s)."), {description}));
    };
    // The whole trace is given TimeoutMs (60 s) and each hop is given HopTimeoutMs (10 s).
    TraceRoute(FAddress, TimeoutMs, HopTimeoutMs, events, FAbort);
}

// ---- tasks

std::unique_ptr<TNetworkTestThread>
TIPInfoTask::CreateTestThread(const QString& address, quint16 port, INetworkTestLog* lines) {
    return std::make_unique<TIPInfoThread>(address, port, lines, FContext.Sources);
}

std::unique_ptr<TNetworkTestThread> TDNSTask::CreateTestThread(const QString& address, quint16 port,
                                                               INetworkTestLog* lines) {
    // Name servers set in the context take precedence; when none are set, the system's servers are
    // read from the same Sources.
    QList<TNameServer> servers = FContext.NameServers;
    if (servers.isEmpty())
        servers = SystemNameServers(FContext.Sources);
    return std::make_unique<TDNSThread>(address, port, lines, servers);
}

std::unique_ptr<TNetworkTestThread>
TRemoteInfoTask::CreateTestThread(const QString& address, quint16 port, INetworkTestLog* lines) {
    return std::make_unique<TRemoteInfoThread>(address, port, lines);
}

std::unique_ptr<TNetworkTestThread>
TPortAvaibleTask::CreateTestThread(const QString& address, quint16 port, INetworkTestLog* lines) {
    return std::make_unique<TPortAvaibleThread>(address, port, lines);
}

std::unique_ptr<TNetworkTestThread>
TPingTask::CreateTestThread(const QString& address, quint16 port, INetworkTestLog* lines) {
    return std::make_unique<TPingThread>(address, port, lines);
}

std::unique_ptr<TNetworkTestThread>
TTraceRouteTask::CreateTestThread(const QString& address, quint16 port, INetworkTestLog* lines) {
    return std::make_unique<TTraceRouteThread>(address, port, lines);
}

bool CanRunIcmpTests() {
    // Both checks must pass, because the ping and the trace route are offered together.
    return CanSendIcmpEcho() && CanTraceRoute();
}
