// ctest-label: gui
// ctest-timeout: 120
// The main window: its grid rows follow the supervised clients, its pictures
// come from the capture pass, it refuses to close while a client runs, its
// check boxes save at once and its status line follows the login.
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Client/TarvolinStarter/Main/Ui/MainForm.h"
#include "Common/Debug/Debugger.h"
#include "Common/Environments/Environments.h"
#include "Common/Session/Sessions.h"
#include "Support/PictureCompare.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <atomic>

namespace {

constexpr int Wait = 20000;

class TTestModule : public TMainModule {
public:
    using TMainModule::TMainModule;
    bool Connected() const override { return FConnected; }
    bool FConnected = false;
    // Requests to end the message loop.
    int Terminations = 0;

protected:
    void TerminateApplication() override { ++Terminations; }
};

QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The colour drawn near the top-left corner of a grid cell.
QColor CellColour(QTableWidget* grid, int row, int column) {
    const QImage image = grid->viewport()->grab().toImage();
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    return image.pixelColor(cell.topLeft() + QPoint(3, 3));
}

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> AppData;
    QTemporaryDir Scripts;
    // The dialogs the module (and so its window) asks through.
    TRecordingDialogs Dialogs;
    QString SleepScript;
    std::unique_ptr<TTestModule> FModule;

    TTestModule& Module() { return *FModule; }

    // A supervised program that keeps running until it is ended.
    TDebuggedProcess* StartSleeper() {
        TDebuggedProcess* process = Debugger().DebugProcess(SleepScript, true);
        if (!QTest::qWaitFor([process] { return process->ProcessInfo().Active(); }, Wait))
            return nullptr;
        return process;
    }
    // Runs the test function again in this program at double scale; its
    // failure fails the calling test, with its output.
    static void RunAtDoubleScale(const QString& function) {
        QProcess scaled;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        scaled.setProcessEnvironment(env);
        scaled.start(QCoreApplication::applicationFilePath(), {function});
        QVERIFY(scaled.waitForFinished(Wait));
        QVERIFY2(scaled.exitStatus() == QProcess::NormalExit && scaled.exitCode() == 0,
                 scaled.readAllStandardOutput().constData());
    }
    // Shows the form at its default size on its "Rendszer" page.
    static bool ShowSystemPage(TMainForm& form) {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        auto* pages = form.findChild<QTabWidget*>(QStringLiteral("ThePageControl"));
        pages->setCurrentWidget(form.findChild<QWidget*>(QStringLiteral("SystemPage")));
        return true;
    }
    static bool End(TDebuggedProcess* process) {
        process->Terminate();
        return QTest::qWaitFor([process] { return !process->IsRunning(); }, Wait);
    }

private slots:
    void initTestCase() {
        // The gui tests run without a display for the starter's pictures.
        qunsetenv("DISPLAY");
        SleepScript = Scripts.filePath(QStringLiteral("sleeper.sh"));
        QFile script(SleepScript);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec sleep 60\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    void init() {
        AppData = std::make_unique<TTempAppData>();
        Dialogs.Clear();
        FModule = std::make_unique<TTestModule>(AppData->Folders());
        FModule->Ui().Dialogs = &Dialogs;
    }
    void cleanup() {
        // A failed test leaves no supervised program running behind it.
        for (const auto& process : Debugger())
            if (process->ProcessInfo().Active())
                QVERIFY(End(process.get()));
        FModule.reset();
        AppData.reset();
    }

    // Rows appear in the order of starting; with ShowExitedProcesses off an
    // ended client's row goes, with it on the row shrinks and stays; turning
    // the setting over later changes no row.
    void gridRowsFollowClients() {
        TMainForm form(Module());
        QTableWidget* grid = form.Grid();
        QCOMPARE(grid->columnCount(), 5);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->rowHeight(0), 100);
        // Programs never started count as running.
        TDebuggedProcess* a = Debugger().DebugProcess(QStringLiteral("/bin/true"), false);
        TDebuggedProcess* b = Debugger().DebugProcess(QStringLiteral("/bin/true"), false);
        TDebuggedProcess* c = Debugger().DebugProcess(QStringLiteral("/bin/true"), false);
        Module().SetShowExitedProcesses(false);
        form.TarvolinStarted(a, QStringLiteral("kovacs"), QStringLiteral("Teszt"));
        QCOMPARE(grid->rowCount(), 1);
        form.TarvolinStarted(b, QStringLiteral("nagy"), QStringLiteral("Teszt"));
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->rowHeight(1), 100);
        QCOMPARE(form.Rows().At(1)->Process, b);

        form.ProcessExited(a);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(form.Rows().At(0)->Process, b);
        QCOMPARE(form.Rows().At(0)->UserName, QStringLiteral("nagy"));

        // Turned on through the settings page; the removed row stays away.
        form.findChild<QCheckBox*>(QStringLiteral("ShowExitedProcessesCheckBox"))->click();
        QVERIFY(Module().ShowExitedProcesses());
        QCOMPARE(form.Rows().Count(), 1);
        form.ProcessExited(b);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->rowHeight(0), 18);

        // Turned off: the marked row stays; the next client adds a full row.
        Module().SetShowExitedProcesses(false);
        form.TarvolinStarted(c, QStringLiteral("kiss"), QStringLiteral("Teszt"));
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->rowHeight(0), 18);
        QCOMPARE(grid->rowHeight(1), 100);
        QCOMPARE(form.Rows().At(0)->Process, b);
        QCOMPARE(form.Rows().At(1)->Process, c);
    }

    // Running rows are sky blue, ended ones silver, the empty row has the
    // grid's own colour.
    void gridColours() {
        TMainForm form(Module());
        form.resize(786, 454);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTableWidget* grid = form.Grid();
        const QColor empty = CellColour(grid, 0, 2);
        TDebuggedProcess* running = Debugger().DebugProcess(QStringLiteral("/bin/true"), false);
        TDebuggedProcess* ended = Debugger().DebugProcess(QStringLiteral("/bin/true"), true);
        QTRY_VERIFY_WITH_TIMEOUT(!ended->IsRunning(), Wait);
        Module().SetShowExitedProcesses(true);
        form.TarvolinStarted(running, QStringLiteral("kovacs"), QStringLiteral("Teszt"));
        form.TarvolinStarted(ended, QStringLiteral("nagy"), QStringLiteral("Teszt"));
        form.ProcessExited(ended);
        QCOMPARE(CellColour(grid, 0, 2), QColor(0xA6, 0xCA, 0xF0));
        QCOMPARE(CellColour(grid, 1, 2), QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(CellColour(grid, 1, 4), QColor(0xC0, 0xC0, 0xC0));
        QVERIFY(empty != QColor(0xA6, 0xCA, 0xF0) && empty != QColor(0xC0, 0xC0, 0xC0));
    }

    // The client's end is told while its supervision winds up (the debug
    // thread waits for the handler): the row turns silver at once.
    void exitedRowAtOnce() {
        TMainForm form(Module());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Module().SetShowExitedProcesses(true);
        TDebuggedProcess* process = StartSleeper();
        QVERIFY(process);
        form.TarvolinStarted(process, QStringLiteral("kovacs"), QStringLiteral("Teszt"));
        QCOMPARE(CellColour(form.Grid(), 0, 4), QColor(0xA6, 0xCA, 0xF0));
        form.ProcessExited(process);
        QVERIFY(process->IsRunning());
        QCOMPARE(CellColour(form.Grid(), 0, 2), QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(CellColour(form.Grid(), 0, 4), QColor(0xC0, 0xC0, 0xC0));
    }

    // The user sizes a row by dragging its lower edge in the fixed first
    // column.
    void rowsResizedByUser() {
        TMainForm form(Module());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTableWidget* grid = form.Grid();
        QHeaderView* rows = grid->verticalHeader();
        QVERIFY(rows->isVisible());
        QCOMPARE(rows->width(), 10);
        QVERIFY(grid->isColumnHidden(0));
        QCOMPARE(grid->model()->headerData(0, Qt::Vertical).toString(), QString());
        const QPoint edge(rows->width() / 2, grid->rowHeight(0) - 1);
        QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, edge);
        QTest::mouseMove(rows->viewport(), edge + QPoint(0, 30));
        QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, edge + QPoint(0, 30));
        QCOMPARE(grid->rowHeight(0), 130);
    }

    // The timer's pass puts the running client's picture, fitted to its
    // cell, into the row; an ended client's picture becomes empty.
    void timerRefreshesPictures() {
        QList<uint32_t> captured;
        TMainForm form(Module(), nullptr, [&captured](uint32_t pid) {
            captured << pid;
            QImage image(400, 200, QImage::Format_RGB32);
            image.fill(Qt::green);
            return image;
        });
        QCOMPARE(form.ImageCaptureTimer()->interval(), 1000);
        QVERIFY(form.ImageCaptureTimer()->isActive());
        TDebuggedProcess* process = StartSleeper();
        QVERIFY(process);
        const uint32_t pid = process->Id();
        form.TarvolinStarted(process, QStringLiteral("kovacs"), QStringLiteral("Teszt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Rows().At(0)->Picture.isNull(), Wait);
        QVERIFY(captured.contains(pid));
        const qreal ratio = form.devicePixelRatioF();
        const QRect cell(0, 0, qRound(form.Grid()->columnWidth(1) * ratio), qRound(100 * ratio));
        QCOMPARE(form.Rows().At(0)->Picture.size(), FitPicture(cell, QSize(400, 200)).size());
        QVERIFY(End(process));
        QTRY_VERIFY_WITH_TIMEOUT(form.Rows().At(0)->Picture.isNull(), Wait);
    }

    // A pass that takes no picture of a running client (its window
    // minimised or gone for a while), takes a wholly black one or fails
    // leaves the client's last picture in place; once the client has ended
    // its picture goes.
    void lastPictureKept_data() {
        QTest::addColumn<QString>("next");
        QTest::newRow("none") << "none";
        QTest::newRow("black") << "black";
        QTest::newRow("failure") << "failure";
    }
    void lastPictureKept() {
        QFETCH(QString, next);
        std::atomic<int> captures{0};
        std::atomic<bool> good{true};
        TMainForm form(Module(), nullptr, [&](uint32_t) {
            ++captures;
            if (!good && next == QLatin1String("failure"))
                throw std::runtime_error("no display");
            if (!good && next == QLatin1String("none"))
                return QImage();
            QImage image(400, 200, QImage::Format_RGB32);
            image.fill(good ? Qt::green : Qt::black);
            return image;
        });
        TDebuggedProcess* process = StartSleeper();
        QVERIFY(process);
        form.TarvolinStarted(process, QStringLiteral("kovacs"), QStringLiteral("Teszt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Rows().At(0)->Picture.isNull(), Wait);
        good = false;
        const int seen = captures;
        // Two whole passes without a good picture.
        QTRY_VERIFY_WITH_TIMEOUT(captures >= seen + 2 && !form.ScreenShots()->IsRunning(), Wait);
        const QImage kept = form.Rows().At(0)->Picture;
        QVERIFY(!kept.isNull());
        QCOMPARE(kept.pixelColor(kept.width() / 2, kept.height() / 2), QColor(Qt::green));
        QVERIFY(End(process));
        QTRY_VERIFY_WITH_TIMEOUT(form.Rows().At(0)->Picture.isNull(), Wait);
    }

    // Where no picture of another program's window can be had (no X
    // display for the starter: a session that offers only Wayland), a
    // running client's cell says so instead of staying empty.
    void picturesNotAvailableSaySo() {
        QCOMPARE(PictureNotAvailableText(), QStringLiteral("Előnézet nem érhető el"));
        TMainForm form(Module());
        form.resize(786, 454);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.ScreenShots()->PicturesAvailable());
        TDebuggedProcess* process = StartSleeper();
        QVERIFY(process);
        form.TarvolinStarted(process, QStringLiteral("kovacs"), QStringLiteral("Teszt"));
        QTableWidget* grid = form.Grid();
        grid->clearSelection();
        const QRect cell = grid->visualRect(grid->model()->index(0, 1));
        const auto drawn = [&](const QString& text) {
            QImage image(cell.size(), QImage::Format_RGB32);
            image.fill(QColor(0xA6, 0xCA, 0xF0));
            QPainter painter(&image);
            painter.setFont(grid->viewport()->font());
            painter.setPen(grid->palette().color(QPalette::Text));
            painter.drawText(QRect(QPoint(0, 0), cell.size()).adjusted(2, 2, -2, -2),
                             Qt::AlignCenter | Qt::TextWordWrap, text);
            return image;
        };
        const QImage shown =
            grid->viewport()->grab(cell).toImage().convertToFormat(QImage::Format_RGB32);
        const double fromNote = PictureDifference(shown, drawn(PictureNotAvailableText()));
        const double fromEmpty = PictureDifference(shown, drawn(QString()));
        QVERIFY2(fromNote < 2 && fromEmpty > 4 * fromNote + 2,
                 qPrintable(QStringLiteral("from the note %1, from an empty cell %2")
                                .arg(fromNote)
                                .arg(fromEmpty)));
        QVERIFY(End(process));
    }

    // While a supervised client runs the window stays, with the information
    // box; afterwards it closes, and closing it ends the program as
    // "Kilépés" does.
    void closeRefusedWhileClientRuns() {
        TMainForm form(Module());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TDebuggedProcess* process = StartSleeper();
        QVERIFY(process);
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QCOMPARE(Module().Terminations, 0);
        QCOMPARE(Dialogs.Information,
                 QStringList({QStringLiteral("Nem lehet bezárni az Indítópultot, amíg futnak "
                                             "felügyelt programok.|"
                                             "Az Indítópult még felügyel egy vagy több futó "
                                             "programot. Amíg nem lép ki ezekből a programokból, "
                                             "addig nem lehet bezárni az Indítópultot.")}));
        QVERIFY(End(process));
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QCOMPARE(Dialogs.Information.size(), 1);
        QCOMPARE(Module().Terminations, 1);
    }

    void checkBoxSavesAtOnce_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("element");
        QTest::newRow("show exited") << "ShowExitedProcessesCheckBox"
                                     << "ShowExitedProcesses";
        QTest::newRow("exit after last") << "ExitAfterLastProcessExitCheckBox"
                                         << "ExitAfterLastProcessExit";
        QTest::newRow("auto start") << "AutoStartTarvolinCheckBox"
                                    << "AutoStartTarvolin";
    }
    // A click writes the settings file before anything else happens; a
    // change made by the module shows on the box without a second write.
    void checkBoxSavesAtOnce() {
        QFETCH(QString, box);
        QFETCH(QString, element);
        TMainForm form(Module());
        auto* check = form.findChild<QCheckBox*>(box);
        QVERIFY(check);
        const bool before = check->isChecked();
        const QString fileName = Module().GetSettingsFileName();
        check->click();
        const auto tag = [&](bool on) {
            return QStringLiteral("<%1>%2</%1>")
                .arg(element, on ? QStringLiteral("True") : QStringLiteral("False"))
                .toUtf8();
        };
        QVERIFY2(ReadAll(fileName).contains(tag(!before)), ReadAll(fileName).constData());
        check->click();
        QVERIFY(ReadAll(fileName).contains(tag(before)));
        QCOMPARE(check->isChecked(), before);
    }

    // The form registers with the module while it exists; the status line
    // follows the login.
    void statusFollowsLogin() {
        auto form = std::make_unique<TMainForm>(Module());
        QCOMPARE(Module().StarterWindow(), static_cast<IStarterWindow*>(form.get()));
        QVERIFY(form->StatusText().startsWith(QStringLiteral("Nincsen belépve (Verzió: ")));
        Module().Environments->CreateDefault();
        TEnvironment* env = Module().Environments->Environments().first();
        env->SetDescription(QStringLiteral("Éles rendszer"));
        Module().Sessions->ActivateSession(env->Id(), QStringLiteral("kovacs"),
                                           QStringLiteral("titok"));
        Module().FConnected = true;
        form->RefreshUI();
        QVERIFY2(form->StatusText().startsWith(QStringLiteral(
                     "Belépve a(z) Éles rendszer környezetben kovacs felhasználóként (Verzió: ")),
                 qPrintable(form->StatusText()));
        QVERIFY(form->StatusText().endsWith(QLatin1Char(')')));
        Module().FConnected = false;
        form->RefreshUI();
        QVERIFY(form->StatusText().startsWith(QStringLiteral("Nincsen belépve (Verzió: ")));
        form.reset();
        QVERIFY(Module().StarterWindow() == nullptr);
    }

    // At the normal and at double scale every title, caption and button
    // text fits its place; the double-scale run is this program again.
    void nothingClipped() {
        TMainForm form(Module());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* pages = form.findChild<QTabWidget*>(QStringLiteral("ThePageControl"));
        QVERIFY(pages);
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            for (QAbstractButton* button : pages->widget(page)->findChildren<QAbstractButton*>()) {
                if (!button->isVisible())
                    continue;
                QVERIFY2(button->width() >= button->sizeHint().width() &&
                             button->height() >= button->sizeHint().height(),
                         qPrintable(button->objectName()));
            }
        }
        QTableWidget* grid = form.Grid();
        for (int c = 1; c < grid->columnCount(); ++c) {
            const QString title = grid->horizontalHeaderItem(c)->text();
            QVERIFY2(grid->columnWidth(c) >=
                         grid->horizontalHeader()->fontMetrics().horizontalAdvance(title),
                     qPrintable(title));
        }
        QVERIFY(grid->horizontalHeader()->height() >=
                grid->horizontalHeader()->fontMetrics().height());
        if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            RunAtDoubleScale(QStringLiteral("nothingClipped"));
    }

    // At the window's default size, at the normal and at double scale, the
    // system page shows all five buttons (none in an overflow menu), 155
    // wide each; the double-scale run is this program again.
    void allSystemButtonsShow() {
        Module().ActionStartAdmin->setEnabled(true);
        TMainForm form(Module());
        QVERIFY(ShowSystemPage(form));
        auto* bar = form.findChild<QToolBar*>(QStringLiteral("SystemToolBar"));
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        for (const char* name :
             {"TicketInfoToolButton", "NetworkSetupToolButton", "SystemInfoToolButton",
              "OpenLocalFolderToolButton", "ToolButton1"}) {
            auto* button = form.findChild<QToolButton*>(QLatin1String(name));
            QVERIFY2(button && button->isVisible(), name);
            QVERIFY2(bar->rect().contains(button->geometry()), name);
            QCOMPARE(button->width(), 155);
            QVERIFY2(button->width() >= button->sizeHint().width(), name);
        }
        const auto* overflow =
            bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(overflow == nullptr || !overflow->isVisible());
        if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            RunAtDoubleScale(QStringLiteral("allSystemButtonsShow"));
    }

    // The administration tool's button shows exactly while its action is
    // enabled.
    void adminButtonFollowsAction() {
        Module().ActionStartAdmin->setEnabled(false);
        TMainForm form(Module());
        QVERIFY(ShowSystemPage(form));
        auto* admin = form.findChild<QToolButton*>(QStringLiteral("ToolButton1"));
        QVERIFY(admin);
        QVERIFY(!admin->isVisible());
        Module().ActionStartAdmin->setEnabled(true);
        QTRY_VERIFY(admin->isVisible());
        Module().ActionStartAdmin->setEnabled(false);
        QTRY_VERIFY(!admin->isVisible());
        // The other buttons stay.
        QVERIFY(
            form.findChild<QToolButton*>(QStringLiteral("OpenLocalFolderToolButton"))->isVisible());
    }

    // The client and system pages are filled by the time anyone looks at
    // them: when the window first shows, and before that when a log line or
    // a client arrives; whichever comes first, the window ends up with one
    // of each toolbar and the lines and rows it was given.
    void pagesFilledWhenNeeded_data() {
        QTest::addColumn<QString>("first");
        QTest::newRow("shown") << "show";
        QTest::newRow("log line") << "log";
        QTest::newRow("client") << "client";
    }
    void pagesFilledWhenNeeded() {
        QFETCH(QString, first);
        TMainForm form(Module());
        // Not needed for the start-up's login dialog, so not built yet.
        QVERIFY(form.findChild<QToolBar*>() == nullptr);
        QVERIFY(form.findChild<QCheckBox*>(QStringLiteral("AutoStartTarvolinCheckBox")));
        TDebuggedProcess* process = nullptr;
        if (first == QLatin1String("show")) {
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
        } else if (first == QLatin1String("log")) {
            form.AddSystemLog(QStringLiteral("Tarvolin indítása"));
        } else {
            process = StartSleeper();
            QVERIFY(process);
            form.TarvolinStarted(process, QStringLiteral("kovacs"), QStringLiteral("Teszt"));
        }
        const QStringList names = {QStringLiteral("StartTarvolinToolButton"),
                                   QStringLiteral("ConnectToolButton"),
                                   QStringLiteral("TicketInfoToolButton"),
                                   QStringLiteral("NetworkSetupToolButton"),
                                   QStringLiteral("SystemInfoToolButton"),
                                   QStringLiteral("OpenLocalFolderToolButton"),
                                   QStringLiteral("ToolButton1")};
        for (const QString& name : names)
            QVERIFY2(form.findChildren<QToolButton*>(name).size() == 1, qPrintable(name));
        QCOMPARE(form.findChildren<QToolBar*>().size(), 2);
        QCOMPARE(form.findChildren<QTableWidget*>().size(), 1);
        QCOMPARE(form.Grid()->parentWidget(), form.findChild<QWidget*>("TarvolinPage"));
        QCOMPARE(form.SystemMemo()->parentWidget(), form.findChild<QWidget*>("SystemPage"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.findChildren<QToolBar*>().size(), 2);
        QVERIFY(form.Grid()->isVisible());
        if (first == QLatin1String("log"))
            QCOMPARE(form.SystemMemo()->toPlainText(), QStringLiteral("Tarvolin indítása"));
        if (process != nullptr) {
            QCOMPARE(form.Grid()->rowCount(), 1);
            QCOMPARE(form.Rows().At(0)->Process, process);
            QCOMPARE(CellColour(form.Grid(), 0, 2), QColor(0xA6, 0xCA, 0xF0));
        }
    }

    // Without a notification area minimising keeps the window on the
    // taskbar; ActionShowMain brings it back.
    void minimiseWithoutTray() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        TMainForm form(Module());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.showMinimized();
        QTRY_VERIFY(form.isMinimized());
        QTest::qWait(0);
        QVERIFY(form.isVisible());
        Module().ActionShowMain->trigger();
        QTRY_VERIFY(!form.isMinimized());
        QVERIFY(form.isVisible());
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_MainForm.moc"
