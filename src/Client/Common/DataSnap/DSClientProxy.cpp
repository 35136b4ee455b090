/*
 * Client-side proxies that call named server methods over a TDSConnection. TClientBaseProxy
 * prepares each command, fills its parameters by position and moves file data in both directions.
 * Uploads hand a device to the command; downloads feed the returned stream into TCopySink, which
 * writes it in fixed-size blocks. After each stream transfer and each locked document call,
 * DSAdmin.ClearResources is sent on the open connection. The per-service classes only choose the
 * method name and parameter positions. TServerInfoClient turns the returned client list from JSON
 * into objects, and TDocumentClient lets one server call run at a time through its lock.
 */
#include "Client/Common/DataSnap/DSClientProxy.h"

#include "Common/Error/CustomException.h"
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/Finally.h"
#include "Platform/Runtime/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

// Copies a returned stream into the target in blocks of a fixed size.
class TCopySink : public IDSStreamSink {
public:
    // blockSize must be above zero for WriteStream's loop to end.
    TCopySink(QIODevice* dest, int sizeIndex, qint64 blockSize, std::function<void(qint64)> onSize)
        : FDest(dest), FSizeIndex(sizeIndex), FBlockSize(blockSize), FOnSize(std::move(onSize)) {}

    void BeginStream(qint64 size, const QJsonArray& out) override {
        // The announced size comes from out[FSizeIndex], read as a number, when that index is
        // valid. With index -1 or past the end, the stream's own size is used.
        const qint64 announced = FSizeIndex >= 0 && FSizeIndex < out.size()
                                     ? qint64(out.at(FSizeIndex).toDouble())
                                     : size;
        // The size is reported before the first write, so the callback can prepare the target, for
        // example a measured stream's write size.
        if (FOnSize)
            FOnSize(announced);
        // The target is written from its start.
        if (!FDest->isSequential())
            FDest->seek(0);
    }
    // Data is gathered until whole blocks are available. With a block size of 16384 and 40000
    // bytes buffered, two blocks (32768 bytes) are written and 7232 bytes wait for the next call.
    void WriteStream(const char* data, qint64 size) override {
        FBuffer.append(data, size);
        qsizetype done = 0;
        while (FBuffer.size() - done >= FBlockSize) {
            Write(FBuffer.constData() + done, FBlockSize);
            done += FBlockSize;
        }
        // Written bytes are removed in one step after the loop instead of once per block.
        FBuffer.remove(0, done);
    }
    void EndStream() override {
        // The last, shorter block is written here; without EndStream it would never reach the
        // target.
        if (!FBuffer.isEmpty())
            Write(FBuffer.constData(), FBuffer.size());
        FBuffer.clear();
    }

private:
    void Write(const char* data, qint64 size) {
        // A short write raises EWriteError with the device's error text, which propagates out of
        // the sink.
        if (FDest->write(data, size) != size)
            throw EWriteError(QStringLiteral("Stream write error: %1").arg(FDest->errorString()));
    }

    QIODevice* FDest;
    int FSizeIndex;
    qint64 FBlockSize;
    std::function<void(qint64)> FOnSize;
    QByteArray FBuffer;
};

// Only TMeasuredFileStream devices get the size, for reading or writing as the flag says; any
// other device is left unchanged.
void TellMeasuredSize(QIODevice* device, qint64 size, bool reading) {
    if (auto* measured = qobject_cast<TMeasuredFileStream*>(device)) {
        if (reading)
            measured->InitializeRead(size);
        else
            measured->InitializeWrite(size);
    }
}

} // namespace

// ---- TClientBaseProxy

TClientBaseProxy::TClientBaseProxy(QObject* owner) : QObject(owner) {}

// Dropping the connection here sends the clear-resources call on the old connection if it is still
// open.
TClientBaseProxy::~TClientBaseProxy() {
    SetConnection(nullptr);
}

void TClientBaseProxy::SetConnection(TDSConnection* connection) {
    // Setting the same connection again does nothing; a change clears resources on the old one
    // first.
    if (connection == FConnection)
        return;
    ClearServerResources();
    FConnection = connection;
}

// Returns false when the connection is not open or the call fails, otherwise the server's boolean
// result. Socket errors and a graceful close are dropped quietly, while any other std::exception
// is shown to the user, so no std::exception leaves this method.
bool TClientBaseProxy::ClearServerResources() {
    if (!IsOpen())
        return false;
    try {
        TDSServerMethod command(*FConnection, QStringLiteral("DSAdmin.ClearResources"));
        command.Prepare();
        command.Execute();
        return command.GetBoolean(0);
    } catch (const EDSSocketError&) {
    } catch (const EDSConnClosedGracefully&) {
    } catch (const std::exception& e) {
        ShowException(e, QStringLiteral("Hiba történt"));
    }
    return false;
}

// Requires a connection. The command comes back prepared, so callers only set parameters and call
// Execute.
std::unique_ptr<TDSServerMethod> TClientBaseProxy::NewCommand(const QString& methodName) {
    TV_ASSERT(FConnection != nullptr);
    auto command = std::make_unique<TDSServerMethod>(*FConnection, methodName);
    command->Prepare();
    return command;
}

void TClientBaseProxy::UploadStream(TDSServerMethod& command, int index, QIODevice* source) {
    TV_ASSERT(source != nullptr);
    // The release runs after Execute returns or throws.
    const TFinally release([this] { ClearServerResources(); });
    // The size is read before sending. It goes to a measured stream as its read size and to the
    // command as the stream length.
    const qint64 size = source->size();
    TellMeasuredSize(source, size, true);
    command.SetStream(index, source, size);
    command.Execute();
}

void TClientBaseProxy::DownloadStream(TDSServerMethod& command, int streamIndex, int sizeIndex,
                                      QIODevice* dest, qint64 blockSize) {
    TV_ASSERT(dest != nullptr);
    const TFinally release([this] { ClearServerResources(); });
    // The sink lives on this stack frame, so Execute must finish all writes into it before the
    // function returns.
    TCopySink sink(dest, sizeIndex, blockSize,
                   [dest](qint64 size) { TellMeasuredSize(dest, size, false); });
    command.SetStreamSink(streamIndex, &sink);
    command.Execute();
}

// Windows line ends become plain newlines and a trailing empty line is dropped: a CRLF b CRLF
// gives the list a, b, and empty text gives an empty list.
QStringList TClientBaseProxy::SplitLines(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// ---- TSessionInfoClient

void TSessionInfoClient::InitializeClient2(const QString& sessionId) {
    // Parameters are set by position in the order the server method takes them, and Execute sends
    // the call.
    auto cmd = NewCommand(QStringLiteral("TSessionInfoServer.InitializeClient2"));
    cmd->SetText(0, sessionId);
    cmd->Execute();
}

void TSessionInfoClient::SetApplication(const QString& application, const QString& version) {
    auto cmd = NewCommand(QStringLiteral("TSessionInfoServer.SetApplication"));
    cmd->SetText(0, application);
    cmd->SetText(1, version);
    cmd->Execute();
}

void TSessionInfoClient::SetDocumentPath(const QString& userName, const QString& password,
                                         const QString& dbSchema) {
    auto cmd = NewCommand(QStringLiteral("TSessionInfoServer.SetDocumentPath"));
    cmd->SetText(0, userName);
    cmd->SetText(1, password);
    cmd->SetText(2, dbSchema);
    cmd->Execute();
}

void TSessionInfoClient::InitializeClient(const QString& dbSchema) {
    auto cmd = NewCommand(QStringLiteral("TSessionInfoServer.InitializeClient"));
    cmd->SetText(0, dbSchema);
    cmd->Execute();
}

// ---- TServerInfoClient

std::vector<std::unique_ptr<TClient>> TServerInfoClient::GetClients() {
    auto cmd = NewCommand(QStringLiteral("TServerInfoServer.GetClients"));
    cmd->Execute();
    // The client list comes back as JSON at position 0.
    return ClientsFromJson(cmd->GetJson(0));
}

std::vector<std::unique_ptr<TClient>> TServerInfoClient::ClientsFromJson(const QJsonValue& value) {
    std::vector<std::unique_ptr<TClient>> list;
    // Anything but a JSON array yields an empty list rather than an error.
    if (!value.isArray())
        return list;
    // A missing or null field gives an empty string; a non-string value throws.
    auto text = [](const QJsonObject& fields, const char* name) {
        const QJsonValue v = fields.value(QLatin1String(name));
        if (v.isUndefined() || v.isNull())
            return QString();
        if (!v.isString())
            throw EConvertError(QStringLiteral("The field %1 is not a text.").arg(name));
        return v.toString();
    };
    // A missing or null field gives 0. Numbers and numeric strings are accepted only if whole and
    // within low to high, so "8080" gives 8080, while 80.5, or 70000 for FPort, throws.
    auto integer = [](const QJsonObject& fields, const char* name, qint64 low, qint64 high) {
        const QJsonValue v = fields.value(QLatin1String(name));
        if (v.isUndefined() || v.isNull())
            return qint64(0);
        bool ok = v.isDouble();
        double d = v.toDouble();
        if (v.isString())
            d = v.toString().toDouble(&ok);
        if (!ok || d != std::floor(d) || d < double(low) || d > double(high))
            throw EConvertError(QStringLiteral("The field %1 is not a valid integer.").arg(name));
        return qint64(d);
    };
    for (const auto& element : value.toArray()) {
        const QJsonObject fields = element.toObject().value(QStringLiteral("fields")).toObject();
        // Each element must be an object with a non-empty fields object, and FId must be
        // non-empty. Any other shape aborts the whole list with EConvertError.
        if (!element.isObject() || fields.isEmpty())
            throw EConvertError(QStringLiteral("A client of the server's list has no fields."));
        const QString id = text(fields, "FId");
        if (id.isEmpty())
            throw EConvertError(QStringLiteral("A client of the server's list has no identity."));
        auto client = std::make_unique<TClient>(id);
        client->SetPort(quint16(integer(fields, "FPort", 0, 65535)));
        client->SetAddress(text(fields, "FAddress"));
        client->SetUserName(text(fields, "FUserName"));
        client->SetVersion(text(fields, "FVersion"));
        const QString started = text(fields, "FStarted");
        // FStarted is in effect required: a missing value becomes an empty string, which does not
        // parse and throws. The format has dots between the date parts and a colon before the
        // milliseconds.
        const QDateTime when =
            QDateTime::fromString(started, QStringLiteral("yyyy.MM.dd HH:mm:ss:zzz"));
        if (!when.isValid())
            throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(started));
        client->SetStarted(TDateTime::FromDateTime(when));
        client->SetApplication(text(fields, "FApplication"));
        // FLoginTries accepts the full 32-bit signed range, so the cast to qint32 keeps the value.
        client->SetLoginTries(qint32(integer(fields, "FLoginTries", INT32_MIN, INT32_MAX)));
        list.push_back(std::move(client));
    }
    return list;
}

// ---- TDocumentClient

TDocumentClient::TServerCallLock::TServerCallLock(TDocumentClient& client) : FClient(client) {
    // Off the main thread the call simply blocks until the lock is free.
    if (!IsMainThread()) {
        FClient.FLock.lock();
        return;
    }
    // The user interface keeps working (and a worker's hand-overs to the
    // main thread get served) during each 100 ms wait between tries.
    while (!FClient.FLock.try_lock()) {
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
}

TDocumentClient::TServerCallLock::~TServerCallLock() {
    // Server resources are cleared before unlocking, so this happens while the call still holds
    // the lock and no other locked call can start in between.
    FClient.ClearServerResources();
    FClient.FLock.unlock();
}

// The out array carries the size at position 1 and the file data as the stream at position 2. Data
// is written in 32768-byte blocks after dest.Begin gets the announced size.
void TDocumentClient::DownLoadFile(const QString& path, const QString& fileName,
                                   IDocumentProgress* progress) {
    TServerCallLock lock(*this);
    auto cmd = NewCommand(QStringLiteral("TDocumentServer.DownLoadFile"));
    cmd->SetText(0, fileName);
    TDocumentDownloadStream dest(path, progress);
    TCopySink sink(&dest, 1, 32768, [&dest](qint64 size) { dest.Begin(size); });
    cmd->SetStreamSink(2, &sink);
    cmd->Execute();
}

void TDocumentClient::UpLoadFile(const QString& path, const QString& fileName,
                                 IDocumentProgress* progress) {
    TServerCallLock lock(*this);
    TDocumentUploadStream source(path, progress);
    // Progress starts with the full file size, and the same size is sent as parameter 1 next to
    // the stream at 2.
    source.Begin(source.size());
    DoUpLoadFile(fileName, source.size(), &source);
}

// Takes no lock itself; UpLoadFile calls it while holding one.
void TDocumentClient::DoUpLoadFile(const QString& fileName, qint64 fileSize, QIODevice* stream) {
    auto cmd = NewCommand(QStringLiteral("TDocumentServer.UpLoadFile"));
    cmd->SetText(0, fileName);
    cmd->SetInt64(1, fileSize);
    cmd->SetStream(2, stream, fileSize);
    cmd->Execute();
}

bool TDocumentClient::FileExists(const QString& fileName) {
    TServerCallLock lock(*this);
    auto cmd = NewCommand(QStringLiteral("TDocumentServer.FileExists"));
    cmd->SetText(0, fileName);
    cmd->Execute();
    // The boolean answer sits at position 1, after the single input.
    return cmd->GetBoolean(1);
}

bool TDocumentClient::CheckCreateFile(const QString& fileName) {
    TServerCallLock lock(*this);
    auto cmd = NewCommand(QStringLiteral("TDocumentServer.CheckCreateFile"));
    cmd->SetText(0, fileName);
    cmd->Execute();
    return cmd->GetBoolean(1);
}

// ---- TPackagesClient

void TPackagesClient::Call3(const QString& method, const QString& a, const QString& b,
                            const QString& c) {
    // Fills two or three text parameters: c is sent only when the method has more than two.
    // Two-argument methods share this helper and pass an empty string.
    auto cmd = NewCommand(method);
    cmd->SetText(0, a);
    cmd->SetText(1, b);
    if (cmd->ParamCount() > 2)
        cmd->SetText(2, c);
    cmd->Execute();
}

// Inputs take positions 0 to n-1 and the text result is read at n. With two arguments the result
// is at position 2, with none at 0.
QString TPackagesClient::Get(const QString& method, const QStringList& args) {
    auto cmd = NewCommand(method);
    for (int i = 0; i < args.size(); ++i)
        cmd->SetText(i, args[i]);
    cmd->Execute();
    return cmd->GetText(int(args.size()));
}

void TPackagesClient::BeginUpdate() {
    // The command is a temporary that is destroyed right after Execute.
    NewCommand(QStringLiteral("TPackagesServer.BeginUpdate"))->Execute();
}

void TPackagesClient::EndUpdate() {
    NewCommand(QStringLiteral("TPackagesServer.EndUpdate"))->Execute();
}

void TPackagesClient::Load() {
    NewCommand(QStringLiteral("TPackagesServer.Load"))->Execute();
}

void TPackagesClient::Save() {
    NewCommand(QStringLiteral("TPackagesServer.Save"))->Execute();
}

QString TPackagesClient::GetPackageNames() {
    return Get(QStringLiteral("TPackagesServer.GetPackageNames"), {});
}

QString TPackagesClient::GetPackageVersion(const QString& name) {
    return Get(QStringLiteral("TPackagesServer.GetPackageVersion"), {name});
}

void TPackagesClient::CreatePackage(const QString& name, const QString& version) {
    Call3(QStringLiteral("TPackagesServer.CreatePackage"), name, version, QString());
}

void TPackagesClient::DeletePackage(const QString& name, const QString& version) {
    Call3(QStringLiteral("TPackagesServer.DeletePackage"), name, version, QString());
}

QString TPackagesClient::GetPackageDescription(const QString& name, const QString& version) {
    return Get(QStringLiteral("TPackagesServer.GetPackageDescription"), {name, version});
}

void TPackagesClient::SetPackageDescription(const QString& name, const QString& version,
                                            const QString& description) {
    Call3(QStringLiteral("TPackagesServer.SetPackageDescription"), name, version, description);
}

void TPackagesClient::SetPackageVersion(const QString& name, const QString& oldVersion,
                                        const QString& newVersion) {
    Call3(QStringLiteral("TPackagesServer.SetPackageVersion"), name, oldVersion, newVersion);
}

TDateTime TPackagesClient::GetPackageDeployDate(const QString& name, const QString& version) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.GetPackageDeployDate"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->Execute();
    // The date comes back at position 2, after name and version.
    return TDateTime(cmd->GetDateTime(2));
}

void TPackagesClient::SetPackageDeployDate(const QString& name, const QString& version,
                                           TDateTime deployDate) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.SetPackageDeployDate"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->SetDateTime(2, deployDate.Value());
    cmd->Execute();
}

TDateTime TPackagesClient::GetPackageUpdateDate(const QString& name, const QString& version) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.GetPackageUpdateDate"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->Execute();
    return TDateTime(cmd->GetDateTime(2));
}

void TPackagesClient::SetPackageUpdateDate(const QString& name, const QString& version,
                                           TDateTime updateDate) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.SetPackageUpdateDate"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->SetDateTime(2, updateDate.Value());
    cmd->Execute();
}

QString TPackagesClient::GetFileNames(const QString& name, const QString& version) {
    return Get(QStringLiteral("TPackagesServer.GetFileNames"), {name, version});
}

void TPackagesClient::CreateFile(const QString& name, const QString& version,
                                 const QString& fileName) {
    Call3(QStringLiteral("TPackagesServer.CreateFile"), name, version, fileName);
}

void TPackagesClient::DeleteFile(const QString& name, const QString& version,
                                 const QString& fileName) {
    Call3(QStringLiteral("TPackagesServer.DeleteFile"), name, version, fileName);
}

QString TPackagesClient::GetFileFolderName(const QString& name, const QString& version,
                                           const QString& fileName) {
    return Get(QStringLiteral("TPackagesServer.GetFileFolderName"), {name, version, fileName});
}

void TPackagesClient::SetFileFolderName(const QString& name, const QString& version,
                                        const QString& fileName, const QString& folderName) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.SetFileFolderName"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->SetText(2, fileName);
    cmd->SetText(3, folderName);
    cmd->Execute();
}

QString TPackagesClient::GetFileMD5Hash(const QString& name, const QString& version,
                                        const QString& fileName) {
    return Get(QStringLiteral("TPackagesServer.GetFileMD5Hash"), {name, version, fileName});
}

void TPackagesClient::SetFileMD5Hash(const QString& name, const QString& version,
                                     const QString& fileName, const QString& md5Hash) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.SetFileMD5Hash"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->SetText(2, fileName);
    cmd->SetText(3, md5Hash);
    cmd->Execute();
}

QString TPackagesClient::GetFileDescription(const QString& name, const QString& version,
                                            const QString& fileName) {
    return Get(QStringLiteral("TPackagesServer.GetFileDescription"), {name, version, fileName});
}

void TPackagesClient::SetFileDescription(const QString& name, const QString& version,
                                         const QString& fileName, const QString& description) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.SetFileDescription"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->SetText(2, fileName);
    cmd->SetText(3, description);
    cmd->Execute();
}

void TPackagesClient::Update(const QString& name, const QString& oldVersion,
                             const QString& newVersion) {
    Call3(QStringLiteral("TPackagesServer.Update"), name, oldVersion, newVersion);
}

void TPackagesClient::Install(const QString& name, const QString& version) {
    Call3(QStringLiteral("TPackagesServer.Install"), name, version, QString());
}

void TPackagesClient::Remove(const QString& name, const QString& version) {
    Call3(QStringLiteral("TPackagesServer.Remove"), name, version, QString());
}

void TPackagesClient::UpLoadFile(const QString& name, const QString& version,
                                 const QString& fileName, QIODevice* source) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.UpLoadFile"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->SetText(2, fileName);
    // The file data goes as parameter 3; UploadStream clears server resources afterwards, also on
    // failure.
    UploadStream(*cmd, 3, source);
}

void TPackagesClient::UpLoadFile(const QString& name, const QString& version,
                                 const QString& fileName, const QString& path) {
    // The stream is owned here and destroyed when this function returns, after the upload.
    std::unique_ptr<TMeasuredFileStream> source =
        CreateProgressFileStream(fsUpload, path, fmOpenRead | fmShareDenyWrite, FFileStreams);
    UpLoadFile(name, version, fileName, source.get());
}

void TPackagesClient::DownLoadFile(const QString& name, const QString& version,
                                   const QString& fileName, QIODevice* dest) {
    auto cmd = NewCommand(QStringLiteral("TPackagesServer.DownLoadFile"));
    cmd->SetText(0, name);
    cmd->SetText(1, version);
    cmd->SetText(2, fileName);
    // Data comes as stream 3 and the announced size as out value 4, written in 16384-byte blocks.
    DownloadStream(*cmd, 3, 4, dest, 16384);
}

void TPackagesClient::DownLoadFile(const QString& name, const QString& version,
                                   const QString& fileName, const QString& path) {
    TFileUtils::CreateDirectory(path);
    std::unique_ptr<TMeasuredFileStream> dest =
        CreateProgressFileStream(fsDownload, path, fmCreate, FFileStreams);
    DownLoadFile(name, version, fileName, dest.get());
}

// ---- TErrorRiportClient

void TErrorRiportClient::UpLoadFile(const QString& fileName, QIODevice* source) {
    // Control characters below code 32 and the characters " < > | are refused before any server
    // call. Slashes and colons pass, and only the name part of the path is sent, so dir/report.txt
    // is sent as report.txt.
    for (const QChar c : fileName) {
        if (c.unicode() < 32 || c == QLatin1Char('"') || c == QLatin1Char('<') ||
            c == QLatin1Char('>') || c == QLatin1Char('|'))
            throw EArgumentException(QStringLiteral("Invalid characters in path"));
    }
    auto cmd = NewCommand(QStringLiteral("TErrorRiportServer.UpLoadFile"));
    cmd->SetText(0, QFileInfo(fileName).fileName());
    UploadStream(*cmd, 1, source);
}

void TErrorRiportClient::DownLoadFile(const QString& fileName, QIODevice* dest) {
    auto cmd = NewCommand(QStringLiteral("TErrorRiportServer.DownLoadFile"));
    cmd->SetText(0, fileName);
    // Same layout as the package download, shifted down: stream at 1, size at 2, 16384-byte
    // blocks.
    DownloadStream(*cmd, 1, 2, dest, 16384);
}

void TErrorRiportClient::ListOfErrorRiports(QStringList& fileNames) {
    auto cmd = NewCommand(QStringLiteral("TErrorRiportServer.ListOfErrorRiports"));
    cmd->Execute();
    // The server returns one newline-separated text; SplitLines turns it into names, which replace
    // the caller's list.
    fileNames = SplitLines(cmd->GetText(0));
}

void TErrorRiportClient::DeleteFile(const QString& fileName) {
    auto cmd = NewCommand(QStringLiteral("TErrorRiportServer.DeleteFile"));
    cmd->SetText(0, fileName);
    cmd->Execute();
}
