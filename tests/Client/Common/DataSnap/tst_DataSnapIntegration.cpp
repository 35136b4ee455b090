// ctest-label: integration
// ctest-timeout: 400
#include "Client/Common/DataSnap/DataSnapClientModule.h"
#include "Client/Common/SSH/SSHClientModule.h"
#include "Common/Files/FileStreams.h"
#include "Common/Files/FileUtils.h"
#include "Common/Files/Ui/GUIFileStream.h"
#include "Common/Util/Ui/ProgressTasks.h"
#include "Support/RefEnv.h"

#include <httplib.h>

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// 50 MiB, matching the 50 blocks of 1 MiB that bigTransfers writes; divided by the 16384-byte
// chunk size this gives 3200 reads or writes expected per transfer.
constexpr qint64 BigSize = 50LL * 1024 * 1024;

} // namespace

// The application-server module and its proxies through the SSH tunnel
// against the reference application server.
class TestDataSnapIntegration : public QObject {
    Q_OBJECT

private:
    // Reference-environment values loaded in initTestCase; every address, port, login and the
    // server's data folder come from here.
    TRefEnv Env;
    // Shared environment for every connect in this class, with SSH tunnels switched on in
    // initTestCase.
    std::unique_ptr<TEnvironment> FEnv;
    // SSH session whose local tunnel port carries all application-server traffic, including the
    // raw admin requests; it is disconnected only after the module in cleanupTestCase.
    std::unique_ptr<TSSHClientModule> FSsh;
    // Module connected once in initTestCase and shared by most slots, so they depend on QtTest's
    // declaration order: catalogue creates version 1.10 of FPackage, later slots upload into it,
    // and cleanupCatalogue removes it.
    std::unique_ptr<TDataSnapClientModule> FDs;
    // Scratch folder for the local files of the transfers, removed together with the test object.
    QTemporaryDir FDir;
    // Package name with the process id in it, so two runs against the same server use separate
    // catalogue entries.
    QString FPackage;

    QString User() const { return Env.Value(QStringLiteral("TV_DEMO_USER")); }
    QString Password() const { return Env.Value(QStringLiteral("TV_DEMO_PASSWORD")); }

    // Builds a module whose address hook swaps only the port for the SSH tunnel's local port when
    // tunnels are on, leaving the address as the hook receives it. The lambda holds a raw pointer
    // to FSsh, so a module made here must not be used after FSsh is gone.
    std::unique_ptr<TDataSnapClientModule> NewModule() {
        auto ds = std::make_unique<TDataSnapClientModule>();
        TSSHClientModule* ssh = FSsh.get();
        ds->OnGetDataSnapAddress = [ssh](QString&, uint16_t& port) {
            if (ssh->UseSSHTunnels())
                port = ssh->DataSnapTunnelPort();
        };
        return ds;
    }

    // A raw request on the module's session (admin hooks of the reference server).
    int AdminPost(TDSConnection& conn, const char* path, const std::string& body) {
        // Goes to the local end of the SSH tunnel, the same route the modules use, not to the
        // server's own address.
        httplib::Client client("127.0.0.1", FSsh->DataSnapTunnelPort());
        httplib::Headers headers{
            {"Authorization", DSProtocol::BasicAuthorization(User(), Password()).toStdString()},
            {DSProtocol::SessionHeader, conn.SessionId().toStdString()}};
        auto res = client.Post(path, headers, body, "text/plain");
        return res ? res->status : -1;
    }

    // Returns the lowercase hex MD5 of the whole file, read through the device in chunks by
    // addData, or an empty string when the file cannot be opened.
    static QString FileMD5(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&f);
        return QString::fromLatin1(md5.result().toHex());
    }

private slots:
    // Order matters: the environment is filled first, SSH connects next because the module's
    // address hook reads the tunnel port, and only then does the module connect through the
    // connect task.
    void initTestCase() {
        QVERIFY2(Env.Load(), qPrintable(Env.Error()));
        // The application-server port is required up front so a missing setting fails here instead
        // of as a connect error later.
        QVERIFY(!Env.Value(QStringLiteral("TV_APPSERVER_PORT")).isEmpty());
        FEnv = TItem::Create<TEnvironment>();
        FEnv->SetSSHAddress(Env.Value(QStringLiteral("TV_SSH_HOST")));
        FEnv->SetSSHPort(Env.Port(QStringLiteral("TV_SSH_PORT")));
        FEnv->SetDBAddress(Env.Value(QStringLiteral("TV_DB_HOST")));
        FEnv->SetDBPort(Env.Port(QStringLiteral("TV_DB_PORT")));
        FEnv->SetDBSchema(Env.Value(QStringLiteral("TV_DB_SCHEMA")));
        FEnv->SetDataSnapAddress(Env.Value(QStringLiteral("TV_APPSERVER_HOST")));
        FEnv->SetDataSnapPort(Env.Port(QStringLiteral("TV_APPSERVER_PORT")));
        // With tunnels on, the hook installed by NewModule replaces the configured
        // application-server port with the tunnel port.
        FEnv->SetUseSSHTunnels(true);
        FSsh = std::make_unique<TSSHClientModule>();
        QVERIFY(FSsh->Connect(User(), Password(), FEnv.get()));
        FDs = NewModule();
        // Connecting through the task checks both the caption it shows and that Execute leaves the
        // module connected.
        TDataSnapConnectTask task(FDs.get(), User(), Password(), FEnv.get());
        QCOMPARE(task.Caption(), QStringLiteral("Csatlakozás az alkalmazás szerverre..."));
        task.Execute();
        QVERIFY(FDs->Connected());
        // The connection points at the local tunnel end, which proves the address hook was
        // applied.
        QCOMPARE(FDs->SrvConn().HostName, QStringLiteral("localhost"));
        QCOMPARE(FDs->SrvConn().Port, FSsh->DataSnapTunnelPort());
        QVERIFY(FDs->PackagesClient()->IsOpen());
        FPackage = QStringLiteral("Próba\\%1\\Csomag").arg(QCoreApplication::applicationPid());
    }

    // The module disconnects before SSH because its traffic runs through the tunnel; the null
    // checks cover an initTestCase that stopped partway.
    void cleanupTestCase() {
        if (FDs)
            FDs->Disconnect();
        if (FSsh)
            FSsh->Disconnect();
    }

    // Client initialisation, then the server's client list shows this login.
    void sessionAndClients() {
        TSessionInfoClient* session = FDs->SessionInfoClient();
        // The client is initialised with the SSH session id, after which the application name,
        // version and document path are registered for this login.
        session->InitializeClient2(FSsh->SessionId());
        session->SetApplication(QStringLiteral("Tarvolin - Indítópult"), QStringLiteral("1.0.0.1"));
        session->SetDocumentPath(User(), Password(), FEnv->DBSchema());
        FDs->LoadServerClients();
        TClients& clients = FDs->ServerClients();
        QVERIFY(clients.Count() >= 1);
        bool found = false;
        // Other clients may be logged in to the same server, so the loop checks only the entry
        // whose id equals this connection's session id.
        TClientsEnumerator e = clients.GetEnumerator();
        while (e.MoveNext()) {
            TClient* c = e.Current();
            if (c->Id() != FDs->SrvConn().SessionId())
                continue;
            found = true;
            QCOMPARE(c->UserName(), User());
            QCOMPARE(c->Application(), QStringLiteral("Tarvolin - Indítópult"));
            QCOMPARE(c->Version(), QStringLiteral("1.0.0.1"));
            QCOMPARE(c->Address(), QStringLiteral("127.0.0.1"));
            // The start time must lie within 10 minutes of now in either direction, which allows
            // for clock drift between the client and the server.
            QVERIFY(qAbs(c->Started().ToDateTime().secsTo(QDateTime::currentDateTime())) < 600);
        }
        QVERIFY(found);
    }

    void getClientsNotAnArray() {
        // The admin hook makes the server answer the client list with an object instead of an
        // array, and the scope guard puts the array shape back even when a check below fails.
        QCOMPARE(AdminPost(FDs->SrvConn(), "/datasnap/admin/clientsshape", "object"), 200);
        auto restore = qScopeGuard(
            [this] { AdminPost(FDs->SrvConn(), "/datasnap/admin/clientsshape", "array"); });
        // A client added locally before the load shows that LoadServerClients replaces the list: a
        // count of 0 means the stale entry was dropped and nothing was taken from the object
        // reply.
        FDs->ServerClients().NewClient();
        FDs->LoadServerClients();
        QCOMPARE(FDs->ServerClients().Count(), 0);
    }

    // The catalogue methods of the package synchronisation, in their order.
    void catalogue() {
        TPackagesClient* p = FDs->PackagesClient();
        p->Load();
        // An unknown package reports an empty version rather than raising.
        QCOMPARE(p->GetPackageVersion(FPackage), QString());
        p->BeginUpdate();
        p->CreatePackage(FPackage, QStringLiteral("1.9"));
        // Version 1.10 is created after 1.9 and is later reported as the current one, so versions
        // are not ordered as plain strings, where "1.9" would sort after "1.10".
        p->CreatePackage(FPackage, QStringLiteral("1.10"));
        p->SetPackageDescription(FPackage, QStringLiteral("1.10"), QStringLiteral("Leírás ő"));
        p->SetPackageDeployDate(FPackage, QStringLiteral("1.10"), TDateTime(45000.5));
        p->SetPackageUpdateDate(FPackage, QStringLiteral("1.10"), TDateTime(45001.25));
        p->CreateFile(FPackage, QStringLiteral("1.10"), QStringLiteral("a.dll"));
        p->CreateFile(FPackage, QStringLiteral("1.10"), QStringLiteral("b.txt"));
        p->SetFileFolderName(FPackage, QStringLiteral("1.10"), QStringLiteral("a.dll"),
                             QStringLiteral("bin\\x64"));
        p->SetFileMD5Hash(FPackage, QStringLiteral("1.10"), QStringLiteral("a.dll"),
                          QStringLiteral("ABCDEF"));
        p->SetFileDescription(FPackage, QStringLiteral("1.10"), QStringLiteral("a.dll"),
                              QStringLiteral("könyvtár"));
        p->EndUpdate();
        QCOMPARE(p->GetPackageVersion(FPackage), QStringLiteral("1.10"));
        QCOMPARE(p->GetPackageDescription(FPackage, QStringLiteral("1.10")),
                 QStringLiteral("Leírás ő"));
        QCOMPARE(p->GetPackageDeployDate(FPackage, QStringLiteral("1.10")), TDateTime(45000.5));
        QCOMPARE(p->GetPackageUpdateDate(FPackage, QStringLiteral("1.10")), TDateTime(45001.25));
        // File names come back as one string with CRLF after every name, the last one included,
        // e.g. two files give "a.dll\r\nb.txt\r\n".
        QCOMPARE(p->GetFileNames(FPackage, QStringLiteral("1.10")),
                 QStringLiteral("a.dll\r\nb.txt\r\n"));
        QCOMPARE(p->GetFileFolderName(FPackage, QStringLiteral("1.10"), QStringLiteral("a.dll")),
                 QStringLiteral("bin\\x64"));
        QCOMPARE(p->GetFileMD5Hash(FPackage, QStringLiteral("1.10"), QStringLiteral("a.dll")),
                 QStringLiteral("ABCDEF"));
        QCOMPARE(p->GetFileDescription(FPackage, QStringLiteral("1.10"), QStringLiteral("a.dll")),
                 QStringLiteral("könyvtár"));
        p->DeleteFile(FPackage, QStringLiteral("1.10"), QStringLiteral("b.txt"));
        QCOMPARE(p->GetFileNames(FPackage, QStringLiteral("1.10")), QStringLiteral("a.dll\r\n"));
        // Renaming 1.9 to 1.8 and deleting 1.8 leaves only 1.10, so the package is still listed
        // and later slots can keep using 1.10.
        p->SetPackageVersion(FPackage, QStringLiteral("1.9"), QStringLiteral("1.8"));
        p->DeletePackage(FPackage, QStringLiteral("1.8"));
        QVERIFY(p->GetPackageNames().contains(FPackage));
        // A server error arrives with the server's message.
        try {
            p->GetPackageDescription(FPackage, QStringLiteral("9.9"));
            QFAIL("no error");
        } catch (const EDSServerError& e) {
            QVERIFY(e.Message().contains(QStringLiteral("9.9 verziójú csomag")));
        }
        // A server error leaves the connection usable.
        QVERIFY(FDs->Connected());
    }

    // 50 MiB up and down through the tunnel with progress reported, the
    // server's resources released after each transfer.
    void bigTransfers() {
        // The source is 50 random 1 MiB blocks, each filled as 262144 32-bit words (block.size() /
        // 4), for BigSize bytes in total.
        const QString source = FDir.filePath(QStringLiteral("big.bin"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray block(1024 * 1024, Qt::Uninitialized);
            for (int i = 0; i < 50; ++i) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                                      block.size() / 4);
                f.write(block);
            }
        }
        const QString md5 = FileMD5(source);
        TPackagesClient* p = FDs->PackagesClient();
        {
            TMeasuredFileStream up(source, fmOpenRead | fmShareDenyWrite);
            int reads = 0;
            // Each read callback is counted; at least 3200 reads (BigSize / 16384) means the
            // upload takes the file in pieces averaging no more than 16 KiB.
            up.OnRead = [&reads](TMeasuredFileStream&, qint64) { ++reads; };
            p->UpLoadFile(FPackage, QStringLiteral("1.10"), QStringLiteral("big.bin"), &up);
            QCOMPARE(up.ReadProgress().TotalBytes(), BigSize);
            QCOMPARE(up.ReadProgress().BytesTransfered(), BigSize);
            QVERIFY(up.ReadProgress().IsFinished());
            QVERIFY(reads >= int(BigSize / 16384));
        }
        // No server resource may outlive a finished transfer.
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
        // The server's stored hash must equal the local lowercase hex digest of the same bytes.
        QCOMPARE(p->GetFileMD5Hash(FPackage, QStringLiteral("1.10"), QStringLiteral("big.bin")),
                 md5);
        const QString target = FDir.filePath(QStringLiteral("down.bin"));
        {
            TMeasuredFileStream down(target, fmCreate);
            QList<qint64> counts;
            // Every write size is recorded: exactly 3200 writes, the first of 16384 bytes, shows
            // the download is written in 16 KiB chunks.
            down.OnWrite = [&counts](TMeasuredFileStream&, qint64 n) { counts << n; };
            p->DownLoadFile(FPackage, QStringLiteral("1.10"), QStringLiteral("big.bin"), &down);
            QCOMPARE(down.WriteProgress().TotalBytes(), BigSize);
            QCOMPARE(down.WriteProgress().BytesTransfered(), BigSize);
            QVERIFY(down.WriteProgress().IsFinished());
            QCOMPARE(counts.size(), int(BigSize / 16384));
            QCOMPARE(counts.first(), qint64(16384));
        }
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
        QCOMPARE(FileMD5(target), md5);
        // The local-file variant makes the folder and replaces the file.
        const QString nested = FDir.filePath(QStringLiteral("a/b/c/big.bin"));
        // The path overload writes into a folder that does not exist yet.
        p->DownLoadFile(FPackage, QStringLiteral("1.10"), QStringLiteral("big.bin"), nested);
        QCOMPARE(FileMD5(nested), md5);
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
    }

    // With the window-showing streams installed the local-file variants show
    // their progress window during the transfer and remove it afterwards.
    void downloadWithProgressWindow() {
        // Installing the window-showing stream factory affects the shared packages client, so the
        // scope guard restores the default with an empty factory even when a check fails.
        FDs->PackagesClient()->SetFileStreams(CreateGUIFileStream);
        auto restore = qScopeGuard([this] { FDs->PackagesClient()->SetFileStreams({}); });
        int shown = 0;
        QString lastText;
        QTimer watch;
        // The watcher records every visible progress form and the label text it showed last.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<TProgressForm*>(w); form && form->isVisible()) {
                    ++shown;
                    lastText = form->Frame()->ProgressLabel->text();
                }
            }
        });
        // A zero interval fires on each pass of the event loop, so shown only grows if the
        // download lets the main thread process events while it runs.
        watch.start(0);
        const QString target = FDir.filePath(QStringLiteral("gui/big.bin"));
        FDs->PackagesClient()->DownLoadFile(FPackage, QStringLiteral("1.10"),
                                            QStringLiteral("big.bin"), target);
        watch.stop();
        QCOMPARE(QFileInfo(target).size(), BigSize);
        QVERIFY(shown > 0);
        QVERIFY(lastText.startsWith(QStringLiteral("A letöltés ")));
        // No progress form may remain among the top-level widgets, hidden or not, so the window is
        // destroyed after the transfer and not merely hidden.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(qobject_cast<TProgressForm*>(w) == nullptr);
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
    }

    void emptyDownload() {
        TPackagesClient* p = FDs->PackagesClient();
        const QString empty = FDir.filePath(QStringLiteral("empty.bin"));
        // The temporary QFile creates the zero-length file and closes it at the end of the
        // statement.
        QFile(empty).open(QIODevice::WriteOnly);
        p->UpLoadFile(FPackage, QStringLiteral("1.10"), QStringLiteral("empty.bin"), empty);
        const QString target = FDir.filePath(QStringLiteral("got-empty.bin"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The target holds old content before the download, so a size of 0 afterwards shows
            // the file is truncated even when no bytes arrive.
            old.write("régi tartalom");
        }
        p->DownLoadFile(FPackage, QStringLiteral("1.10"), QStringLiteral("empty.bin"), target);
        QCOMPARE(QFileInfo(target).size(), qint64(0));
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
    }

    // A failed transfer still releases the server's resources.
    void failedDownloadReleases() {
        TPackagesClient* p = FDs->PackagesClient();
        // An in-memory destination suffices because the download is expected to fail before
        // anything is written.
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(
            EDSServerError,
            p->DownLoadFile(FPackage, QStringLiteral("1.10"), QStringLiteral("nincs.bin"), &dest));
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
        QVERIFY(FDs->Connected());
    }

    void clearServerResources() {
        // Raw server methods are used so the test controls exactly which calls leave resources on
        // the server.
        TDSServerMethod cmd(FDs->SrvConn(), QStringLiteral("TPackagesServer.DownLoadFile"));
        cmd.Prepare();
        cmd.SetText(0, FPackage);
        cmd.SetText(1, QStringLiteral("1.10"));
        cmd.SetText(2, QStringLiteral("a.dll"));
        // a.dll exists in the catalogue from the catalogue slot but has no content yet, so the
        // download is refused.
        QVERIFY_THROWS_EXCEPTION(EDSServerError, cmd.Execute()); // no content yet
        QByteArray content("dll");
        QBuffer source(&content);
        source.open(QIODevice::ReadOnly);
        TDSServerMethod up(FDs->SrvConn(), QStringLiteral("TPackagesServer.UpLoadFile"));
        up.Prepare();
        up.SetText(0, FPackage);
        up.SetText(1, QStringLiteral("1.10"));
        up.SetText(2, QStringLiteral("a.dll"));
        up.SetStream(3, &source, content.size());
        up.Execute();
        // The download returns the stream at parameter 3 and its length at parameter 4, here the 3
        // bytes of "dll".
        cmd.Execute();
        QCOMPARE(cmd.GetStreamBytes(3), content);
        QCOMPARE(cmd.GetInt64(4), qint64(3));
        // Both raw executions keep their server resources, so two are counted until
        // ClearServerResources releases them all.
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 2);
        QVERIFY(FDs->ServerInfoClient()->ClearServerResources());
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
        // Re-binding the same connection releases nothing.
        up.Execute();
        FDs->PackagesClient()->SetConnection(&FDs->SrvConn());
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 1);
        FDs->PackagesClient()->ClearServerResources();
    }

    // Tickets go by their name alone.
    void ticketUpload() {
        // The file is uploaded from a nested local folder, but the server keeps only its file
        // name.
        const QString folder = FDir.filePath(QStringLiteral("Errors"));
        QDir().mkpath(folder);
        const QString name =
            QStringLiteral("tarvolin_hiba_%1_000.xml").arg(QCoreApplication::applicationPid());
        const QString path = folder + QLatin1Char('/') + name;
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><TarvolinError/>");
        }
        TErrorRiportClient* tickets = FDs->ErrorRiportClient();
        {
            TMeasuredFileStream stream(path, fmOpenRead | fmShareDenyWrite);
            tickets->UpLoadFile(path, &stream);
            QVERIFY(stream.ReadProgress().IsFinished());
        }
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
        const QString stored =
            Env.Value(QStringLiteral("TV_APPSERVER_DATA")) + QStringLiteral("/tickets/") + name;
        QCOMPARE(FileMD5(stored), FileMD5(path));
        QStringList names;
        tickets->ListOfErrorRiports(names);
        QVERIFY(names.contains(name));
        QBuffer back;
        back.open(QIODevice::WriteOnly);
        tickets->DownLoadFile(name, &back);
        QVERIFY(back.data().contains("TarvolinError"));
        tickets->DeleteFile(name);
        QVERIFY(!QFileInfo::exists(stored));
        // A name that climbs out of the ticket folder is refused as a server error.
        QVERIFY_THROWS_EXCEPTION(EDSServerError, tickets->DeleteFile(QStringLiteral("../x")));
    }

    void documents() {
        TDocumentClient* docs = FDs->DocumentClient();
        // The document name has a backslash subfolder and the process id, so parallel runs do not
        // share a file.
        const QString name =
            QStringLiteral("szerződések\\%1.txt").arg(QCoreApplication::applicationPid());
        // Creating the file must be allowed while it does not exist yet.
        QVERIFY(docs->CheckCreateFile(name));
        QVERIFY(!docs->FileExists(name));
        const QString local = FDir.filePath(QStringLiteral("doc.txt"));
        {
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100000, 'd'));
        }
        // The progress object keeps only the last range, position and text it was given, so the
        // checks see the final state of each transfer.
        struct TProgress : IDocumentProgress {
            qint64 Max = -1, Pos = -1;
            QString Text;
            void SetRange(qint64 m) override { Max = m; }
            void SetPosition(qint64 p) override { Pos = p; }
            void SetText(const QString& t) override { Text = t; }
        } progress;
        docs->UpLoadFile(local, name, &progress);
        // For the 100000-byte file both the range and the final position equal the file size.
        QCOMPARE(progress.Max, qint64(100000));
        QCOMPARE(progress.Pos, qint64(100000));
        // The text names only the local file name, not its folder, and is followed by CRLF.
        QVERIFY(progress.Text.startsWith(QStringLiteral("Fájl feltöltése: doc.txt.\r\n")));
        QVERIFY(docs->FileExists(name));
        const QString back = FDir.filePath(QStringLiteral("doc-back.txt"));
        // The same progress object is reused; the download overwrites its text.
        docs->DownLoadFile(back, name, &progress);
        QCOMPARE(QFileInfo(back).size(), qint64(100000));
        QVERIFY(progress.Text.startsWith(QStringLiteral("Fájl letöltése: doc-back.txt.\r\n")));
        QCOMPARE(FDs->SrvConn().ServerResourceCount(), 0);
    }

    // While a worker holds the document lock (its progress reports need the
    // main thread), the main thread waits for the lock without blocking.
    void documentLockKeepsMainThreadAlive() {
        TDocumentClient* docs = FDs->DocumentClient();
        const QString name = QStringLiteral("zár\\%1.bin").arg(QCoreApplication::applicationPid());
        const QString local = FDir.filePath(QStringLiteral("lock.bin"));
        {
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 4 MiB makes the upload take long enough that the main thread's FileExists call
            // arrives while the worker still holds the lock.
            f.write(QByteArray(4 * 1024 * 1024, 'z'));
        }
        struct TSlowProgress : IDocumentProgress {
            std::atomic<int> Calls{0};
            void SetRange(qint64) override {}
            void SetPosition(qint64) override {
                // Only the first position report sleeps, so the worker holds the lock for at least
                // 300 ms once it has started reporting.
                if (++Calls == 1)
                    QThread::msleep(300);
            }
            void SetText(const QString&) override {}
        } progress;
        std::atomic<bool> done{false};
        QString error;
        // Exceptions are caught in the worker because one escaping a std::thread would end the
        // process; the message is read only after join.
        std::thread worker([&] {
            try {
                docs->UpLoadFile(local, name, &progress);
            } catch (const std::exception& e) {
                error = e.what();
            }
            done = true;
        });
        // Waiting until the first progress report guarantees the worker is inside the upload,
        // holding the lock, before the main thread asks.
        QVERIFY(QTest::qWaitFor([&] { return progress.Calls.load() > 0; }, 10000));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        // The timer is started only after the wait above, so ticks counts only events handled
        // while FileExists waits; join blocks without processing events.
        timer.start(10);
        const bool exists = docs->FileExists(name); // waits for the worker's upload
        worker.join();
        QCOMPARE(error, QString());
        QVERIFY(done);
        // The file exists once the lock is released, so FileExists saw the finished upload.
        QVERIFY(exists);
        QVERIFY(ticks > 0);
    }

    void wrongPasswordRefused() {
        // A separate module keeps the shared connection untouched by the failed login.
        auto ds = NewModule();
        try {
            ds->Connect(User(), QStringLiteral("nem-jo"), FEnv.get());
            QFAIL("a wrong password was accepted");
        } catch (const EDSAuthenticationError& e) {
            // The authentication error carries the server's refusal wording, and the module stays
            // disconnected.
            QVERIFY(e.Message().contains(QStringLiteral("sikertelen")));
        }
        QVERIFY(!ds->Connected());
    }

    void unreachableServerIsSocketError() {
        // No SSH hook is set here; the address hook points the module at a closed loopback port.
        auto ds = std::make_unique<TDataSnapClientModule>();
        ds->OnGetDataSnapAddress = [](QString& address, uint16_t& port) {
            address = QStringLiteral("127.0.0.1");
            port = 1; // nothing listens there
        };
        // A refused TCP connection surfaces as a socket error, not an authentication or server
        // error.
        QVERIFY_THROWS_EXCEPTION(EDSSocketError, ds->Connect(User(), Password(), FEnv.get()));
        QVERIFY(!ds->Connected());
    }

    // A session the server no longer knows is a connection the peer closed:
    // the call fails with its own class and the module reports the drop.
    void peerClosedSession() {
        // A separate module is used because this slot destroys its session.
        auto ds = NewModule();
        QVERIFY(ds->Connect(User(), Password(), FEnv.get()));
        int drops = 0;
        ds->SrvConn().OnAfterDisconnect = [&drops] { ++drops; };
        // The admin hook makes the server forget this session while the client still believes it
        // is connected.
        QCOMPARE(AdminPost(ds->SrvConn(), "/datasnap/disconnect", ""), 200);
        QVERIFY_THROWS_EXCEPTION(EDSConnClosedGracefully,
                                 ds->PackagesClient()->GetPackageVersion(FPackage));
        // The disconnect handler runs exactly once for the drop.
        QCOMPARE(drops, 1);
        QVERIFY(!ds->Connected());
        // Releasing resources on a dropped connection reports failure instead of raising.
        QVERIFY(!ds->PackagesClient()->ClearServerResources());
        ds->Disconnect(); // raises nothing
    }

    // After idling the next call goes on a new connection and still works.
    void idleConnectionIsRenewed() {
        // The idle limit is lowered to 200 ms and the 400 ms waits exceed it, so each of the two
        // calls below goes out after an idle period; the guard restores 20000 ms for later slots.
        FDs->SrvConn().IdleReconnectMs = 200;
        auto restore = qScopeGuard([this] { FDs->SrvConn().IdleReconnectMs = 20000; });
        QTest::qWait(400);
        QCOMPARE(FDs->PackagesClient()->GetPackageVersion(FPackage), QStringLiteral("1.10"));
        QTest::qWait(400);
        QVERIFY(FDs->ServerInfoClient()->ClearServerResources());
        QVERIFY(FDs->Connected());
    }

    // The server refuses every name that would leave its folders, whatever
    // the client sends.
    void climbingNamesAreRefusedByTheServer_data() {
        // The rows are the cross product of 7 methods and 5 names, 35 in all, each named after its
        // method and name.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal"); // part of the server's message
        // A download names a file of the catalogue: an unknown name is
        // refused before any path is made of it.
        const QList<std::pair<QString, QString>> methods = {
            {QStringLiteral("TPackagesServer.UpLoadFile"), QStringLiteral("Érvénytelen")},
            {QStringLiteral("TPackagesServer.DownLoadFile"), QStringLiteral("nem tartozik")},
            {QStringLiteral("TErrorRiportServer.UpLoadFile"), QStringLiteral("Érvénytelen")},
            {QStringLiteral("TErrorRiportServer.DownLoadFile"), QStringLiteral("Érvénytelen")},
            {QStringLiteral("TErrorRiportServer.DeleteFile"), QStringLiteral("Érvénytelen")},
            {QStringLiteral("TDocumentServer.UpLoadFile"), QStringLiteral("Érvénytelen")},
            {QStringLiteral("TDocumentServer.FileExists"), QStringLiteral("Érvénytelen")},
        };
        // The names cover a relative climb, a bare parent, a climb that starts inside a subfolder,
        // an absolute path and a climb with backslashes.
        const QStringList names = {QStringLiteral("../x.bin"), QStringLiteral(".."),
                                   QStringLiteral("a/../../x.bin"), QStringLiteral("/etc/passwd"),
                                   QStringLiteral("..\\..\\x.bin")};
        for (const auto& [method, refusal] : methods)
            for (const QString& name : names)
                QTest::addRow("%s %s", qPrintable(method), qPrintable(name))
                    << method << name << refusal;
    }
    void climbingNamesAreRefusedByTheServer() {
        QFETCH(QString, method);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        QByteArray content("kívülre");
        QBuffer source(&content);
        source.open(QIODevice::ReadOnly);
        // Parameter layout follows each method: package methods take package, version and name,
        // with the upload stream at 3; the other services take the name at 0, the ticket upload
        // its stream at 1, and the document upload its size at 1 and stream at 2.
        TDSServerMethod cmd(FDs->SrvConn(), method);
        cmd.Prepare();
        if (method.startsWith(QLatin1String("TPackagesServer."))) {
            cmd.SetText(0, FPackage);
            cmd.SetText(1, QStringLiteral("1.10"));
            cmd.SetText(2, name);
            if (method.endsWith(QLatin1String("UpLoadFile")))
                cmd.SetStream(3, &source, content.size());
        } else {
            cmd.SetText(0, name);
            if (method == QLatin1String("TErrorRiportServer.UpLoadFile"))
                cmd.SetStream(1, &source, content.size());
            if (method == QLatin1String("TDocumentServer.UpLoadFile")) {
                cmd.SetInt64(1, content.size());
                cmd.SetStream(2, &source, content.size());
            }
        }
        try {
            cmd.Execute();
            QFAIL("the server accepted the name");
        } catch (const EDSServerError& e) {
            // The server's message is printed when the expected refusal text is missing, so a
            // failing row shows what the server said instead.
            QVERIFY2(e.Message().contains(refusal), qPrintable(e.Message()));
        }
        QVERIFY(FDs->Connected());
        // Any resource a refused call left on the server is released so that no row carries it
        // into the next.
        FDs->ServerInfoClient()->ClearServerResources();
    }

    void cleanupCatalogue() {
        // Removing 1.10, the last remaining version, must leave the package with no version.
        FDs->PackagesClient()->DeletePackage(FPackage, QStringLiteral("1.10"));
        QCOMPARE(FDs->PackagesClient()->GetPackageVersion(FPackage), QString());
    }
};

// QTEST_MAIN creates a full application object, which the progress-window slot needs for its
// top-level widgets.
QTEST_MAIN(TestDataSnapIntegration)
#include "tst_DataSnapIntegration.moc"
