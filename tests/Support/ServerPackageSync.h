#pragma once

// A package manager over its own connection to an application server, as
// the login's update tasks have it, for tests and campaigns that sync
// packages straight against the server.

#include "Client/Common/Packages/PackagesClientService.h"
#include "Common/Packages/PackageDeployer.h"
#include "Platform/DataSnap/DSConnection.h"

#include <memory>

// One connection to an application server and a package manager over it;
// the catalogue in the given program folders is loaded.
struct TServerPackageSync {
    TDSConnection Connection;
    TPackagesClient Proxy;
    std::unique_ptr<TClientPackageManager> Manager;

    // The catalogue lies in the given program folders.
    TServerPackageSync(const TPathHelper& folders, const QString& host, quint16 port,
                       const QString& user, const QString& password);
    ~TServerPackageSync();
    TServerPackageSync(const TServerPackageSync&) = delete;
    TServerPackageSync& operator=(const TServerPackageSync&) = delete;
};

// The part of a child process that syncs as the user it runs as (another
// user of the machine, say), with the folders its variables name. Arguments:
// host, port, user, password, the configuration file (empty: the one beside
// the program), then the packages. Prints "TEMP=" and "DATA=" with its
// temporary and downloaded-files folders, then "OK", or "ERROR=" with the
// error (also on standard error); answers the exit code.
int SyncAsThisUser(const QStringList& args);
