#include "Support/ServerPackageSync.h"

TServerPackageSync::TServerPackageSync(const QString& host, quint16 port, const QString& user,
                                       const QString& password) {
    Connection.HostName = host;
    Connection.Port = port;
    Connection.User = user;
    Connection.Password = password;
    Connection.Open();
    Proxy.SetConnection(&Connection);
    Manager = TItem::Create<TClientPackageManager>();
    Manager->SetClient(new TPackagesClientService(&Proxy, Manager.get()));
    Manager->Load();
}

TServerPackageSync::~TServerPackageSync() {
    Manager.reset();
    Connection.Close();
}
