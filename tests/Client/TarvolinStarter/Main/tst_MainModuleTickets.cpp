// ctest-label: integration
// ctest-timeout: 180
// The starter's main module and its ticket sender against the reference
// environment: logged in through the gateway, a ticket written by the
// module's sender reaches the application server's ticket store by itself.
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Environments/Environments.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RefEnv.h"
#include "Support/RefEnvLogin.h"
#include "Support/TempAppData.h"
#include "Support/TicketFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace {} // namespace

class TestMainModuleTickets : public QObject {
    Q_OBJECT

private:
    TRefEnv Env;
    TRecordingPresenter& presenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }
    void init() { presenter.FShown.clear(); }

    // Logged out the ticket waits; after the login the sender's next pass
    // uploads it unchanged and deletes it.
    void ticketReachesTheServerAfterLogin() {
        TTempAppData appData;
        TRefEnvLogin login(Env);
        const TInjectedSysInfo sysInfo({QStringLiteral("Gép=teszt")});

        auto module = std::make_unique<TMainModule>(appData.Folders());
        module->Ui().LoginPrompt = &login;
        AddReferenceEnvironment(*module, Env);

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
    }
};

QTEST_MAIN(TestMainModuleTickets)
#include "tst_MainModuleTickets.moc"
