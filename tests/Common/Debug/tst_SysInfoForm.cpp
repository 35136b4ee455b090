// ctest-label: gui
// The "Rendszer információk" window: its pages, lists and column titles
// filled, the clipboard text, the modal showing and its error handling.
#include "Common/Debug/Ui/SysInfoForm.h"
#include "Support/FakeSystemFacts.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// A module whose gathered text the test sets.
class TCannedModule : public TSysInfoModule {
public:
    // The text GatherTextInfo appends unchanged; each test sets it before pressing the clipboard
    // button.
    QStringList Lines;
    // When clear is true the caller's list is emptied first, so the result is exactly Lines.
    // Otherwise Lines follow whatever the caller had already gathered.
    void GatherTextInfo(QStringList& lines, bool clear) override {
        if (clear)
            lines.clear();
        lines << Lines;
    }
};

// Keeps every property map it is sent, in order, so a test can compare the whole sequence of
// taskbar progress updates the form makes.
class TRecordingTaskBar : public ITaskBarSink {
public:
    QList<QVariantMap> Sent;
    void SetProgress(const QVariantMap& properties) override { Sent << properties; }
};

// Collects the top-level widgets that are TSysInfoForm instances. The modal tests wait until this
// is empty after a form is closed or fails to open.
QList<TSysInfoForm*> OpenForms() {
    QList<TSysInfoForm*> forms;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TSysInfoForm*>(w))
            forms << form;
    }
    return forms;
}

} // namespace

// The presenter member takes the program-wide exception presenter as a recording one, so a failed
// showing leaves its message in FShown instead of opening a dialog.
class TestSysInfoForm : public QObject {
    Q_OBJECT
    TRecordingPresenter& presenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    // Runs before each test; without it, the single-message count in safeShowReportsFailure would
    // also count messages from earlier tests.
    void init() { presenter.FShown.clear(); }

    // Builds and fills the window with the real module, then checks the title, the tab captions in
    // index order, the labels on each page, the button texts and the bar's final maximum.
    void pages() {
        TSysInfoModule module;
        TSysInfoForm form;
        // Fills every page, so the bar's maximum checked at the end reflects a completed run.
        form.RefreshUI();
        QCOMPARE(form.windowTitle(), QString("Rendszer információk"));
        QStringList tabs;
        for (int i = 0; i < form.PageControl->count(); ++i)
            tabs << form.PageControl->tabText(i);
        QCOMPARE(tabs, QStringList({"Program", "Számítógép", "Rendszer beállítások", "Felhasználó",
                                    "Memória", "Office"}));
        QStringList labels;
        for (int i = 0; i < form.PageControl->count(); ++i) {
            const QWidget* page = form.PageControl->widget(i);
            // FindDirectChildrenOnly takes only labels placed directly on a page, in creation
            // order. The thirteen titles over six tabs match the thirteen progress steps.
            for (const QLabel* label : page->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                labels << label->text();
        }
        QCOMPARE(labels,
                 QStringList({"Program információk", "Tarvolin információk", "Windows", "Hardver",
                              "Szoftver", "PATH környezeti változó", "Környezeti változók",
                              "Speciális mappa helyek", "Felhasználói jogok",
                              "Lokális rendszer jogok", "Rendszer memória állapotok",
                              "Program memória állapotok", "Telepített Office csomagok"}));
        QCOMPARE(form.RefreshButton->text(), QString("Frissítés"));
        QCOMPARE(form.ClipboardButton->text(), QString("Vágólapra"));
        QCOMPARE(form.CloseButton->text(), QString("Bezár"));
        // The run is over: every section was one step of the bar.
        QCOMPARE(form.ProgressBar->maximum(), 13);
    }

    void progressWhileFilling() {
        auto facts = std::make_unique<TFakeSystemFacts>();
        // The raw pointer is taken before ownership moves into the module, so the test can still
        // set the hook on the fake afterwards.
        TFakeSystemFacts* fake = facts.get();
        TSysInfoModule module(std::move(facts));
        TRecordingTaskBar taskBar;
        TSysInfoForm form(nullptr, &taskBar);
        int position = -1;
        QString caption;
        QString step;
        // Runs when the fake is asked for capabilities, that is, inside the privileges step. It
        // records the bar position and the caption and step label of the visible progress window
        // at that moment.
        fake->OnCapabilities = [&] {
            position = form.ProgressBar->value();
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // Only a visible window with this object name is read, so a hidden progress window
                // left by another test does not supply the caption.
                if (w->objectName() == "SimpleProgressForm" && w->isVisible()) {
                    caption = w->windowTitle();
                    if (auto* label = w->findChild<QLabel*>("TaskLabel"))
                        step = label->text();
                }
            }
        };
        form.RefreshUI();
        // The privileges are the eighth of the thirteen steps.
        QCOMPARE(position, 7);
        QCOMPARE(caption, QString("Rendszer információk összegyűjtése"));
        QCOMPARE(step, QString("Lokális Windows jogosultságok"));
        // The window's bar is on the taskbar: one step per section, nothing
        // at rest before and after.
        QList<QVariantMap> expected{{{"progress-visible", false}}};
        // Each finished step sends its fraction: step 1 gives 1/13 ≈ 0.077, step 8 gives 8/13 ≈
        // 0.615, and step 13 gives exactly 1.0. The list closes with one hidden state.
        for (int done = 1; done <= 13; ++done)
            expected << QVariantMap{
                {"progress-visible", true}, {"progress", done / 13.0}, {"urgent", false}};
        expected << QVariantMap{{"progress-visible", false}};
        QCOMPARE(taskBar.Sent, expected);
    }

    // Each row names a tree list by object name, its two header titles and its expected first
    // name. An empty firstName skips the first-row check.
    void lists_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("nameTitle");
        QTest::addColumn<QString>("valueTitle");
        QTest::addColumn<QString>("firstName");
        QTest::newRow("program") << "ApplicationInfoList"
                                 << "Elem neve"
                                 << "Érték"
                                 << "Program fájl neve";
        QTest::newRow("operating system") << "WindowsInfoList"
                                          << "Elem neve"
                                          << "Érték"
                                          << "Windows verzió";
        QTest::newRow("hardware") << "HardwareInfoList"
                                  << "Elem neve"
                                  << "Érték"
                                  << "CPU azonosítója";
        QTest::newRow("software") << "SoftwareInfoList"
                                  << "Elem neve"
                                  << "Érték"
                                  << "Számítógépnév";
        QTest::newRow("environment") << "EnvironemtnsList"
                                     << "Kulcs"
                                     << "Érték"
                                     << "";
        QTest::newRow("folders") << "SpecialFoldersList"
                                 << "Elnevezés"
                                 << "Útvonal"
                                 << "Program";
        QTest::newRow("rights") << "UserRightsList"
                                << "Jogosultság"
                                << "Érték"
                                << "Rendszergazda";
        QTest::newRow("privileges") << "ProcessPrivilagesList"
                                    << "Jogosultság"
                                    << "Érték"
                                    << "cap_chown";
        QTest::newRow("system memory") << "SystemMemoryInfoList"
                                       << "Mérőszám neve"
                                       << "Érték"
                                       << "Memória terheltsége";
        QTest::newRow("program memory") << "ApplicationMemoryInfoList"
                                        << "Mérőszám neve"
                                        << "Érték"
                                        << "Apró memória blokkok teljes mérete";
        QTest::newRow("office") << "OfficeInfoList"
                                << "Csomag neve"
                                << "Verzió"
                                << "Word";
    }
    void lists() {
        QFETCH(QString, list);
        QFETCH(QString, nameTitle);
        QFETCH(QString, valueTitle);
        QFETCH(QString, firstName);
        // The fake supplies fixed operating system, CPU, network, capability and memory facts, so
        // the lists built from them have rows whatever the machine.
        auto facts = std::make_unique<TFakeSystemFacts>();
        facts->Os = {"Debian GNU/Linux", "", "12", "", "Linux", "6.1", "x86_64", true};
        facts->Cpu = {"Teszt CPU", 3000};
        facts->Net = {"gep1", "iroda", "kovacs", "10.0.0.2", true, false};
        // A single capability, so the privileges list begins with its name, "cap_chown".
        facts->Caps = {{0, "cap_chown", true}};
        // The memory figures are in bytes: 4LL << 30 is 4 GiB and 1LL << 30 is 1 GiB. The LL keeps
        // the shift 64-bit, since 4 << 30 overflows a 32-bit int.
        facts->Mem = {4LL << 30, 1LL << 30, 2LL << 30, 0, 0, 2LL << 30, 1LL << 30};
        TSysInfoModule module(std::move(facts));
        TSysInfoForm form;
        form.RefreshUI();
        // findChild searches the whole widget tree by object name, so a list with another name
        // gives null and fails at the next check.
        auto* grid = form.findChild<QTreeWidget*>(list);
        QVERIFY(grid != nullptr);
        QCOMPARE(grid->headerItem()->text(0), nameTitle);
        QCOMPARE(grid->headerItem()->text(1), valueTitle);
        QVERIFY(grid->topLevelItemCount() > 0);
        if (!firstName.isEmpty())
            QCOMPARE(grid->topLevelItem(0)->text(0), firstName);
        // Every row is split at its first "=" into the two columns.
        for (int i = 0; i < grid->topLevelItemCount(); ++i)
            QVERIFY(!grid->topLevelItem(i)->text(0).contains('='));
    }

    void pathAndRefresh() {
        const QByteArray saved = qgetenv("PATH");
        // The doubled colon makes an empty entry between "/usr/bin" and "/bin". The expected list
        // keeps it as an empty row, so splitting must not drop empty parts.
        qputenv("PATH", "/usr/bin::/bin");
        TSysInfoModule module;
        TSysInfoForm form;
        form.RefreshUI();
        QStringList path;
        for (int i = 0; i < form.PathList->count(); ++i)
            path << form.PathList->item(i)->text();
        QCOMPARE(path, QStringList({"/usr/bin", "", "/bin"}));
        // No version has been set on the module yet, so the version list has no rows.
        QCOMPARE(form.TarvolinInfoList->topLevelItemCount(), 0);

        // "Frissítés" reads everything afresh.
        qputenv("PATH", "/opt/x");
        // Set after the first fill, so the list can only show "9.1" if the refresh reads the
        // module again.
        module.TarvolinVersion = "9.1";
        QTest::mouseClick(form.RefreshButton, Qt::LeftButton);
        // Restored straight after the click, because the refresh has already read the new value.
        qputenv("PATH", saved);
        QCOMPARE(form.PathList->count(), 1);
        QCOMPARE(form.PathList->item(0)->text(), QString("/opt/x"));
        QCOMPARE(form.TarvolinInfoList->topLevelItemCount(), 1);
        QCOMPARE(form.TarvolinInfoList->topLevelItem(0)->text(1), QString("9.1"));
    }

    void clipboard() {
        {
            TCannedModule module;
            // The six lines are joined with newlines: the empty second line gives "\n\n", and the
            // empty last line leaves the text ending in a single "\n" after "Tarvolin".
            module.Lines = {"Program", "", "a=1", QString(80, '-'), "Tarvolin", ""};
            TSysInfoForm form;
            // Clearing first makes sure the compared text comes from this click.
            QGuiApplication::clipboard()->clear();
            QTest::mouseClick(form.ClipboardButton, Qt::LeftButton);
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     "Program\n\na=1\n" + QString(80, '-') + "\nTarvolin\n");
        }
        // The real text of this machine.
        TSysInfoModule module;
        TSysInfoForm form;
        QTest::mouseClick(form.ClipboardButton, Qt::LeftButton);
        const QString text = QGuiApplication::clipboard()->text();
        QVERIFY(text.startsWith("Program\n\nProgram fájl neve="));
        // Each section after the first follows a newline and an 80-dash separator, then its title
        // and an empty line. The last section's first row therefore appears as name=value right
        // after its title.
        QVERIFY(text.contains("\n" + QString(80, '-') + "\nTelepített Office csomagok\n\nWord="));
    }

    // SafeShowSystemInfo runs the window modally and returns only when it closes. A 20 ms timer
    // firing inside that modal loop reads the form and clicks Close.
    void safeShow() {
        TSysInfoModule module;
        QString title;
        int windowsRows = -1;
        bool closed = false;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, [&] {
            auto* form = qobject_cast<TSysInfoForm*>(QApplication::activeModalWidget());
            // closed stops a second click while the form is already closing, and the null check
            // skips ticks before the form becomes modal.
            if (form == nullptr || closed)
                return;
            title = form->windowTitle();
            windowsRows = form->WindowsInfoList->topLevelItemCount();
            closed = true;
            QTest::mouseClick(form->CloseButton, Qt::LeftButton);
        });
        closer.start();
        // The timer was started first, because this call does not return until the modal window is
        // closed.
        TSysInfoForm::SafeShowSystemInfo();
        closer.stop();
        QVERIFY(closed);
        QCOMPARE(title, QString("Rendszer információk"));
        QVERIFY(windowsRows > 0);
        // QTRY_VERIFY keeps processing events until no form is left or it times out.
        QTRY_VERIFY(OpenForms().isEmpty());
    }

    void safeShowReportsFailure() {
        auto facts = std::make_unique<TFakeSystemFacts>();
        // Makes the fake's capability query fail, which is the eighth filling step according to
        // progressWhileFilling.
        facts->CapsFail = true;
        TSysInfoModule module(std::move(facts));
        // A window that opened anyway would block here; close it and fail.
        bool opened = false;
        QTimer guard;
        guard.setInterval(20);
        // If a form does become modal it is rejected, so the test fails at the opened check
        // instead of blocking forever.
        connect(&guard, &QTimer::timeout, [&] {
            if (auto* form = qobject_cast<TSysInfoForm*>(QApplication::activeModalWidget())) {
                opened = true;
                form->reject();
            }
        });
        guard.start();
        TSysInfoForm::SafeShowSystemInfo();
        guard.stop();
        QVERIFY(!opened);
        QCOMPARE(presenter.FShown.size(), 1);
        // value(0) gives an empty string when nothing was shown, and the message is printed when
        // the check fails.
        QVERIFY2(presenter.FShown.value(0).contains("/proc/self/status"),
                 qPrintable(presenter.FShown.value(0)));
        QTRY_VERIFY(OpenForms().isEmpty());
        // The progress window of the filling is gone too; nothing stays disabled.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible() || w->isEnabled(), qPrintable(w->objectName()));
    }
};

// QTEST_MAIN creates a full QApplication, which the widgets, the clipboard and the modal loop
// need.
QTEST_MAIN(TestSysInfoForm)
#include "tst_SysInfoForm.moc"
