/*
 * Routes one input buffer through the program's parsers and decoders, each entry point first
 * wrapping the bytes in the form its reader takes: a read-only in-memory buffer, a temporary file,
 * a fake debuggee's memory image, a JSON document or a command line. Guarded swallows only the
 * program's own Exception, so a crash, a sanitizer report or any other exception ends the run.
 * Settings and SelfUpdateCommandLine also check properties of what the reader produced and call
 * std::abort when one fails, so a broken property counts as a fault too. Readers exposes every
 * entry point by name through one static table.
 */
#include "FuzzTargets.h"

#include "Client/Common/DataSnap/DSClientProxy.h"
#include "Client/Common/Error/Ticket.h"
#include "Client/Common/SSH/SSHClientModule.h"
#include "Common/Config/Config.h"
#include "Common/DB/SqlHelper.h"
#include "Common/Debug/DebugExInfo.h"
#include "Common/Environments/Environments.h"
#include "Common/Installer/SelfUpdater.h"
#include "Common/Packages/Packages.h"
#include "Common/Repository/ObjXmlPersist.h"
#include "Common/Session/Sessions.h"
#include "Platform/DataSnap/DSProtocol.h"
#include "Platform/Debug/MapFile.h"
#include "Platform/Pipe/PipeFraming.h"
#include "Platform/Process/HandOver.h"
#include "Support/FakeProcessControl.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace FuzzTargets {

namespace {

// Runs a reader; its own refusals (every error of the program derives from
// Exception) are expected answers to bad input.
template <class F> void Guarded(F&& work) {
    // Only Exception is caught here; a std::exception or anything else thrown by the reader passes
    // through to the caller.
    try {
        work();
    } catch (const Exception&) {
    }
}

// Each call makes a fresh object of type T, so every load starts from an empty repository. The
// input is copied because QBuffer takes a pointer to a non-const QByteArray, even when it is
// opened read-only.
template <class T> void LoadInto(const QByteArray& data) {
    auto object = TItem::Create<T>();
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    Guarded([&] { TObjXmlPersist().LoadFromStream(*object, buffer); });
}

} // namespace

// The same bytes are read as three different object types, so one input reaches the XML reader
// through each type's own set of properties.
void RepositoryXml(const QByteArray& data) {
    LoadInto<TEnvironments>(data);
    LoadInto<TSessions>(data);
    LoadInto<TPackageManager>(data);
}

// CallStackLines is called outside Guarded and after any refusal, so a ticket that loaded only
// partly is still read back.
void Ticket(const QByteArray& data) {
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    TTicket ticket;
    Guarded([&] { ticket.LoadFromStream(buffer); });
    (void)ticket.CallStackLines().size();
}

// The input is split into length-prefixed messages. Example: the bytes 03 00 61 62 63 01 give the
// message "abc"; the lone trailing byte 01 is dropped, because a length needs two bytes.
void PipeMessages(const QByteArray& data) {
    // A small limit, so that overflowing collections are reached too.
    TPipeMessageCollector collector(256 * 1024);
    qsizetype at = 0;
    while (at + 2 <= data.size()) {
        // The low byte comes first: the bytes 10 01 give 0x0110, which is 272.
        const qsizetype length = uchar(data[at]) | (qsizetype(uchar(data[at + 1])) << 8);
        at += 2;
        const QByteArray message = data.mid(at, length);
        // The cursor moves by what mid actually returned. A length that runs past the end yields a
        // shorter last message, and the loop then ends instead of reading beyond the data.
        at += message.size();
        (void)PipeFraming::Classify(message);
        std::unique_ptr<QIODevice> delivered;
        // After an Overflow the collector is reset, so the messages that follow start a new
        // collection.
        const auto result = collector.Add(message, delivered);
        if (result == TPipeMessageCollector::TResult::Deliver && delivered)
            (void)delivered->readAll();
        else if (result == TPipeMessageCollector::TResult::Overflow)
            collector.Reset();
    }
}

// The map reader takes a file name, so the bytes are first written to a temporary file. A short
// write or a failed flush skips the input, since the file would not hold all of it. Lookups use
// fixed addresses, among them 0 and the largest 64-bit value.
void MapFile(const QByteArray& data) {
    QTemporaryFile file;
    if (!file.open() || file.write(data) != data.size() || !file.flush())
        return;
    Guarded([&] {
        const TMapFile map(file.fileName());
        for (const uint64_t address :
             {uint64_t(0), uint64_t(0x1000), uint64_t(0x401000), uint64_t(0x1139), ~uint64_t(0)}) {
            TMapLocation location;
            (void)map.Lookup(address, location);
        }
    });
}

// The two 8-byte addresses are read from the first 16 bytes, so a shorter input is skipped.
void DebugMemory(const QByteArray& data) {
    if (data.size() < 16)
        return;
    auto debuggee = std::make_shared<TFakeDebuggee>();
    // The whole input becomes the fake debuggee's memory at DebugMemoryBase, so the addresses in
    // its first 16 bytes can point back into the input itself.
    debuggee->SetMemory(DebugMemoryBase, data);
    TFakeProcessControl control(debuggee);
    TDebugProcessInfo process(QStringLiteral("/nonexistent/Tarvolin"), &control);
    TDebugThreadInfo thread(1, 1, 1, DebugMemoryBase, &control);
    TDebugExceptionRecord record;
    record.ExceptionCode = DebugApi::LANGUAGE_EXCEPTION;
    // The first two little-endian words name the object and its type.
    const auto word = [&data](int at) {
        // Byte at+7 is shifted in first and so ends up most significant. Example: the bytes 00 00
        // 01 00 00 00 00 00 give 0x10000.
        quint64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | quint8(data.at(at + i));
        return value;
    };
    const quint64 object = word(0);
    const quint64 typeInfo = word(8);
    // Three parameters are announced, but only slots 1 and 2 are set here: the object's address
    // and its type information's address.
    record.NumberParameters = 3;
    record.ExceptionInformation[1] = object;
    record.ExceptionInformation[2] = typeInfo;
    TDebugExInfo info;
    Guarded([&] { info.CollectErrorInfo(&process, &thread, record); });
}

// The same bytes are tried three ways: as a percent-encoded header array, as a Basic authorization
// value and as a JSON document. The answers are discarded.
void RemoteReply(const QByteArray& data) {
    QJsonArray values;
    (void)DSProtocol::DecodeHeaderArray(data, values);
    QString user;
    QString password;
    (void)DSProtocol::ParseBasicAuthorization(data, user, password);
    const QJsonDocument document = QJsonDocument::fromJson(data);
    // Input that is neither a JSON array nor an object gives QJsonDocument's empty object, so
    // ClientsFromJson is also called with {}.
    Guarded([&] {
        const auto clients = TServerInfoClient::ClientsFromJson(
            document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
        for (const auto& client : clients)
            (void)client->Id().size();
    });
    // Also runs when decoding the header array failed, with whatever values holds at that point.
    Guarded([&] { (void)TServerInfoClient::ClientsFromJson(values); });
}

void SessionIdentity(const QByteArray& data) {
    (void)TSSHClientModule::DecodeSessionId(data).size();
}

void PrepareSql(const QByteArray& data) {
    Guarded([&] { (void)TSqlHelper::PrepareSQL(QString::fromUtf8(data), TSqlNames{}); });
}

// As with MapFile, the settings reader needs a real file. The path helper is built even when
// LoadFromFile threw, so a half-loaded configuration is resolved as well.
void Settings(const QByteArray& data) {
    QTemporaryFile file;
    if (!file.open() || file.write(data) != data.size() || !file.flush())
        return;
    TConfig config;
    Guarded([&] { config.LoadFromFile(file.fileName()); });
    const TPathHelper paths(config);
    // Every path type from 0 to TypeCount - 1 is resolved, together with its display name.
    for (int type = 0; type < TPathHelper::TypeCount; ++type) {
        const QString path = paths.GetPath(TPathHelper::TPathType(type));
        // Every folder but the empty one ends with the delimiter.
        if (type != TPathHelper::piNone && !path.endsWith(QLatin1Char('/')))
            std::abort();
        (void)paths.GetPathDisplayName(TPathHelper::TPathType(type)).size();
    }
}

namespace {

// Hands nothing over: the updater's steps are only counted.
class TRecordingHandOver : public IHandOverSystem {
public:
    void WaitForProcess(pid_t) override { ++Calls; }
    void StartProcess(const QString&, const QStringList&) override { ++Calls; }
    void StartElevatedProcess(const QString&, const QStringList&) override { ++Calls; }
    void ReplaceFile(const QString&, const QString&) override { ++Calls; }
    void DeleteFile(const QString&) override { ++Calls; }
    bool IsElevated() const override { return false; }
    int Calls = 0;
};

} // namespace

// The text is split with the updater's own splitter, then queried for the update switch, the
// FileName value and the process id before the updater's start-up gate is run.
void SelfUpdateCommandLine(const QByteArray& data) {
    const QString text = QString::fromUtf8(data);
    const QStringList arguments = TSelfUpdateCommandLine::Split(text);
    const TSelfUpdateCommandLine commandLine(arguments);
    (void)commandLine.HasSwitch(TSelfUpdater::UpdateSwitch);
    (void)commandLine.Value(QStringLiteral("FileName")).size();
    Guarded([&] { (void)commandLine.ProcessId(); });

    // The context uses fixed folders and process id 4711. The recording system only counts calls,
    // so nothing is started, replaced or deleted.
    TRecordingHandOver system;
    TSelfUpdaterContext context;
    context.Arguments = arguments;
    context.ExecutablePath = QStringLiteral("/opt/Tarvolin/TarvolinStarter");
    context.InstallationFolder = QStringLiteral("/opt/Tarvolin/");
    context.TempFolder = QStringLiteral("/tmp/Tarvolin/");
    context.UserCopyFolder = QStringLiteral("/home/u/.local/share/Tarvolin/Downloaded Files/");
    context.ProcessId = 4711;
    context.System = &system;
    TSelfUpdater updater(context);
    Guarded([&] { (void)updater.CanRunApplication(); });

    // The executable's path handed to the next step: an absolute path
    // without blanks at its ends comes back as it was put on the line.
    if (text.startsWith(QLatin1Char('/')) && text == text.trimmed() && !text.contains(QChar(0))) {
        // Round trip: the text is put on a hand-over command line as the file name, and that line
        // is split again. The update switch must be present, FileName must equal the text, and the
        // process id must come back as 4711; otherwise the run aborts.
        const TSelfUpdateCommandLine handedOver(TSelfUpdateCommandLine::Split(
            updater.BuildCommandLine(TSelfUpdater::UpdateSwitch, text)));
        if (!handedOver.HasSwitch(TSelfUpdater::UpdateSwitch) ||
            handedOver.Value(QStringLiteral("FileName")) != text || handedOver.ProcessId() != 4711)
            std::abort();
    }
}

// The table is a function-local static, so the returned pointer stays valid for the whole run; the
// number of entries is passed out through count.
const TReader* Readers(int& count) {
    static const TReader readers[] = {
        {"repository", RepositoryXml},  {"ticket", Ticket},
        {"pipe", PipeMessages},         {"mapfile", MapFile},
        {"debugmemory", DebugMemory},   {"reply", RemoteReply},
        {"sessionid", SessionIdentity}, {"preparesql", PrepareSql},
        {"settings", Settings},         {"selfupdate", SelfUpdateCommandLine},
    };
    count = int(std::size(readers));
    return readers;
}

} // namespace FuzzTargets
