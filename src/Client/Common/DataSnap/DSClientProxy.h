#pragma once

// The proxies of the application server's methods: one class per server
// class, each turning one local call into one remote call.

#include "Client/Common/DataSnap/DocumentStreams.h"
#include "Common/Files/FileStreams.h"
#include "Common/Network/ServerClients.h"
#include "Common/Repository/DateTime.h"
#include "Platform/DataSnap/DSConnection.h"

#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>

class QIODevice;

class TClientBaseProxy : public QObject {
    Q_OBJECT
public:
    explicit TClientBaseProxy(QObject* owner = nullptr);
    ~TClientBaseProxy() override;

    TDSConnection* Connection() const { return FConnection; }
    // A different connection first releases what the server holds for the
    // old one; the same one changes nothing.
    void SetConnection(TDSConnection* connection);
    bool IsOpen() const { return FConnection != nullptr && FConnection->Connected(); }

    // Releases what the server holds for this connection ("DSAdmin.ClearResources").
    // A closed connection answers false without a call; network errors are
    // ignored, any other error is shown; never raises.
    bool ClearServerResources();

protected:
    // A prepared command of the method; the proxy must be bound.
    std::unique_ptr<TDSServerMethod> NewCommand(const QString& methodName);
    // Sends the stream as the parameter at AIndex: a progress stream is told
    // its size first; server resources are released afterwards.
    void UploadStream(TDSServerMethod& command, int index, QIODevice* source);
    // Runs a command that returns a stream (at streamIndex) and its size (at
    // sizeIndex), copying the stream into ADest in blocks of ABlockSize.
    void DownloadStream(TDSServerMethod& command, int streamIndex, int sizeIndex, QIODevice* dest,
                        qint64 blockSize);
    static QStringList SplitLines(const QString& text);

private:
    TDSConnection* FConnection = nullptr;
};

class TSessionInfoClient : public TClientBaseProxy {
    Q_OBJECT
public:
    using TClientBaseProxy::TClientBaseProxy;
    void InitializeClient2(const QString& sessionId);
    void SetApplication(const QString& application, const QString& version);
    void SetDocumentPath(const QString& userName, const QString& password, const QString& dbSchema);
    void InitializeClient(const QString& dbSchema);
};

class TServerInfoClient : public TClientBaseProxy {
    Q_OBJECT
public:
    using TClientBaseProxy::TClientBaseProxy;
    std::vector<std::unique_ptr<TClient>> GetClients();
    // The clients of a GetClients answer: none unless it is an array; an
    // element that is no client raises EConvertError.
    static std::vector<std::unique_ptr<TClient>> ClientsFromJson(const QJsonValue& value);
};

class TDocumentClient : public TClientBaseProxy {
    Q_OBJECT
public:
    using TClientBaseProxy::TClientBaseProxy;
    void DownLoadFile(const QString& path, const QString& fileName, IDocumentProgress* progress);
    void UpLoadFile(const QString& path, const QString& fileName, IDocumentProgress* progress);
    bool FileExists(const QString& fileName);
    bool CheckCreateFile(const QString& fileName);

protected:
    void DoUpLoadFile(const QString& fileName, qint64 fileSize, QIODevice* stream);

private:
    // One server call at a time: holds the proxy's lock for a scope (the main
    // thread keeps its user interface alive while waiting for it); when the
    // scope ends the server's resources of the call are released, then the lock.
    class TServerCallLock {
    public:
        explicit TServerCallLock(TDocumentClient& client);
        ~TServerCallLock();
        TServerCallLock(const TServerCallLock&) = delete;
        TServerCallLock& operator=(const TServerCallLock&) = delete;

    private:
        TDocumentClient& FClient;
    };
    std::mutex FLock;
};

class TPackagesClient : public TClientBaseProxy {
    Q_OBJECT
public:
    using TClientBaseProxy::TClientBaseProxy;
    void BeginUpdate();
    void EndUpdate();
    void Load();
    void Save();
    QString GetPackageNames();
    QString GetPackageVersion(const QString& name);
    void CreatePackage(const QString& name, const QString& version);
    void DeletePackage(const QString& name, const QString& version);
    QString GetPackageDescription(const QString& name, const QString& version);
    void SetPackageDescription(const QString& name, const QString& version,
                               const QString& description);
    void SetPackageVersion(const QString& name, const QString& oldVersion,
                           const QString& newVersion);
    TDateTime GetPackageDeployDate(const QString& name, const QString& version);
    void SetPackageDeployDate(const QString& name, const QString& version, TDateTime deployDate);
    TDateTime GetPackageUpdateDate(const QString& name, const QString& version);
    void SetPackageUpdateDate(const QString& name, const QString& version, TDateTime updateDate);
    QString GetFileNames(const QString& name, const QString& version);
    void CreateFile(const QString& name, const QString& version, const QString& fileName);
    void DeleteFile(const QString& name, const QString& version, const QString& fileName);
    QString GetFileFolderName(const QString& name, const QString& version, const QString& fileName);
    void SetFileFolderName(const QString& name, const QString& version, const QString& fileName,
                           const QString& folderName);
    QString GetFileMD5Hash(const QString& name, const QString& version, const QString& fileName);
    void SetFileMD5Hash(const QString& name, const QString& version, const QString& fileName,
                        const QString& md5Hash);
    QString GetFileDescription(const QString& name, const QString& version,
                               const QString& fileName);
    void SetFileDescription(const QString& name, const QString& version, const QString& fileName,
                            const QString& description);
    void Update(const QString& name, const QString& oldVersion, const QString& newVersion);
    void Install(const QString& name, const QString& version);
    void Remove(const QString& name, const QString& version);
    void UpLoadFile(const QString& name, const QString& version, const QString& fileName,
                    QIODevice* source);
    // Uploads a local file (others may read it meanwhile).
    void UpLoadFile(const QString& name, const QString& version, const QString& fileName,
                    const QString& path);
    void DownLoadFile(const QString& name, const QString& version, const QString& fileName,
                      QIODevice* dest);
    // Downloads into a local file, creating its folder; an existing file is replaced.
    void DownLoadFile(const QString& name, const QString& version, const QString& fileName,
                      const QString& path);

    // The streams of the local-file variants; without one the program's
    // progress streams are used.
    void SetFileStreams(TFileStreamFactory factory) { FFileStreams = std::move(factory); }

private:
    void Call3(const QString& method, const QString& a, const QString& b, const QString& c);
    QString Get(const QString& method, const QStringList& args);

    TFileStreamFactory FFileStreams;
};

class TErrorRiportClient : public TClientBaseProxy {
    Q_OBJECT
public:
    using TClientBaseProxy::TClientBaseProxy;
    // Sends the file's name without its folder and the stream's content.
    void UpLoadFile(const QString& fileName, QIODevice* source);
    void DownLoadFile(const QString& fileName, QIODevice* dest);
    void ListOfErrorRiports(QStringList& fileNames);
    void DeleteFile(const QString& fileName);
};
