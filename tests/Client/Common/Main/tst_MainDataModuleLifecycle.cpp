// ctest-label: unit
// The connection lifecycle of the base main module where no server is
// needed: breaks reported by the connections, and a login naming an
// environment that is gone.
#include "Client/Common/Main/MainDataModuleBase.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/ScriptedPasswords.h"
#include "Support/TempAppData.h"

#include <QTest>

#include <thread>

namespace {

// Answers every login with the same entry.
class TFixedLogin : public ILoginPrompt {
public:
    bool Login(QString& userName, QString& password, const QList<TSession*>&,
               const QList<TEnvironment*>&, QString& envName) override {
        userName = QStringLiteral("kovacs");
        password = QStringLiteral("titok");
        envName = EnvName;
        return true;
    }
    QString EnvName;
};

class TTestModule : public TMainDataModuleBase {
public:
    using TMainDataModuleBase::TMainDataModuleBase;
    int Disconnects = 0;
    std::function<void()> OnAfterDisconnect;
    bool PassiveFlag() const { return FPassiveDisconnected; }
    void AfterDisconnect() override {
        ++Disconnects;
        if (OnAfterDisconnect)
            OnAfterDisconnect();
    }
};

} // namespace

class TestMainDataModuleLifecycle : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FAppData;
    TRecordingPresenter& FPresenter = ProgramExceptionPresenter<TRecordingPresenter>();
    TFixedLogin FLogin;

private slots:
    void init() {
        FAppData = std::make_unique<TTempAppData>();
        FPresenter.Clear();
    }
    void cleanup() { FAppData.reset(); }

    // A connection that reports its end while a disconnect closes it has
    // not broken: no flag, no second disconnect, no message.
    void closedByADisconnectIsNoBreak() {
        TTestModule module(FAppData->Folders());
        module.Ui().LoginPrompt = &FLogin;
        bool flagged = true;
        module.OnAfterDisconnect = [&] {
            module.PassiveDisconnect(nullptr);
            flagged = module.PassiveFlag();
        };
        module.Disconnect();
        QVERIFY(!flagged);
        QCoreApplication::processEvents();
        QCOMPARE(module.Disconnects, 1);
        QVERIFY(FPresenter.Shown.isEmpty());
    }

    // A break reported on a library's thread: one disconnect on the main
    // thread, with the one message that says why.
    void breakOnALibraryThreadDisconnectsOnce() {
        TTestModule module(FAppData->Folders());
        module.Ui().LoginPrompt = &FLogin;
        std::thread library([&module] { module.PassiveDisconnect(nullptr); });
        library.join();
        QTRY_COMPARE_WITH_TIMEOUT(module.Disconnects, 1, 10000);
        QCOMPARE(FPresenter.Shown.size(), 1);
        QCOMPARE(FPresenter.Shown[0].Caption, QStringLiteral("Megszakadt a kapcsolat."));
        QVERIFY(!module.PassiveFlag());
    }

    // A stored login whose environment is gone fails with the repository's
    // not-found error, its articles fixed.
    void environmentGoneIsNotFound() {
        TTestModule module(FAppData->Folders());
        module.Ui().LoginPrompt = &FLogin;
        FLogin.EnvName = QStringLiteral("Ismeretlen");
        try {
            module.Connect(false);
            QFAIL("connected");
        } catch (const ECustom& e) {
            QCOMPARE(e.Title(), QStringLiteral("A TEnvironments nem található."));
            QCOMPARE(e.Message(), QStringLiteral("A TEnvironments nem található, nincsen "
                                                 "\"Ismeretlen\" nevű elem a listában."));
        }
        QVERIFY(!module.Connected());
    }

    // The session list asks through the password prompt the module's user
    // interface has when the question comes (here given after the module was
    // made); without one every question counts as cancelled.
    void sessionsAskThroughTheUiPrompt_data() {
        QTest::addColumn<bool>("withPrompt");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("no prompt") << false << false;
        QTest::newRow("cancelled") << true << false;
        QTest::newRow("confirmed") << true << true;
    }
    void sessionsAskThroughTheUiPrompt() {
        QFETCH(bool, withPrompt);
        QFETCH(bool, confirm);
        TScriptedPasswords prompt;
        prompt.Confirm = confirm;
        TTestModule module(FAppData->Folders());
        if (withPrompt)
            module.Ui().PasswordPrompt = &prompt;
        module.Sessions->SetStorePasswords(true);
        QCOMPARE(prompt.Asked, withPrompt
                                   ? QStringList{QStringLiteral("Új mester jelszó létrehozása.")}
                                   : QStringList());
        QCOMPARE(module.Sessions->StorePasswords(), confirm);
    }
};

QTEST_MAIN(TestMainDataModuleLifecycle)
#include "tst_MainDataModuleLifecycle.moc"
