/*
 * Opens a connection to an application server, puts a client package manager on top of it, and
 * runs that as the entry point of a child process. The constructor's order matters: the connection
 * is opened before the proxy takes it, and the manager receives its folders and client before Load
 * reads the catalogue. The destructor drops the manager first, so it no longer uses the connection
 * when that is closed.
 */
#include "Support/ServerPackageSync.h"

#include "Common/Config/Config.h"

#include <cstdio>

TServerPackageSync::TServerPackageSync(const TPathHelper& folders, const QString& host,
                                       quint16 port, const QString& user, const QString& password) {
    Connection.HostName = host;
    Connection.Port = port;
    Connection.User = user;
    Connection.Password = password;
    Connection.Open();
    Proxy.SetConnection(&Connection);
    Manager = TItem::Create<TClientPackageManager>();
    Manager->SetFolders(folders);
    Manager->SetClient(new TPackagesClientService(&Proxy, Manager.get()));
    Manager->Load();
}

TServerPackageSync::~TServerPackageSync() {
    Manager.reset();
    Connection.Close();
}

int SyncAsThisUser(const QStringList& args) {
    // Exit code 2 unless the five fixed arguments and at least one package are all present, so six
    // is the minimum.
    if (args.size() < 6)
        return 2;
    const TPathHelper folders = TPathHelper::FromFile(args.at(4));
    // Printed before connecting, so the parent learns the folders even when the sync fails.
    std::printf("TEMP=%s\nDATA=%s\n", qPrintable(folders.GetPath(TPathHelper::piTempData)),
                qPrintable(folders.GetPath(TPathHelper::piDownloadedFiles)));
    try {
        // A port that does not parse becomes 0 through toUInt.
        TServerPackageSync sync(folders, args.at(0), quint16(args.at(1).toUInt()), args.at(2),
                                args.at(3));
        for (const QString& package : args.mid(5))
            sync.Manager->UpdateClientPackage(package);
    } catch (const std::exception& e) {
        // The message is printed both for a parent that parses the output and on standard error
        // for a reader of the log; exit code 1 marks the failure.
        const QByteArray message = ExceptionMessage(e).toUtf8();
        std::printf("ERROR=%s\n", message.constData());
        std::fprintf(stderr, "sync: %s\n", message.constData());
        return 1;
    }
    std::printf("OK\n");
    return 0;
}
