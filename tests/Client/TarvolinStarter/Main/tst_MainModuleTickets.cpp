// ctest-label: integration
// ctest-timeout: 180
// The starter's main module and its ticket sender against the reference
// environment: logged in through the gateway, a ticket written by the
// module's sender reaches the application server's ticket store by itself.
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Environments/Environments.h"
#include "Support/RecordingPresenter.h"
#include "Support/RefEnv.h"
#include "Support/TempAppData.h"
#include "Support/TicketFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace {

class TOneLogin : public ILoginPrompt {
public:
    QString User;
    QString Password;
    bool Login(QString& userName, QString& password, const QList<TSession*>&,
               const QList<TEnvironment*>&, QString& envName) override {
        userName = User;
        password = Password;
        envName = QStringLiteral("Referencia");
        return true;
    }
};

} // namespace

class TestMainModuleTickets : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    // Logged out the ticket waits; after the login the sender's next pass
    // uploads it unchanged and deletes it.
    void ticketReachesTheServerAfterLogin() {
        TTempAppData appData;
        TRecordingPresenter presenter;
        IExceptionPresenter* previousPresenter = SetExceptionPresenter(&presenter);
        TOneLogin login;
        login.User = Env.Value(QStringLiteral("TV_DEMO_USER"));
        login.Password = Env.Value(QStringLiteral("TV_DEMO_PASSWORD"));
        ILoginPrompt* previousLogin = TMainDataModuleBase::SetLoginPrompt(&login);
        const TInjectedSysInfo sysInfo({QStringLiteral("Gép=teszt")});

        auto module = std::make_unique<TMainModule>();
        TEnvironment* env = TItem::Create<TEnvironment>(module->Environments);
        env->SetId(QStringLiteral("Referencia"));
        env->SetSSHAddress(Env.Value(QStringLiteral("TV_SSH_HOST")));
        env->SetSSHPort(Env.Port(QStringLiteral("TV_SSH_PORT")));
        env->SetDBAddress(Env.Value(QStringLiteral("TV_DB_HOST")));
        env->SetDBPort(Env.Port(QStringLiteral("TV_DB_PORT")));
        env->SetDBService(Env.Value(QStringLiteral("TV_DB_SERVICE")));
        env->SetSID(Env.Value(QStringLiteral("TV_DB_SID")));
        env->SetDBSchema(Env.Value(QStringLiteral("TV_DB_SCHEMA")));
        env->SetDataSnapAddress(QStringLiteral("127.0.0.1"));
        env->SetDataSnapPort(Env.Port(QStringLiteral("TV_APPSERVER_PORT")));
        env->SetUseSSHTunnels(true);

        QVERIFY(module->TicketSender() != nullptr);
        const TFixedExInfo info(QStringLiteral("EAccessViolation"), QString(),
                                QStringLiteral("Access violation at address 004A1B2C."),
                                {QStringLiteral("01: MainWindow (120): TMainWindow.SaveClick")},
                                QDateTime::currentDateTime(), SampleImage(160, 100));
        const QString fileName = module->TicketSender()->CreateNewTicketFile(info);
        const QByteArray written = ReadWholeFile(fileName);
        QVERIFY(!written.isEmpty());
        QVERIFY_THROWS_EXCEPTION(EUser, module->TicketSender()->UploadNow());
        QVERIFY(QFileInfo::exists(fileName));

        QVERIFY(module->ConnectWithRetry(false));
        const QString onServer = Env.Value(QStringLiteral("TV_APPSERVER_DATA")) +
                                 QStringLiteral("/tickets/") + QFileInfo(fileName).fileName();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(fileName), 60000);
        QCOMPARE(ReadWholeFile(onServer), written);
        QVERIFY2(presenter.FShown.isEmpty(), qPrintable(presenter.FShown.join(QLatin1Char('\n'))));
        QFile::remove(onServer);

        module.reset();
        TMainDataModuleBase::SetLoginPrompt(previousLogin);
        SetExceptionPresenter(previousPresenter);
    }
};

QTEST_MAIN(TestMainModuleTickets)
#include "tst_MainModuleTickets.moc"
