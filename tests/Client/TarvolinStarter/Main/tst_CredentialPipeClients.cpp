// ctest-label: x11
// ctest-timeout: 120
// The demo client asks the starter for its login over the credential pipe:
// answered when the starter's debugger runs it, not answered when it runs
// on its own, and told so when no starter runs at all.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Debug/Debugger.h"
#include "Common/Session/Sessions.h"
#include "Platform/Pipe/PipeServer.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"

#include <QProcess>
#include <QTest>

namespace {

const QString kClient = QStringLiteral(TV_BINARY_DIR "/client/Tarvolin");
constexpr int Wait = 30000;

class TConnectedModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    bool Connected() const override { return true; }
};

} // namespace

class TestCredentialPipeClients : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> AppData;
    std::unique_ptr<TConnectedModule> Module;

    // The demo client run as a plain process of this user: what it wrote.
    QString RunUnsupervised() {
        QProcess client;
        client.setProgram(kClient);
        client.start();
        if (!client.waitForStarted(Wait))
            return QStringLiteral("not started");
        QString output;
        QDeadlineTimer deadline(Wait);
        while (!output.contains(QLatin1Char('\n')) && !deadline.hasExpired()) {
            client.waitForReadyRead(100);
            QCoreApplication::processEvents();
            output += QString::fromUtf8(client.readAllStandardError());
        }
        client.kill();
        client.waitForFinished(Wait);
        return output.trimmed();
    }

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(kClient), "the demo client is built"); }
    void init() {
        AppData = std::make_unique<TTempAppData>();
        Module = std::make_unique<TConnectedModule>(AppData->Folders());
        Module->Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                          QStringLiteral("titok"));
        QVERIFY(Module->CredentialPipeServer->Active());
    }
    void cleanup() {
        Module.reset();
        AppData.reset();
    }

    // Started by the debugger, the client gets the login and shows the
    // environment and the user; the password is never shown.
    void supervisedClientAnswered() {
        QStringList texts;
        TDebuggedProcess* process = Debugger().DebugProcess(kClient, false);
        process->OnDebugString = [&texts](TDebuggedProcess*, const QString& text) {
            texts << text;
        };
        process->Start();
        QTRY_VERIFY_WITH_TIMEOUT(
            texts.contains(QStringLiteral("Környezet: TESZT, felhasználó: kovacs")), Wait);
        for (const QString& text : texts)
            QVERIFY2(!text.contains(QLatin1String("titok")), qPrintable(text));
        process->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!process->IsRunning(), Wait);
        process->CloseHandlers();
    }

    // The same client started by anyone else gets no reply.
    void unsupervisedClientNotAnswered() {
        QCOMPARE(RunUnsupervised(),
                 QStringLiteral("Az indítópult nem adott bejelentkezési adatokat: Nem érkezett "
                                "válasz a csővezetéken."));
    }

    void noStarter() {
        Module.reset();
        const QString said = RunUnsupervised();
        QVERIFY2(said.startsWith(QStringLiteral("Nem fut indítópult: ")), qPrintable(said));
    }
};

QTEST_MAIN(TestCredentialPipeClients)
#include "tst_CredentialPipeClients.moc"
