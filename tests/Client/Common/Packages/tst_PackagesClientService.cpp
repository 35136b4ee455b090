// ctest-label: unit
#include "Client/Common/Packages/PackagesClientService.h"
#include "Support/TempAppData.h"

#include <QTest>

class TestPackagesClientService : public QObject {
    Q_OBJECT

private slots:
    // Walks one manager through a sequence of bindings: it binds a proxy, binds the same proxy
    // again, calls update while that proxy is unbound, destroys the proxy and then binds null,
    // after which no adapter child may remain under the manager.
    void bindingFollowsTheProxy() {
        TTempAppData data;
        auto manager = data.Repository<TClientPackageManager>();
        auto proxy = std::make_unique<TPackagesClient>();
        SetPackagesClient(*manager, proxy.get());
        TPackagesService* adapter = manager->Client();
        QVERIFY(adapter != nullptr);
        // The adapter is parented to the manager, which is why the final findChildren check can
        // tell whether binding null removed it.
        QCOMPARE(adapter->parent(), manager.get());
        // The same proxy again keeps the adapter.
        SetPackagesClient(*manager, proxy.get());
        QCOMPARE(manager->Client(), adapter);
        // An unbound proxy is a closed connection: nothing happens.
        QVERIFY(!manager->IsClientOpen());
        manager->UpdateClientPackage(QStringLiteral("7Zip"));
        // Count stays 0 because the update was asked for over a closed connection.
        QCOMPARE(manager->Count(), 0);
        // A destroyed proxy is forgotten.
        proxy.reset();
        QVERIFY(!manager->IsClientOpen());
        // Only the absence of a crash is checked here, since the call runs after its proxy was
        // destroyed.
        manager->UpdateClientPackage(QStringLiteral("7Zip"));
        SetPackagesClient(*manager, nullptr);
        QVERIFY(manager->Client() == nullptr);
        QVERIFY(manager->findChildren<TPackagesService*>().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPackagesClientService)
#include "tst_PackagesClientService.moc"
