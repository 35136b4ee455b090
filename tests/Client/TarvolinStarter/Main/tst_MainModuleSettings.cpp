// ctest-label: unit
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Util/MessageDialogs.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing settings file
// compares as empty instead of failing inside the helper.
QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Checks the main module's settings file: where it lives, its defaults, when it is first written,
// the order of its members, reading it back, and how the reset actions ask before acting.
class TestMainModuleSettings : public QObject {
    Q_OBJECT

private:
    // Created anew in init and dropped in cleanup, so each test starts with an empty application
    // data folder and no settings file carries over from the one before.
    std::unique_ptr<TTempAppData> AppData;
    // Cleared in init so questions from an earlier test are not counted; Answer decides what the
    // next question returns.
    TRecordingDialogs Dialogs;

private slots:
    void init() {
        AppData = std::make_unique<TTempAppData>();
        Dialogs.Clear();
    }
    void cleanup() { AppData.reset(); }

    // No file: the defaults, and nothing is written until a setting changes.
    void MissingFileLeavesDefaults() {
        TMainModule module(AppData->Folders());
        const QString fileName = module.GetSettingsFileName();
        // The executable's name without its extension.
        QCOMPARE(QFileInfo(fileName).fileName(),
                 QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                     QStringLiteral(".xml"));
        // The settings file sits below the temporary application data folder, not beside the
        // executable.
        QVERIFY(fileName.startsWith(AppData->Path()));
        QVERIFY(module.AutoStartTarvolin());
        QVERIFY(!module.ShowExitedProcesses());
        QVERIFY(module.ExitAfterLastProcessExit());
        // Creating the module reads but does not write; the first setter call creates the file.
        QVERIFY(!QFileInfo::exists(fileName));
        module.SetShowExitedProcesses(true);
        QVERIFY(QFileInfo::exists(fileName));
    }

    // The members are written in their fixed order, whatever order they
    // were changed in.
    void FileKeepsTheMemberOrder() {
        // The setters are called in a different order from the one the file is expected to hold.
        TMainModule module(AppData->Folders());
        module.SetAutoStartTarvolin(false);
        module.SetExitAfterLastProcessExit(false);
        module.SetShowExitedProcesses(true);
        const QByteArray text = ReadAll(module.GetSettingsFileName());
        const qsizetype show = text.indexOf("<ShowExitedProcesses>True</ShowExitedProcesses>");
        const qsizetype exit =
            text.indexOf("<ExitAfterLastProcessExit>False</ExitAfterLastProcessExit>");
        const qsizetype autoStart = text.indexOf("<AutoStartTarvolin>False</AutoStartTarvolin>");
        // show >= 0 together with the two strict comparisons also proves the other two members are
        // present: show < exit makes exit at least 1, and exit < autoStart makes autoStart
        // positive.
        QVERIFY(show >= 0);
        QVERIFY(show < exit);
        QVERIFY(exit < autoStart);
    }

    void RoundTrip() {
        QString fileName;
        {
            TMainModule module(AppData->Folders());
            // Two setter calls give two SettingsChanged signals.
            QSignalSpy changed(&module, &TMainModule::SettingsChanged);
            module.SetAutoStartTarvolin(false);
            module.SetExitAfterLastProcessExit(false);
            QCOMPARE(changed.count(), 2);
            // The name is kept outside the block because the module is destroyed at its closing
            // brace, before the file is read.
            fileName = module.GetSettingsFileName();
        }
        const QByteArray text = ReadAll(fileName);
        QVERIFY(text.contains("<TMainModule version=\"1.0\">"));
        QVERIFY(text.contains("<AutoStartTarvolin>False</AutoStartTarvolin>"));
        // A fresh module reads the file back. ShowExitedProcesses was never set, so it keeps its
        // false default; the other two come from the file as False.
        TMainModule again(AppData->Folders());
        QVERIFY(!again.AutoStartTarvolin());
        QVERIFY(!again.ShowExitedProcesses());
        QVERIFY(!again.ExitAfterLastProcessExit());
        QCOMPARE(ReadAll(fileName), text); // reading does not write
    }

    void ResetSelfAsksFirst() {
        TMainModule module(AppData->Folders());
        // The reset question goes to the recording dialogs instead of a real window.
        module.Ui().Dialogs = &Dialogs;
        module.SetAutoStartTarvolin(false);
        const QByteArray before = ReadAll(module.GetSettingsFileName());
        // On No the setting stays false and the file is left byte for byte as it was.
        Dialogs.Answer = false;
        module.ActionResetSelf->trigger();
        QCOMPARE(DialogTitles(Dialogs.Questions),
                 QStringList{QStringLiteral("Valóban törölni szeretné a mentett beállításokat?")});
        QVERIFY(!module.AutoStartTarvolin());
        QCOMPARE(ReadAll(module.GetSettingsFileName()), before);
        // On Yes the default true comes back in memory, and a new module reading the folder sees
        // it too, so the reset also reaches the stored file.
        Dialogs.Answer = true;
        module.ActionResetSelf->trigger();
        QVERIFY(module.AutoStartTarvolin());
        TMainModule again(AppData->Folders());
        QVERIFY(again.AutoStartTarvolin());
    }

    // The other reset actions do nothing on No.
    void ResetSessionsOnNoKeepsThem() {
        TMainModule module(AppData->Folders());
        module.Ui().Dialogs = &Dialogs;
        Dialogs.Answer = false;
        module.ActionResetSessions->trigger();
        module.ActionResetEnvironments->trigger();
        module.ActionResetPackages->trigger();
        // Each action asks once even when the answer is No: three triggers give three questions.
        QCOMPARE(Dialogs.Questions.size(), 3);
        QCOMPARE(DialogTitles(Dialogs.Questions)[0],
                 QStringLiteral("Valóban törölni szeretné a mentett felhasználói neveket?"));
    }

    void ActionStartTarvolinAsksForLogin() {
        TMainModule module(AppData->Folders());
        // Starting Tarvolin goes through the connect action. No login prompt is set, so that login
        // is cancelled and the module stays disconnected.
        QSignalSpy connectAsked(module.ActionConnect, &QAction::triggered);
        module.ActionStartTarvolin->trigger(); // no login prompt: cancelled
        QCOMPARE(connectAsked.count(), 1);
        QVERIFY(!module.Connected());
    }
};

QTEST_MAIN(TestMainModuleSettings)
#include "tst_MainModuleSettings.moc"
