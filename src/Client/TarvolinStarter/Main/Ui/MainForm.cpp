#include "Client/TarvolinStarter/Main/Ui/MainForm.h"

#include "Client/Common/Error/Ui/TicketsForm.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Config/Config.h"
#include "Common/Debug/Debugger.h"
#include "Common/Environments/Environments.h"
#include "Common/Images/Ui/DeferredIcon.h"
#include "Common/Images/Ui/ImagesModule.h"
#include "Common/Session/Sessions.h"
#include "Common/Util/MessageDialogs.h"
#include "Common/Util/SysUtilsEx.h"
#include "Common/Util/Ui/FormFactory.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

std::unique_ptr<TMainForm> MainForm;

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("TMainForm", text);
}

const QColor RunningColor(0xA6, 0xCA, 0xF0); // F0CAA6 in BGR order
// Around the contents of the client and system pages: the five buttons of
// the system page, 155 wide each, fit the window's default width.
constexpr int PageMargin = 2;
const QColor ExitedColor(0xC0, 0xC0, 0xC0);

// Draws the data cells from the window's rows; the grid holds no items.
class TGridDelegate : public QStyledItemDelegate {
public:
    // picturesAvailable tells whether the clients' pictures can be taken
    // at all on this desktop.
    TGridDelegate(const TStarterRows& rows, std::function<bool()> picturesAvailable,
                  QObject* parent)
        : QStyledItemDelegate(parent), FRows(rows),
          FPicturesAvailable(std::move(picturesAvailable)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int column = index.column();
        if (column == 0)
            return;
        const TStarterRows::TRowData* row = FRows.At(index.row());
        if (row == nullptr)
            return; // the grid's own colour
        const bool running = row->Running();
        painter->save();
        painter->fillRect(option.rect, running ? RunningColor : ExitedColor);
        if (option.state.testFlag(QStyle::State_Selected)) {
            painter->setPen(option.palette.color(QPalette::Highlight));
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        QString text;
        int flags = Qt::AlignCenter | Qt::TextSingleLine;
        switch (column) {
        case 1:
            if (!row->Picture.isNull()) {
                painter->drawImage(FitPicture(option.rect, row->Picture.size()), row->Picture);
            } else if (running && !FPicturesAvailable()) {
                // Rather than an empty cell: the desktop gives no pictures
                // of other programs' windows.
                text = PictureNotAvailableText();
                flags = Qt::AlignCenter | Qt::TextWordWrap;
            }
            break;
        case 2:
            text = row->UserName;
            break;
        case 3:
            text = row->EnvName;
            break;
        case 4:
            text = running ? Tr("Fut") : Tr("Leállt");
            break;
        default:
            break;
        }
        if (!text.isEmpty()) {
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(option.rect.adjusted(2, 2, -2, -2), flags, text);
        }
        painter->restore();
    }

private:
    const TStarterRows& FRows;
    std::function<bool()> FPicturesAvailable;
};

// On Wayland the compositor alone restores or raises a window; a program can
// only map its window afresh.
bool OnWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QAction* ModuleAction(const TMainModule& module, const char* name) {
    return module.findChild<QAction*>(QLatin1String(name));
}

// A toolbar of large captioned buttons side by side, as wide as they are
// together: no handle, no gaps.
QToolBar* NewLargeButtonBar(QWidget* page, const char* name) {
    auto* bar = new QToolBar(page);
    bar->setObjectName(QLatin1String(name));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(32, 32));
    bar->layout()->setSpacing(0);
    bar->layout()->setContentsMargins(0, 0, 0, 0);
    return bar;
}

// The caption on two lines, broken at the space nearest its middle, when it
// is wider than the room it has on one line.
QString FittedCaption(const QString& caption, const QFontMetrics& metrics, int room) {
    if (metrics.horizontalAdvance(caption) <= room)
        return caption;
    qsizetype best = -1;
    for (qsizetype at = caption.indexOf(u' '); at >= 0; at = caption.indexOf(u' ', at + 1))
        if (best < 0 || qAbs(at - caption.size() / 2) < qAbs(best - caption.size() / 2))
            best = at;
    if (best < 0)
        return caption;
    return caption.left(best) + QLatin1Char('\n') + caption.mid(best + 1);
}

// A large captioned button of the given width for the module's action, when
// the module has it; its place on the toolbar (which shows or hides it).
QAction* AddLargeButton(QToolBar* bar, const TMainModule& module, const char* action,
                        const char* buttonName, int width) {
    QAction* a = ModuleAction(module, action);
    if (a == nullptr)
        return nullptr;
    auto* button = new QToolButton(bar);
    button->setObjectName(QLatin1String(buttonName));
    button->setDefaultAction(a);
    button->setToolButtonStyle(bar->toolButtonStyle());
    button->setIconSize(bar->iconSize());
    button->setAutoRaise(true);
    // As a toolbar's own buttons: clicked, never tabbed to.
    button->setFocusPolicy(Qt::NoFocus);
    // A caption too long for the button's width goes on two lines.
    const auto fit = [button, a, width] {
        const int room = width - 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin) - 8;
        button->setText(FittedCaption(a->text(), button->fontMetrics(), room));
    };
    fit();
    QObject::connect(a, &QAction::changed, button, fit);
    button->setMinimumSize(width, 70);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return bar->addWidget(button);
}

} // namespace

TMainForm::TMainForm(TMainModule& module, QWidget* parent, TScreenShotPass::TCapture capture)
    : QMainWindow(parent), FModule(module) {
    FRefreshing = true;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(Tr("Tarvolin - Indítópult"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setMinimumSize(500, 400);
    resize(786, 454);

    if (ImagesModule) {
        for (QAction* a : FModule.findChildren<QAction*>()) {
            const int image = a->property("ImageIndex").toInt();
            if (image >= 0)
                a->setIcon(ImagesModule->BigIcon(image));
        }
    }

    ThePageControl = new QTabWidget(this);
    ThePageControl->setObjectName(QStringLiteral("ThePageControl"));
    setCentralWidget(ThePageControl);
    // The pages are in their places before they are filled: the first page
    // shown would otherwise lay out its contents now, and again when the
    // window is first shown. The grid and the log, with their toolbars, are
    // not needed before the window shows or a client starts; the start-up's
    // login dialog comes up without waiting for them.
    TarvolinPage = new QWidget;
    TarvolinPage->setObjectName(QStringLiteral("TarvolinPage"));
    ThePageControl->addTab(TarvolinPage, Tr("Tarvolin"));
    SystemPage = new QWidget;
    SystemPage->setObjectName(QStringLiteral("SystemPage"));
    ThePageControl->addTab(SystemPage, Tr("Rendszer"));
    BuildSetupPage();

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar"));
    setStatusBar(status);

    BuildTray();

    FScreenShots = new TScreenShotPass(this, std::move(capture));
    connect(FScreenShots, &TScreenShotPass::Finished, this, &TMainForm::PicturesArrived);
    FImageCaptureTimer = new QTimer(this);
    FImageCaptureTimer->setObjectName(QStringLiteral("ImageCaptureTimer"));
    FImageCaptureTimer->setInterval(1000);
    connect(FImageCaptureTimer, &QTimer::timeout, this, &TMainForm::ImageCaptureTimerTimer);
    FImageCaptureTimer->start();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FRefreshing = false;
    RefreshUI();
    FModule.SetStarterWindow(this);
}

TMainForm::~TMainForm() {
    if (FModule.StarterWindow() == this)
        FModule.SetStarterWindow(nullptr);
    FImageCaptureTimer->stop();
}

void TMainForm::setVisible(bool visible) {
    if (visible)
        BuildPageContents();
    QMainWindow::setVisible(visible);
}

QTableWidget* TMainForm::Grid() {
    BuildPageContents();
    return TarvolinGrid;
}

QPlainTextEdit* TMainForm::SystemMemo() {
    BuildPageContents();
    return FSystemMemo;
}

void TMainForm::BuildPageContents() {
    if (FPagesBuilt)
        return;
    FPagesBuilt = true;
    BuildTarvolinPage();
    BuildSystemPage();
}

void TMainForm::BuildTarvolinPage() {
    QWidget* page = TarvolinPage;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(PageMargin, PageMargin, PageMargin, PageMargin);
    TarvolinToolBar = NewLargeButtonBar(page, "TarvolinToolBar");
    AddLargeButton(TarvolinToolBar, FModule, "ActionStartTarvolin", "StartTarvolinToolButton", 246);
    AddLargeButton(TarvolinToolBar, FModule, "ActionConnect", "ConnectToolButton", 246);

    TarvolinGrid = new QTableWidget(1, 5, page);
    TarvolinGrid->setObjectName(QStringLiteral("TarvolinGrid"));
    TarvolinGrid->setHorizontalHeaderLabels(
        {QString(), Tr("Tarvolin alkalmazás"), Tr("Felhasználó"), Tr("Környezet"), Tr("Státusz")});
    QHeaderView* header = TarvolinGrid->horizontalHeader();
    // The design's widths, wider where a larger font or scale would cut a
    // column's title.
    const int widths[] = {10, 100, 140, 160, 60};
    for (int c = 0; c < 5; ++c) {
        const QString title = TarvolinGrid->horizontalHeaderItem(c)->text();
        const int needed =
            title.isEmpty() ? 0 : header->fontMetrics().horizontalAdvance(title) + 16;
        TarvolinGrid->setColumnWidth(c, qMax(widths[c], needed));
    }
    header->setMinimumSectionSize(10);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(true);
    header->setFixedHeight(
        header->fontMetrics().height() + 6 > 21 ? header->fontMetrics().height() + 6 : 21);
    // The fixed first column is the rows' header: empty, and the user sizes
    // the rows on it.
    QHeaderView* rowHeader = TarvolinGrid->verticalHeader();
    rowHeader->setFixedWidth(widths[0]);
    rowHeader->setMinimumSectionSize(TStarterRows::ExitedRowHeight);
    rowHeader->setSectionResizeMode(QHeaderView::Interactive);
    TarvolinGrid->setColumnHidden(0, true);
    TarvolinGrid->setVerticalHeaderItem(0, new QTableWidgetItem);
    TarvolinGrid->setRowHeight(0, TStarterRows::RowHeight);
    TarvolinGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    TarvolinGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    TarvolinGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TarvolinGrid->setShowGrid(true);
    TarvolinGrid->setItemDelegate(new TGridDelegate(
        FGridRows, [this] { return FScreenShots->PicturesAvailable(); }, TarvolinGrid));
    connect(TarvolinGrid, &QTableWidget::cellDoubleClicked, this, &TMainForm::GridDblClick);
    layout->addWidget(TarvolinToolBar);
    layout->addWidget(TarvolinGrid);
}

void TMainForm::BuildSystemPage() {
    QWidget* page = SystemPage;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(PageMargin, PageMargin, PageMargin, PageMargin);
    SystemToolBar = NewLargeButtonBar(page, "SystemToolBar");
    AddLargeButton(SystemToolBar, FModule, "ActionTicketInfo", "TicketInfoToolButton", 155);
    AddLargeButton(SystemToolBar, FModule, "ActionNetworkSetup", "NetworkSetupToolButton", 155);
    AddLargeButton(SystemToolBar, FModule, "ActionSystemInfo", "SystemInfoToolButton", 155);
    AddLargeButton(SystemToolBar, FModule, "ActionOpenLocalFolder", "OpenLocalFolderToolButton",
                   155);
    // The administration tool's button shows exactly while its action is
    // enabled (a local package of the tool exists).
    if (QAction* admin =
            AddLargeButton(SystemToolBar, FModule, "ActionStartAdmin", "ToolButton1", 155)) {
        QAction* start = ModuleAction(FModule, "ActionStartAdmin");
        const auto follow = [admin, start] { admin->setVisible(start->isEnabled()); };
        follow();
        connect(start, &QAction::changed, admin, follow);
    }
    FSystemMemo = new QPlainTextEdit(page);
    FSystemMemo->setObjectName(QStringLiteral("SystemMemo"));
    FSystemMemo->setReadOnly(true);
    FSystemMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    FSystemMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FSystemMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(SystemToolBar);
    layout->addWidget(FSystemMemo);
}

void TMainForm::BuildSetupPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SetupPage"));
    ThePageControl->addTab(page, Tr("Beállítások"));
    auto* layout = new QVBoxLayout(page);
    auto* starterGroup = new QGroupBox(Tr("Indítópult beállítások"), page);
    auto* starterLayout = new QVBoxLayout(starterGroup);
    auto checkBox = [&](const char* name, const char* text) {
        auto* box = new QCheckBox(Tr(text), starterGroup);
        box->setObjectName(QLatin1String(name));
        box->setChecked(true);
        starterLayout->addWidget(box);
        return box;
    };
    ShowExitedProcessesCheckBox = checkBox("ShowExitedProcessesCheckBox",
                                           "Leállított Tarvolin kliensek mutatása a listában.");
    ExitAfterLastProcessExitCheckBox =
        checkBox("ExitAfterLastProcessExitCheckBox",
                 "Utolsó bezárt Tarvolin kliens után automatikus kilépés.");
    AutoStartTarvolinCheckBox =
        checkBox("AutoStartTarvolinCheckBox", "Tarvolin kliens indítása automatikusan.");
    layout->addWidget(starterGroup);

    auto* systemGroup = new QGroupBox(Tr("Rendszer beállítások"), page);
    systemGroup->setObjectName(QStringLiteral("SystemSettingsGroup"));
    auto* systemLayout = new QVBoxLayout(systemGroup);
    for (const char* name : {"ActionResetSessions", "ActionResetEnvironments",
                             "ActionResetPackages", "ActionResetSelf"}) {
        QAction* a = ModuleAction(FModule, name);
        if (a == nullptr)
            continue;
        auto* button = new QPushButton(a->text(), systemGroup);
        button->setObjectName(QLatin1String(name).mid(6) + QStringLiteral("Button"));
        button->setMinimumWidth(246);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setEnabled(a->isEnabled());
        connect(button, &QPushButton::clicked, a, &QAction::trigger);
        connect(a, &QAction::changed, button, [button, a] {
            button->setText(a->text());
            button->setEnabled(a->isEnabled());
        });
        systemLayout->addWidget(button);
    }
    layout->addWidget(systemGroup);
    layout->addStretch();

    // A click saves the setting at once; the module's own changes come back
    // through RefreshUI, which must not write them again.
    auto bind = [this](QCheckBox* box, std::function<void(TMainModule&, bool)> set) {
        connect(box, &QCheckBox::toggled, this, [this, set = std::move(set)](bool on) {
            if (!FRefreshing)
                set(FModule, on);
        });
    };
    bind(ShowExitedProcessesCheckBox,
         [](TMainModule& module, bool on) { module.SetShowExitedProcesses(on); });
    bind(ExitAfterLastProcessExitCheckBox,
         [](TMainModule& module, bool on) { module.SetExitAfterLastProcessExit(on); });
    bind(AutoStartTarvolinCheckBox,
         [](TMainModule& module, bool on) { module.SetAutoStartTarvolin(on); });
}

void TMainForm::BuildTray() {
    FTrayIcon = new QSystemTrayIcon(this);
    FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTrayIcon->setToolTip(windowTitle());
    // The style's picture is read when the tray shows the icon.
    FTrayIcon->setIcon(QApplication::windowIcon().isNull() ? DeferredIcon([] {
        return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    })
                                                           : QApplication::windowIcon());
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("TrayPopupMenu"));
    // The module's tray items in order; a null entry is a separator.
    bool pendingSeparator = false;
    for (QAction* a : FModule.TrayMenuActions()) {
        if (a == nullptr) {
            pendingSeparator = !menu->isEmpty();
            continue;
        }
        if (pendingSeparator)
            menu->addSeparator();
        pendingSeparator = false;
        menu->addAction(a);
    }
    FTrayIcon->setContextMenu(menu);
    // The tickets window asks through the module's dialogs and hands its
    // errors to the module's handler.
    connect(FModule.ActionTicketInfo, &QAction::triggered, this, [this] {
        TMainModule& module = FModule;
        TTicketsForm::ShowAvailableTickets(
            module.Folders().GetPath(TPathHelper::piClientErrorRiports), module.Ui().Dialogs,
            [&module] { module.HandleCurrentException(); },
            [&module] {
                if (module.TicketSender() != nullptr)
                    module.TicketSender()->UploadNow();
            });
    });
    connect(FTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger)
                    FModule.ActionShowMain->trigger();
            });
    connect(&FModule, &TMainModule::SettingsChanged, this, [this] { RefreshUI(); });
}

QString TMainForm::StatusText() const {
    return statusBar()->currentMessage();
}

void TMainForm::RefreshUI() {
    FRefreshing = true;
    const QString version = GetExecutableVersionText();
    bool connected = false;
    QString envDescription;
    QString userName;
    if (FModule.Connected()) {
        if (TSession* session = FModule.Sessions->Current()) {
            connected = true;
            userName = session->UserName();
            envDescription = session->EnvName();
            try {
                envDescription =
                    FModule.Environments->FindEnvironment(session->EnvName())->Description();
            } catch (const std::exception&) {
                // An environment no longer listed is shown by its name.
            }
        }
    }
    statusBar()->showMessage(StarterStatusText(connected, envDescription, userName, version));
    ShowExitedProcessesCheckBox->setChecked(FModule.ShowExitedProcesses());
    ExitAfterLastProcessExitCheckBox->setChecked(FModule.ExitAfterLastProcessExit());
    AutoStartTarvolinCheckBox->setChecked(FModule.AutoStartTarvolin());
    if (QAction* openLocal = ModuleAction(FModule, "ActionOpenLocalFolder"))
        openLocal->setEnabled(
            QDir(FModule.Folders().GetPath(TPathHelper::piLocalAppData)).exists());
    if (TarvolinGrid != nullptr)
        TarvolinGrid->viewport()->update();
    FRefreshing = false;
}

void TMainForm::AddSystemLog(const QString& line) {
    SystemMemo()->appendPlainText(line);
}

void TMainForm::TarvolinStarted(TDebuggedProcess* process, const QString& userName,
                                const QString& environment) {
    BuildPageContents();
    if (FGridRows.Add(process, userName, environment)) {
        const int row = TarvolinGrid->rowCount();
        TarvolinGrid->insertRow(row);
        TarvolinGrid->setVerticalHeaderItem(row, new QTableWidgetItem);
        TarvolinGrid->setRowHeight(row, TStarterRows::RowHeight);
    }
    TarvolinGrid->viewport()->update();
}

void TMainForm::ProcessExited(TDebuggedProcess* process) {
    BuildPageContents();
    const bool showExited = FModule.ShowExitedProcesses();
    const TStarterRows::TExitChange change = FGridRows.Exited(process, showExited);
    if (change.Kind == TStarterRows::TExitChange::Shrink) {
        TarvolinGrid->setRowHeight(change.Index, TStarterRows::ExitedRowHeight);
    } else if (change.Kind == TStarterRows::TExitChange::Remove) {
        // The grid keeps one data row; the rows below move up with their
        // heights.
        if (TarvolinGrid->rowCount() > 1)
            TarvolinGrid->removeRow(change.Index);
        else
            TarvolinGrid->setRowHeight(0, TStarterRows::RowHeight);
    }
    TarvolinGrid->viewport()->update();
}

bool TMainForm::CanMinimise() {
    return !OnWayland() || QSystemTrayIcon::isSystemTrayAvailable();
}

void TMainForm::ShowMain() {
    if (isMinimized())
        showNormal();
    // A Wayland compositor does not tell a program that its window was
    // minimised, nor let it restore or raise one: the window is mapped
    // afresh, which brings it back in front.
    if (OnWayland() && isVisible())
        hide();
    show();
    BringToFront(this);
}

void TMainForm::ImageCaptureTimerTimer() {
    if (FGridRows.Count() == 0 || FScreenShots->IsRunning() || !FScreenShots->PicturesAvailable())
        return;
    BuildPageContents();
    const qreal ratio = devicePixelRatioF();
    const int column = TarvolinGrid->columnWidth(1);
    QList<TScreenShotPass::TRequest> requests;
    for (int i = 0; i < FGridRows.Count(); ++i) {
        const TStarterRows::TRowData* row = FGridRows.At(i);
        TScreenShotPass::TRequest request;
        request.Key = row->Process;
        // Only a client whose main thread still lives has a window to show.
        TDebuggedProcess* process = row->Process;
        if (process != nullptr && process->IsRunning()) {
            const uint32_t mainThread = process->ProcessInfo().MainThreadId();
            if (mainThread != 0 && process->Thread().HasThread(mainThread))
                request.ProcessId = process->Id();
        }
        request.Cell = QSize(qRound(column * ratio), qRound(TarvolinGrid->rowHeight(i) * ratio));
        requests.append(request);
    }
    FScreenShots->Start(requests);
}

void TMainForm::PicturesArrived(const QList<TScreenShotPass::TResult>& results) {
    for (const TScreenShotPass::TResult& result : results) {
        const int index = FGridRows.IndexOf(static_cast<const TDebuggedProcess*>(result.Key));
        TStarterRows::TRowData* row = FGridRows.At(index);
        if (row == nullptr)
            continue;
        // A running client whose window could not be captured this time
        // (minimised, say) keeps its last picture; an ended one shows none.
        if (!result.Picture.isNull() || !row->Running())
            row->Picture = result.Picture;
    }
    if (TarvolinGrid != nullptr)
        TarvolinGrid->viewport()->update();
}

void TMainForm::GridDblClick(int row, int column) {
    Q_UNUSED(row);
    if (column < 1)
        return;
    const QList<QTableWidgetSelectionRange> ranges = TarvolinGrid->selectedRanges();
    const int top = ranges.isEmpty() ? row : ranges.first().topRow();
    if (TStarterRows::TRowData* data = FGridRows.At(top); data && data->Process)
        data->Process->SetForegroundWindow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (Debugger().IsActive()) {
        event->ignore();
        if (IMessageDialogs* dialogs = FModule.Ui().Dialogs)
            dialogs->ShowInformation(
                Tr("Nem lehet bezárni az Indítópultot, amíg futnak felügyelt programok."),
                Tr("Az Indítópult még felügyel egy vagy több futó programot. Amíg nem lép ki "
                   "ezekből a programokból, addig nem lehet bezárni az Indítópultot."));
        return;
    }
    QMainWindow::closeEvent(event);
    // Closing the main window is leaving the program, as "Kilépés" is: with
    // no client to supervise the message loop ends.
    FModule.ActionExit->trigger();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimised, the starter lives in the notification area; a desktop
    // without one keeps the taskbar button instead.
    if (event->type() == QEvent::WindowStateChange && isMinimized() &&
        QSystemTrayIcon::isSystemTrayAvailable() && FTrayIcon->isVisible())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}
