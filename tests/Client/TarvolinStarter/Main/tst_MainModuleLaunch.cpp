// ctest-label: unit
// The starter main module's supervision decisions without a real client:
// which client exceptions become tickets, where each server's client lives,
// when the starter may or must end, and what its actions open.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/StarterWindow.h"
#include "Common/Config/Config.h"
#include "Common/Debug/Debugger.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Files/FileUtils.h"
#include "Common/Session/Sessions.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/RecordingStarterWindow.h"
#include "Support/TempAppData.h"
#include "Support/TicketFixtures.h"

#include <QDir>
#include <QTest>

namespace {

// A module whose clients run or not as the test says, and that records the
// requests to end the application instead of ending it.
class TScriptedModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    // Returned by the ClientsActive override, so each test decides whether the module believes a
    // client still runs; exitMenu and clientExited set it per data row.
    bool Active = false;
    // Returned by the Connected override; startWithoutInstalledClient sets it so the start action
    // treats the module as logged in, while startWithCancelledLogin leaves it false with no login
    // prompt installed.
    bool LoggedIn = false;
    // Counts calls to TerminateApplication; tests compare it to 0 or 1 to tell whether the module
    // would have ended the starter.
    int Terminations = 0;
    bool Connected() const override { return LoggedIn; }

protected:
    bool ClientsActive() const override { return Active; }
    // Counting instead of ending keeps the test process alive whenever the module decides to end
    // the application.
    void TerminateApplication() override { ++Terminations; }
};

// The written tickets (temporary files of an unfinished write excluded).
QStringList TicketFiles(const TPathHelper& folders) {
    // Hidden files are listed too, and then every name whose first character is a dot is dropped
    // by the pattern, so only finished tickets are counted.
    return QDir(folders.GetPath(TPathHelper::piClientErrorRiports))
        .entryList(QDir::Files | QDir::Hidden)
        .filter(QRegularExpression(QStringLiteral("^[^.]")));
}

} // namespace

class TestMainModuleLaunch : public QObject {
    Q_OBJECT

private:
    // Created anew in init and released in cleanup, which QTest runs around every test function
    // and every data row, so each row gets fresh folders and no ticket of one row is counted in
    // the next.
    std::unique_ptr<TTempAppData> AppData;
    // One presenter shared by all tests; init clears it, and a test that expects nothing shown
    // checks FShown at its end.
    TRecordingPresenter& Presenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    void init() {
        AppData = std::make_unique<TTempAppData>();
        Presenter.Clear();
    }
    void cleanup() { AppData.reset(); }

    // Eleven class names are ignored whatever the message; the rows after them check exact
    // matching and the classes that are ignored only with a certain message.
    void ignoredClientExceptions_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ignored");
        const QString any = QStringLiteral("Valami történt");
        for (const char* name : {"ESocketError", "EIdSocketError", "SocketException",
                                 "EIdConnClosedGracefully", "EAbort", "EExternalException", "EUser",
                                 "EFileLocked", "EOleException", "EOleSysError", "EOleError"})
            QTest::newRow(name) << QString::fromLatin1(name) << any << true;
        // The names count exactly: letter case and derived names are reported.
        QTest::newRow("lower case") << QStringLiteral("esocketerror") << any << false;
        QTest::newRow("longer name") << QStringLiteral("ESocketErrorEx") << any << false;
        QTest::newRow("access violation")
            << QStringLiteral("EAccessViolation")
            << QStringLiteral("Access violation at address 004A1B2C.") << false;
        // EOraError is ignored only with the communication-channel message and reported with any
        // other database message.
        QTest::newRow("database network")
            << QStringLiteral("EOraError")
            << QStringLiteral("ORA-03113: end-of-file on communication channel") << true;
        QTest::newRow("database other")
            << QStringLiteral("EOraError")
            << QStringLiteral("ORA-00942: table or view does not exist") << false;
        // EScError is ignored for an authentication failure in any letter case and with text
        // around it, as the next row's upper-case message with a prefix and suffix shows.
        QTest::newRow("ssh authentication")
            << QStringLiteral("EScError") << QStringLiteral("Authentication failed") << true;
        QTest::newRow("ssh authentication, other case")
            << QStringLiteral("EScError") << QStringLiteral("SSH: AUTHENTICATION FAILED for kovacs")
            << true;
        QTest::newRow("ssh other")
            << QStringLiteral("EScError") << QStringLiteral("Host key mismatch") << false;
        // The network message alone is not enough: under another class it is reported, so the
        // check pairs class and message.
        QTest::newRow("network text, other class")
            << QStringLiteral("EDatabaseError")
            << QStringLiteral("ORA-03113: end-of-file on communication channel") << false;
    }
    // Only the listed classes are ignored, the conditional ones only with
    // their message.
    void ignoredClientExceptions() {
        QFETCH(QString, className);
        QFETCH(QString, message);
        QFETCH(bool, ignored);
        // IsIgnoredClientException is static, so it is checked without a module or folders.
        QCOMPARE(TMainModule::IsIgnoredClientException(className, message), ignored);
    }

    // external is false only for the info not raised by a client; reported is true only for a
    // reportable class that came from a client.
    void clientExceptionTickets_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("external");
        QTest::addColumn<bool>("reported");
        QTest::newRow("reportable") << QStringLiteral("TDemoError")
                                    << QStringLiteral("Kezeletlen demó hiba") << true << true;
        QTest::newRow("ignored") << QStringLiteral("ESocketError")
                                 << QStringLiteral("Connection reset") << true << false;
        QTest::newRow("database network")
            << QStringLiteral("EOraError") << QStringLiteral("ORA-03113: end-of-file") << true
            << false;
        // Same class as the reportable row, but SetSimpleObject is applied below, and the row
        // expects neither a log line nor a ticket.
        QTest::newRow("not from a client")
            << QStringLiteral("TDemoError") << QString() << false << false;
    }
    // A reportable exception of a client gives one log line and one ticket;
    // anything else leaves both untouched.
    void clientExceptionTickets() {
        QFETCH(QString, className);
        QFETCH(QString, message);
        QFETCH(bool, external);
        QFETCH(bool, reported);
        TMainModule module(AppData->Folders());
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        // The info carries class name and message with an empty second text and the current time;
        // the expected log line below is built from those two.
        TFixedExInfo info(className, QString(), message, {}, QDateTime::currentDateTime());
        // SetSimpleObject is what marks the info as not raised by a client.
        if (!external)
            info.SetSimpleObject(className);
        // The process argument is null here, and the expected outcome still follows from the info
        // alone.
        module.HandleClientException(nullptr, info);
        if (reported) {
            // For the reportable row the line reads: Tarvolin "Kezeletlen demó hiba" (TDemoError)
            // hiba mentése.
            QCOMPARE(
                window.Log,
                QStringList{
                    QStringLiteral("Tarvolin \"%1\" (%2) hiba mentése").arg(message, className)});
            // Exactly one ticket file in the client error folder, dot-named temporary files not
            // counted.
            QCOMPARE(TicketFiles(AppData->Folders()).size(), 1);
        } else {
            QVERIFY2(window.Log.isEmpty(), qPrintable(window.Log.join(u'\n')));
            QVERIFY(TicketFiles(AppData->Folders()).isEmpty());
        }
        QVERIFY2(Presenter.FShown.isEmpty(), qPrintable(Presenter.FShown.join(u'\n')));
        // The window, declared after the module, is destroyed first, so it is detached before the
        // module can keep a pointer to it.
        module.SetStarterWindow(nullptr);
    }

    // Without a main window the ticket is still written.
    void clientExceptionWithoutWindow() {
        TMainModule module(AppData->Folders());
        // No starter window is set by default, so the ticket must be written without one.
        QCOMPARE(module.StarterWindow(), nullptr);
        // EAccessViolation is not in the ignored list, so it is reported.
        TFixedExInfo info(QStringLiteral("EAccessViolation"), QString(),
                          QStringLiteral("Access violation"), {}, QDateTime::currentDateTime());
        module.HandleClientException(nullptr, info);
        QCOMPARE(TicketFiles(AppData->Folders()).size(), 1);
    }

    void exitMenu_data() {
        QTest::addColumn<bool>("clientsActive");
        QTest::addColumn<int>("terminations");
        QTest::newRow("no client") << false << 1;
        QTest::newRow("a client runs") << true << 0;
    }
    // "Kilépés" ends the starter only when no client runs.
    void exitMenu() {
        QFETCH(bool, clientsActive);
        QFETCH(int, terminations);
        TScriptedModule module(AppData->Folders());
        module.Active = clientsActive;
        // The exit action is found by the object name ExitMenu, which also ends the tray menu in
        // trayMenuOrder.
        QCOMPARE(module.ActionExit->objectName(), QStringLiteral("ExitMenu"));
        QCOMPARE(module.ActionExit->text(), QStringLiteral("Kilépés"));
        // The expected count is 1 when no client runs and 0 while one does.
        module.ActionExit->trigger();
        QCOMPARE(module.Terminations, terminations);
    }

    // Only the setting on together with no other active client ends the starter; either condition
    // alone keeps it running.
    void clientExited_data() {
        QTest::addColumn<bool>("exitAfterLast");
        QTest::addColumn<bool>("othersActive");
        QTest::addColumn<int>("terminations");
        QTest::newRow("last client, setting on") << true << false << 1;
        QTest::newRow("others still run") << true << true << 0;
        QTest::newRow("setting off") << false << false << 0;
    }
    // The window hears of every exit; the starter ends after the last
    // client only when so set.
    void clientExited() {
        QFETCH(bool, exitAfterLast);
        QFETCH(bool, othersActive);
        QFETCH(int, terminations);
        TScriptedModule module(AppData->Folders());
        module.SetExitAfterLastProcessExit(exitAfterLast);
        module.Active = othersActive;
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        auto* process = reinterpret_cast<TDebuggedProcess*>(&window); // identity only
        module.ClientExited(process);
        // The log line and the Exited record come in every row; only the termination count depends
        // on the row.
        QCOMPARE(window.Log, QStringList{QStringLiteral("Tarvolin kilépett")});
        QCOMPARE(window.Exited, QList<TDebuggedProcess*>{process});
        QCOMPARE(module.Terminations, terminations);
        module.SetStarterWindow(nullptr);
    }

    void clientFileName_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("expected"); // empty: rejected
        QTest::newRow("host") << QStringLiteral("gw1.example.hu") << QStringLiteral("VELMAR_PROD")
                              << QStringLiteral("/d/gw1.example.hu/VELMAR_PROD/Tarvolin");
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << QStringLiteral("TV")
                                  << QStringLiteral("/d/127.0.0.1/TV/Tarvolin");
        // The colons of an IPv6 address stay in the folder name as they are.
        QTest::newRow("ipv6") << QStringLiteral("::1") << QStringLiteral("TV")
                              << QStringLiteral("/d/::1/TV/Tarvolin");
        // A separator, a dot or double-dot name, a NUL, an empty schema or a rooted address is
        // rejected outright, never rewritten into some other path.
        QTest::newRow("slash in address")
            << QStringLiteral("gw/../..") << QStringLiteral("TV") << QString();
        QTest::newRow("backslash in schema")
            << QStringLiteral("gw1") << QStringLiteral("..\\other") << QString();
        QTest::newRow("parent schema")
            << QStringLiteral("gw1") << QStringLiteral("..") << QString();
        QTest::newRow("current address")
            << QStringLiteral(".") << QStringLiteral("TV") << QString();
        // Built with an explicit length of three so the embedded NUL stays inside the string.
        QTest::newRow("nul") << QStringLiteral("gw1") << QString::fromUtf16(u"T\0V", 3)
                             << QString();
        QTest::newRow("no schema") << QStringLiteral("gw1") << QString() << QString();
        QTest::newRow("rooted") << QStringLiteral("/etc") << QStringLiteral("TV") << QString();
    }
    // Every server and schema has its own client folder directly under the
    // downloaded files; nothing a server name holds can lead elsewhere.
    void clientFileName() {
        QFETCH(QString, address);
        QFETCH(QString, schema);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(
                EArgumentException,
                TMainModule::ClientFileName(QStringLiteral("/d/"), address, schema));
        } else {
            QCOMPARE(TMainModule::ClientFileName(QStringLiteral("/d/"), address, schema), expected);
        }
    }

    // Two environments on different servers start different client copies.
    void clientFolderPerServer() {
        // The base is given without a trailing slash here, unlike in the data-driven test.
        const QString first = TMainModule::ClientFileName(
            QStringLiteral("/d"), QStringLiteral("gw1"), QStringLiteral("TV"));
        const QString second = TMainModule::ClientFileName(
            QStringLiteral("/d"), QStringLiteral("gw2"), QStringLiteral("TV"));
        QVERIFY(first != second);
        // IsStrictlyInside checks the result lies below /d and is not /d itself.
        QVERIFY(TFileUtils::IsStrictlyInside(first, QStringLiteral("/d")));
    }

    // The local folder opens in the desktop's file browser; a missing one
    // opens nothing.
    void openLocalFolder() {
        TMainModule module(AppData->Folders());
        QList<QUrl> opened;
        TStarterDisplays displays;
        // The opener records each URL and reports success, so no real file browser starts.
        displays.OpenFolder = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
        module.SetDisplays(std::move(displays));
        const QString folder = AppData->Folders().GetPath(TPathHelper::piLocalAppData);
        // The folder must exist for the first trigger to open it.
        QVERIFY(QDir().mkpath(folder));
        module.ActionOpenLocalFolder->trigger();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(QDir(folder).removeRecursively());
        // The folder was just removed, so this trigger must add nothing and the list keeps one
        // URL.
        module.ActionOpenLocalFolder->trigger();
        QCOMPARE(opened.size(), 1);
    }

    // A desktop without a program that opens folders: the user is told so,
    // with the folder named.
    void openLocalFolderWithoutOpener() {
        TMainModule module(AppData->Folders());
        TStarterDisplays displays;
        // Returning false makes the action behave as on a desktop with no program that opens
        // folders.
        displays.OpenFolder = [](const QUrl&) { return false; };
        module.SetDisplays(std::move(displays));
        const QString folder = AppData->Folders().GetPath(TPathHelper::piLocalAppData);
        QVERIFY(QDir().mkpath(folder));
        // Cleared right before the trigger so only what the action itself shows is counted.
        Presenter.Clear();
        module.ActionOpenLocalFolder->trigger();
        QCOMPARE(Presenter.FShown.size(), 1);
        // OwnTitles gives the titles of the shown messages; the first must be this fixed text.
        QCOMPARE(Presenter.OwnTitles().value(0), QStringLiteral("A helyi mappa nem nyitható meg."));
        // The folder appears in the message with the platform's native separators.
        QCOMPARE(Presenter.FShown.first(),
                 QStringLiteral("A helyi mappát (%1) nem sikerült megnyitni, mert a gépen nincs "
                                "olyan program telepítve, amely mappákat meg tud nyitni. "
                                "Telepítsen egy fájlkezelőt, vagy nyissa meg a mappát kézzel.")
                     .arg(QDir::toNativeSeparators(folder)));
    }

    // Without a local administration tool its action is disabled and does
    // nothing.
    void startAdminWithoutTool() {
        TMainModule module(AppData->Folders());
        // Disabled from construction, since the temporary folders hold no administration tool.
        QVERIFY(!module.ActionStartAdmin->isEnabled());
        module.ActionStartAdmin->trigger();
        QVERIFY2(Presenter.FShown.isEmpty(), qPrintable(Presenter.FShown.join(u'\n')));
    }

    // The session's environment is gone, so no package can be named: the
    // help's failure is told in its own words and the login goes on; the
    // client's failure stops it.
    void packageUpdateFailures() {
        TMainModule module(AppData->Folders());
        // No environment with id TESZT was added to the module, so the session points at nothing a
        // package could be named for.
        module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                         QStringLiteral("titok"));
        // UpdateHelp shows its failure itself and returns, leaving one entry with its own caption,
        // title and message.
        module.UpdateHelp();
        QCOMPARE(Presenter.Shown.size(), 1);
        QCOMPARE(Presenter.Shown.first().Caption, QStringLiteral("A sugú telepítése nem sikerült"));
        QCOMPARE(Presenter.Shown.first().TitleFmt,
                 QStringLiteral("A súgó telepítése nem sikerült, ezért a programban a súgó nem "
                                "lesz elérhető."));
        // MessageFmt keeps the %s unfilled, so the format is compared, not the final text.
        QCOMPARE(Presenter.Shown.first().MessageFmt,
                 QStringLiteral("A súgó telepítése közben %s hiba történt, a súgót nem sikerült "
                                "feltelepíteni. Az Tarvolin kliensből nem lesz elérhető a súgó. Az "
                                "Indítópult a küvetkező indításkor ismét meg fogja próbálni a "
                                "súgót telepíteni."));
        // UpdateClient must throw instead, and since the count stays one below it shows nothing
        // itself.
        bool raised = false;
        try {
            module.UpdateClient();
        } catch (const std::exception&) {
            raised = true;
        }
        QVERIFY(raised);
        QCOMPARE(Presenter.Shown.size(), 1);
    }

    // Logged out with the login cancelled, starting a client starts nothing.
    void startWithCancelledLogin() {
        TScriptedModule module(AppData->Folders());
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        // The debugger's process count before the trigger; an unchanged count afterwards proves no
        // client was put under supervision.
        const int supervised = Debugger().Count();
        module.ActionStartTarvolin->trigger();
        QVERIFY(window.Log.isEmpty());
        QVERIFY(window.Started.isEmpty());
        QCOMPARE(Debugger().Count(), supervised);
        module.SetStarterWindow(nullptr);
    }

    // Logged in but the client is not installed: the failure is shown and
    // the window gets no row.
    void startWithoutInstalledClient() {
        TScriptedModule module(AppData->Folders());
        module.LoggedIn = true;
        // The environment's id matches the session below, giving the start action an address and
        // schema for the client path, while nothing is installed in the temporary downloads
        // folder.
        TEnvironment* env = TItem::Create<TEnvironment>(module.Environments);
        env->SetId(QStringLiteral("TESZT"));
        env->SetSSHAddress(QStringLiteral("127.0.0.1"));
        env->SetDBSchema(QStringLiteral("TV"));
        module.Sessions->ActivateSession(QStringLiteral("TESZT"), QStringLiteral("kovacs"),
                                         QStringLiteral("titok"));
        TRecordingStarterWindow window;
        module.SetStarterWindow(&window);
        const int supervised = Debugger().Count();
        module.ActionStartTarvolin->trigger();
        // The start is logged before the missing client is found, so there is one log line but no
        // Started entry.
        QCOMPARE(window.Log, QStringList{QStringLiteral("Tarvolin indítása")});
        QVERIFY(window.Started.isEmpty());
        QCOMPARE(Debugger().Count(), supervised);
        QCOMPARE(Presenter.FShown.size(), 1);
        // Cleared so the one expected failure does not stay in the shared presenter.
        Presenter.FShown.clear();
        module.SetStarterWindow(nullptr);
    }

    // The tray menu's items, in order, separators as null entries.
    void trayMenuOrder() {
        TMainModule module(AppData->Folders());
        QStringList names;
        // TrayMenuActions gives null for each separator, which is written as a dash here.
        for (QAction* action : module.TrayMenuActions())
            names << (action != nullptr ? action->objectName() : QStringLiteral("-"));
        QCOMPARE(names, (QStringList{
                            QStringLiteral("ActionStartTarvolin"), QStringLiteral("ActionShowMain"),
                            QStringLiteral("-"), QStringLiteral("ActionOpenLocalFolder"),
                            QStringLiteral("-"), QStringLiteral("ActionNetworkSetup"),
                            QStringLiteral("ActionSystemInfo"), QStringLiteral("ActionTicketInfo"),
                            QStringLiteral("-"), QStringLiteral("ExitMenu")}));
        // The connect action is not among the tray menu items; its text says it starts the client
        // as another user.
        QCOMPARE(module.ActionConnect->text(),
                 QStringLiteral("Tarvolin kliens indítása másik felhasználóval"));
    }
};

// QTEST_MAIN supplies main: it creates the application object and runs each private slot as a
// test, with init and cleanup around every test function and data row.
QTEST_MAIN(TestMainModuleLaunch)
#include "tst_MainModuleLaunch.moc"
