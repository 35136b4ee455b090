// ctest-label: gui
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/Ui/MainForm.h"
#include "Client/TarvolinStarter/Main/Ui/TarvolinStarterStartup.h"
#include "Common/Config/Config.h"
#include "Common/Debug/SysInfo.h"
#include "Common/Environments/Environments.h"
#include "Common/Error/CustomException.h"
#include "Common/Error/Ui/ErrorPresenter.h"
#include "Common/Images/Ui/ImagesModule.h"
#include "Common/Util/Ui/ProgressTasks.h"
#include "Support/ProgramPresenters.h"
#include "Support/ScriptedPasswords.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

struct RecordingPresenter : IExceptionPresenter {
    QStringList captions, titles, messages;
    void Present(const std::exception& error, const QString& caption, const QString& titleFmt,
                 const QString& messageFmt) override {
        const auto [title, message] = TErrorFormPresenter::Texts(error, titleFmt, messageFmt);
        captions << caption;
        titles << title;
        messages << message;
    }
    void Clear() {
        captions.clear();
        titles.clear();
        messages.clear();
    }
};

class TBrokenModule : public QObject {
public:
    TBrokenModule() { throw std::runtime_error("modul hiba"); }
};

std::unique_ptr<TBrokenModule> BrokenModule;

// A start-up whose main module cannot be created.
class TFailingStartup : public TTarvolinStarterStartup {
public:
    using TTarvolinStarterStartup::TTarvolinStarterStartup;
    QStringList log;

protected:
    TComponentClassRef GetMainModuleClass() const override {
        return MakeComponentClassRef<TBrokenModule>("TBrokenModule", BrokenModule);
    }
    void Finalize() override {
        log << "Finalize";
        TTarvolinStarterStartup::Finalize();
    }
};

// The real start-up, ended from the message loop, recording its task captions.
class TRecordingStartup : public TTarvolinStarterStartup {
public:
    using TTarvolinStarterStartup::TTarvolinStarterStartup;
    QStringList captions;

protected:
    void AddStartupTasks(TDelayedSimpleProgressedTasks& tasks) override {
        TTarvolinStarterStartup::AddStartupTasks(tasks);
        for (auto e = tasks.GetEnumerator(); e.MoveNext();)
            captions << e.Current()->Caption();
    }
};

} // namespace

class TestStarterStartup : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    // The folders the program finds without a configuration file, below the test's data home.
    TPathHelper FFolders;
    RecordingPresenter& presenter = ProgramExceptionPresenter<RecordingPresenter>();

private slots:
    void initTestCase() {
        qputenv("XDG_DATA_HOME", FDir.filePath("data").toUtf8());
        FFolders = TPathHelper::FromFile(FDir.filePath("none.xml"));
    }
    void init() { presenter.Clear(); }

    void runsAndEndsCleanly() {
        // A damaged environment file ends with exactly the built-in environment.
        const QString folder = FFolders.GetPath(TPathHelper::piLocalAppData);
        QVERIFY(QDir().mkpath(folder));
        QFile damaged(folder + "Environments.xml");
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("<?xml version=\"1.0\"?><TEnvironments version=");
        damaged.close();

        TRecordingStartup startup(FFolders);
        bool sawWindow = false;
        bool hadModules = false;
        int environments = -1;
        QString title;
        // Ends the message loop once it runs (quit does nothing before that).
        QTimer ender;
        ender.setInterval(20);
        QObject::connect(&ender, &QTimer::timeout, [&] {
            if (MainForm && MainForm->isVisible()) {
                sawWindow = true;
                hadModules = ImagesModule != nullptr && SysInfoModule != nullptr;
                title = MainForm->windowTitle();
                environments = MainModule->Environments->Count();
            }
            QCoreApplication::quit();
        });
        ender.start();
        startup.RunApplication();
        ender.stop();
        QVERIFY(sawWindow);
        QCOMPARE(environments, 1);
        QCOMPARE(title, QString("Tarvolin - Indítópult"));
        QCOMPARE(startup.captions,
                 QStringList({"Form MainModule létrehozása.", "Form SysInfoModule létrehozása.",
                              "Form ImagesModule létrehozása.", "A csomagok betöltése.",
                              "A környezetek betöltése.", "A munkafázisok betöltése.",
                              "Form MainForm létrehozása."}));
        // The main window was built with both modules in place.
        QVERIFY(hadModules);
        QVERIFY(!MainForm); // the tear-down frees and clears the references
        QVERIFY(!ImagesModule);
        QVERIFY(!SysInfoModule);
        QVERIFY(!MainModule);
    }

    void fatalErrorWhileCreatingMainModule() {
        TFailingStartup startup(FFolders);
        startup.RunApplication();
        QCOMPARE(startup.log, QStringList({"Finalize"}));
        QCOMPARE(presenter.captions, QStringList({"Helyrehozhatatlan hiba"}));
        QCOMPARE(presenter.titles.value(0),
                 QString("Egy std::runtime_error típusú hiba történt a program futása során, az "
                         "alkalmazás ezért leáll."));
        QCOMPARE(presenter.messages.value(0),
                 QString("Az alkalmazás futása sajnos egy váratlan hiba miatt megszakadt, a "
                         "program ki fog lépni.\r\nA hibaüzenet a következő: modul hiba."));
        QVERIFY(!BrokenModule);
        QVERIFY(!MainForm);
    }

    void silentAbortIsNotShown() {
        struct TAbortingStartup : TTarvolinStarterStartup {
            using TTarvolinStarterStartup::TTarvolinStarterStartup;
            void Run() override { throw EAbort("csendes"); }
        } startup(FFolders);
        startup.RunApplication();
        QVERIFY(presenter.titles.isEmpty());
        QVERIFY(!MainModule);
    }

    void programErrorUsesItsOwnTexts() {
        struct TCustomFailure : TTarvolinStarterStartup {
            using TTarvolinStarterStartup::TTarvolinStarterStartup;
            void Run() override { throw ECustom("Saját cím", "Saját üzenet."); }
        } startup(FFolders);
        startup.RunApplication();
        QCOMPARE(presenter.captions, QStringList({"Hiba történt"}));
        QCOMPARE(presenter.titles, QStringList({"Saját cím"}));
        QCOMPARE(presenter.messages, QStringList({"Saját üzenet."}));
    }

    void closingWindowsNeverEndsTheLoop_data() {
        QTest::addColumn<QString>("mainWindow");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("escape");
        for (const char* main : {"in the tray", "shown", "minimised"})
            for (const char* action :
                 {"ActionTicketInfo", "ActionNetworkSetup", "ActionSystemInfo"})
                for (bool escape : {false, true})
                    QTest::addRow("%s, %s, %s", main, action, escape ? "Escape" : "closed")
                        << main << action << escape;
    }
    // The message loop ends only when the program ends it: a window opened
    // from the tray or the main window's actions, closed or left with Escape,
    // leaves it running whatever the main window's state. The window stands
    // above the main window while that is on the screen, and on its own
    // otherwise. "Kilépés" (no client runs) ends the loop.
    void closingWindowsNeverEndsTheLoop() {
        QFETCH(QString, mainWindow);
        QFETCH(QString, action);
        QFETCH(bool, escape);
        TTarvolinStarterStartup startup(FFolders);
        bool opened = false;   // the action's window came and went
        bool alive = false;    // the loop ran on after it
        bool timedOut = false; // the loop had to be ended from outside
        QStringList closed;
        // The windows they stood above ("" for none).
        QStringList owners;
        // Once the loop runs: the main window into its state, then the action.
        QTimer starter;
        starter.setInterval(20);
        QObject::connect(&starter, &QTimer::timeout, [&] {
            TMainForm* form = MainForm.get();
            if (!form || !form->isVisible())
                return;
            starter.stop();
            if (mainWindow == QLatin1String("in the tray"))
                form->hide();
            else if (mainWindow == QLatin1String("minimised"))
                form->showMinimized();
            QTimer::singleShot(0, [&] {
                MainModule->findChild<QAction*>(action)->trigger();
                opened = true;
                // Still running a while later: ended by "Kilépés".
                QTimer::singleShot(100, [&] {
                    alive = true;
                    MainModule->ActionExit->trigger();
                });
            });
        });
        // Every modal window the action shows is closed as the user does.
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible() || opened)
                return;
            closed << modal->windowTitle();
            const QWindow* owner = modal->windowHandle()->transientParent();
            owners << (owner != nullptr ? owner->objectName() : QString());
            if (escape)
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                modal->close();
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(0);
        });
        starter.start();
        closer.start();
        deadline.start(30000);
        startup.RunApplication();
        QVERIFY(!timedOut);
        QVERIFY2(opened, qPrintable(closed.join(QStringLiteral(", "))));
        QVERIFY(!closed.isEmpty());
        QVERIFY2(alive, qPrintable(closed.join(QStringLiteral(", ")) +
                                   QStringLiteral(": closing ended the message loop")));
        // On the screen the main window owns the window; hidden or
        // minimised it owns none.
        QCOMPARE(owners.last(), mainWindow == QLatin1String("shown")
                                    ? QStringLiteral("MainFormWindow")
                                    : QString());
    }

    void statusAndSettings() {
        TMainModule module(FFolders);
        TMainForm form(module);
        QVERIFY(form.StatusText().startsWith("Nincsen belépve (Verzió: "));
        auto* box = form.findChild<QCheckBox*>("AutoStartTarvolinCheckBox");
        QVERIFY(box && box->isChecked());
        box->setChecked(false);
        QVERIFY(!module.AutoStartTarvolin());
        module.SetAutoStartTarvolin(true);
        QVERIFY(box->isChecked());
    }

    // With stored passwords, reading the sessions at start asks for the
    // master password: through the dialogs the start-up was given.
    void masterPasswordAskedThroughTheGivenDialogs() {
        TScriptedPasswords prompt;
        QString sessionsFile;
        {
            auto sessions = TItem::Create<TSessions>();
            sessions->SetFolders(FFolders);
            sessionsFile = sessions->GetFileName();
            sessions->SetPrompt(&prompt);
            sessions->SetStorePasswords(true);
            QVERIFY(sessions->StorePasswords());
        }
        prompt.Asked.clear();
        TMainModuleUi ui;
        ui.PasswordPrompt = &prompt;
        TTarvolinStarterStartup startup(FFolders, ui);
        bool unlocked = false;
        // Ends the message loop once it runs.
        QTimer ender;
        ender.setInterval(20);
        QObject::connect(&ender, &QTimer::timeout, [&] {
            if (MainModule)
                unlocked = MainModule->Sessions->MasterKeyReady();
            QCoreApplication::quit();
        });
        ender.start();
        startup.RunApplication();
        ender.stop();
        QFile::remove(TSessions::KeyFileName(FFolders));
        QFile::remove(sessionsFile);
        QCOMPARE(prompt.Asked, QStringList{QStringLiteral("Mester jelszó megadása.")});
        QVERIFY(unlocked);
    }
};

QTEST_MAIN(TestStarterStartup)
#include "tst_StarterStartup.moc"
