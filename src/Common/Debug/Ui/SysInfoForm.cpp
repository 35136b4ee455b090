/*
 * Builds the system-information window and fills it. The constructor lays out six tab pages
 * holding twelve grids and one plain list. RefreshUI pairs each list with one TSysInfoModule
 * loader through a TGatherSysInfoTask, and TGatherSysInfoTasks runs those tasks while moving the
 * window's own progress bar. Each task runs its loader and passes the lines to FillList on the
 * main thread, which splits name=value rows into a grid's two columns. The clipboard button does
 * not read the lists: it gathers the text again through the module's GatherTextInfo.
 */
#include "Common/Debug/Ui/SysInfoForm.h"

#include "Common/Error/CustomException.h"
#include "Common/Util/Ui/FormFactory.h"
#include "Platform/Runtime/MainThread.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// All strings go through the "TSysInfoForm" context, so the Hungarian texts passed in are the
// source texts that translations are looked up by.
QString Tr(const char* text) {
    return QCoreApplication::translate("TSysInfoForm", text);
}

// The grid has no parent here; it is reparented when NewPage adds it to a page layout. The name
// column starts 220 pixels wide and the value column stretches to fill the rest.
QTreeWidget* NewGrid(const char* name, const char* nameTitle, const char* valueTitle) {
    auto* grid = new QTreeWidget;
    grid->setObjectName(QLatin1String(name));
    grid->setColumnCount(2);
    grid->setHeaderLabels({Tr(nameTitle), Tr(valueTitle)});
    grid->setRootIsDecorated(false);
    grid->setUniformRowHeights(true);
    grid->setAlternatingRowColors(true);
    grid->header()->setStretchLastSection(true);
    grid->header()->resizeSection(0, 220);
    return grid;
}

// A page of labelled lists, one below the other.
QWidget* NewPage(const QList<QPair<QString, QWidget*>>& lists) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // Every list is added with stretch 1, so the lists on one page share its height evenly while
    // the bold captions keep their natural height.
    for (const auto& [caption, list] : lists) {
        auto* label = new QLabel(caption, page);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        layout->addWidget(label);
        layout->addWidget(list, 1);
    }
    return page;
}

} // namespace

// ---- TGatherSysInfoTask

TGatherSysInfoTask::TGatherSysInfoTask(TSysInfoModule::TLoader loader, QWidget* list,
                                       const QString& caption)
    : TTask(caption), FLoader(loader), FList(list) {
    // Execute calls the loader without checking it, and FillList needs a real widget to cast.
    TV_ASSERT(FLoader != nullptr);
    TV_ASSERT(FList != nullptr);
}

// The loader runs on the thread that executes the task; only the widget update is sent to the main
// thread, because widgets may only be touched there.
void TGatherSysInfoTask::Execute() {
    QStringList lines;
    FLoader(lines, true);
    // The lambda captures the local list by reference, so RunOnMainThread must have finished the
    // call before Execute returns and lines goes out of scope.
    RunOnMainThread([this, &lines] { FillList(FList, lines); });
}

// A QListWidget gets the lines unchanged (only PathList is one). Any other widget must be a
// QTreeWidget, which the assert enforces.
void TGatherSysInfoTask::FillList(QWidget* list, const QStringList& lines) {
    if (auto* plain = qobject_cast<QListWidget*>(list)) {
        plain->clear();
        plain->addItems(lines);
        return;
    }
    auto* grid = qobject_cast<QTreeWidget*>(list);
    TV_ASSERT(grid != nullptr);
    grid->clear();
    // The items are collected first and added in a single addTopLevelItems call rather than
    // inserted one at a time.
    QList<QTreeWidgetItem*> items;
    items.reserve(lines.size());
    for (const QString& line : lines) {
        // The split is at the first '=', so "X=a=b" gives name "X" and value "a=b". A line without
        // '=' becomes a name with an empty value.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString name = eq >= 0 ? line.left(eq) : line;
        const QString value = eq >= 0 ? line.mid(eq + 1) : QString();
        items.append(new QTreeWidgetItem(QStringList{name, value}));
    }
    grid->addTopLevelItems(items);
}

// ---- TGatherSysInfoTasks

TGatherSysInfoTasks::TGatherSysInfoTasks(TSysInfoForm* form)
    : TSimpleProgressedTasks(form), FForm(form) {
    SetCaption(Tr("Rendszer információk összegyűjtése"));
}

void TGatherSysInfoTasks::Execute() {
    // Reset so that running the same object again counts from zero.
    FDone = 0;
    RunOnMainThread([this] {
        // The maximum is the number of tasks added; RefreshUI adds 13, so the bar runs from 0 to
        // 13 and moves one step per finished loader.
        FForm->ProgressBar->setRange(0, Count());
        FForm->ProgressBar->setValue(0);
    });
    // TReset's destructor sets the bar back to zero whenever Execute leaves, including when the
    // base Execute throws.
    struct TReset {
        TSysInfoForm* Form;
        ~TReset() {
            RunOnMainThread([this] { Form->ProgressBar->setValue(0); });
        }
    } reset{FForm};
    TSimpleProgressedTasks::Execute();
}

void TGatherSysInfoTasks::ExecuteTask(TTask* task) {
    TSimpleProgressedTasks::ExecuteTask(task);
    // FDone rises only after the base call returns, so the bar counts finished tasks, not started
    // ones.
    ++FDone;
    RunOnMainThread([this] { FForm->ProgressBar->setValue(FDone); });
}

// ---- TSysInfoForm

TSysInfoForm::TSysInfoForm(QWidget* parent, ITaskBarSink* taskBar) : TFormEx(parent) {
    setObjectName(QStringLiteral("SysInfoForm"));
    setWindowTitle(Tr("Rendszer információk"));
    // A tool window with only a title and a close button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(640, 560);

    ApplicationInfoList = NewGrid("ApplicationInfoList", "Elem neve", "Érték");
    TarvolinInfoList = NewGrid("TarvolinInfoList", "Elem neve", "Érték");
    WindowsInfoList = NewGrid("WindowsInfoList", "Elem neve", "Érték");
    HardwareInfoList = NewGrid("HardwareInfoList", "Elem neve", "Érték");
    SoftwareInfoList = NewGrid("SoftwareInfoList", "Elem neve", "Érték");
    PathList = new QListWidget;
    PathList->setObjectName(QStringLiteral("PathList"));
    EnvironemtnsList = NewGrid("EnvironemtnsList", "Kulcs", "Érték");
    SpecialFoldersList = NewGrid("SpecialFoldersList", "Elnevezés", "Útvonal");
    UserRightsList = NewGrid("UserRightsList", "Jogosultság", "Érték");
    ProcessPrivilagesList = NewGrid("ProcessPrivilagesList", "Jogosultság", "Érték");
    SystemMemoryInfoList = NewGrid("SystemMemoryInfoList", "Mérőszám neve", "Érték");
    ApplicationMemoryInfoList = NewGrid("ApplicationMemoryInfoList", "Mérőszám neve", "Érték");
    OfficeInfoList = NewGrid("OfficeInfoList", "Csomag neve", "Verzió");

    // The tab captions do not have to match the task captions in RefreshUI; each task finds its
    // list by pointer.
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->addTab(NewPage({{Tr("Program információk"), ApplicationInfoList},
                                 {Tr("Tarvolin információk"), TarvolinInfoList}}),
                        Tr("Program"));
    PageControl->addTab(NewPage({{Tr("Windows"), WindowsInfoList},
                                 {Tr("Hardver"), HardwareInfoList},
                                 {Tr("Szoftver"), SoftwareInfoList}}),
                        Tr("Számítógép"));
    PageControl->addTab(NewPage({{Tr("PATH környezeti változó"), PathList},
                                 {Tr("Környezeti változók"), EnvironemtnsList},
                                 {Tr("Speciális mappa helyek"), SpecialFoldersList}}),
                        Tr("Rendszer beállítások"));
    PageControl->addTab(NewPage({{Tr("Felhasználói jogok"), UserRightsList},
                                 {Tr("Lokális rendszer jogok"), ProcessPrivilagesList}}),
                        Tr("Felhasználó"));
    PageControl->addTab(NewPage({{Tr("Rendszer memória állapotok"), SystemMemoryInfoList},
                                 {Tr("Program memória állapotok"), ApplicationMemoryInfoList}}),
                        Tr("Memória"));
    PageControl->addTab(NewPage({{Tr("Telepített Office csomagok"), OfficeInfoList}}),
                        Tr("Office"));

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setValue(0);
    // The mirror copies this bar to taskBar; with a null sink it goes to the launcher entry.
    FTaskBarMirror = std::make_unique<TLauncherProgressMirror>(ProgressBar, taskBar);
    RefreshButton = new QPushButton(Tr("Frissítés"), this);
    RefreshButton->setObjectName(QStringLiteral("RefreshButton"));
    // Refresh and Clipboard have auto-default turned off and Close is the default button, so
    // pressing Enter closes the window instead of starting another gathering.
    RefreshButton->setAutoDefault(false);
    ClipboardButton = new QPushButton(Tr("Vágólapra"), this);
    ClipboardButton->setObjectName(QStringLiteral("ClipboardButton"));
    ClipboardButton->setAutoDefault(false);
    CloseButton = new QPushButton(Tr("Bezár"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ProgressBar, 1);
    buttons->addWidget(RefreshButton);
    buttons->addWidget(ClipboardButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);

    connect(RefreshButton, &QPushButton::clicked, this, [this] { RefreshUI(); });
    connect(ClipboardButton, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

TSysInfoForm::~TSysInfoForm() = default;

// Each call builds a new task list that lives only for this call. The order of the add calls sets
// the order in which the lists fill, which differs from the tab order; the titles become the task
// captions.
void TSysInfoForm::RefreshUI() {
    TGatherSysInfoTasks tasks(this);
    auto add = [&tasks](TSysInfoModule::TLoader loader, QWidget* list, const char* title) {
        tasks.AddNew<TGatherSysInfoTask>(loader, list, Tr(title));
    };
    add(&TSysInfoModule::LoadWindowsInfo, WindowsInfoList, "Windows");
    add(&TSysInfoModule::LoadHardwareInfo, HardwareInfoList, "Hardver");
    add(&TSysInfoModule::LoadSoftwareInfo, SoftwareInfoList, "Szoftver");
    add(&TSysInfoModule::LoadPath, PathList, "PATH környezeti változó");
    add(&TSysInfoModule::LoadEnvironmentStrings, EnvironemtnsList, "Környezeti változók");
    add(&TSysInfoModule::LoadSpecialFolders, SpecialFoldersList, "Speciális mappa helyek");
    add(&TSysInfoModule::LoadUserInfo, UserRightsList, "Felhasználói jogok");
    add(&TSysInfoModule::LoadProcessPrivilages, ProcessPrivilagesList,
        "Lokális Windows jogosultságok");
    add(&TSysInfoModule::LoadTarvolinInfo, TarvolinInfoList, "Tarvolin");
    add(&TSysInfoModule::LoadApplicationInfo, ApplicationInfoList, "Program");
    add(&TSysInfoModule::LoadSystemMemoryInfo, SystemMemoryInfoList,
        "Rendszer memória információk");
    add(&TSysInfoModule::LoadApplicationMemoryInfo, ApplicationMemoryInfoList,
        "Program memória információk");
    add(&TSysInfoModule::LoadOfficeInfo, OfficeInfoList, "Telepített Office csomagok");
    tasks.Execute();
}

void TSysInfoForm::CopyToClipboard() {
    QStringList lines;
    // The text is gathered fresh at the moment of copying, so it can differ from what the lists
    // show and includes any section failure rows.
    if (SysInfoModule != nullptr) {
        SysInfoModule->GatherTextInfo(lines, true);
    } else {
        // Without the module the sections that need no module still speak.
        TSysInfoModule module;
        module.GatherTextInfo(lines, true);
    }
    // One section row per line, joined with '\n'.
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void TSysInfoForm::SafeShowSystemInfo() {
    try {
        // Above the window that was active when it was asked for (gathering
        // the data disables the windows meanwhile).
        const QPointer<QWidget> owner = DefaultPopupParent();
        // The form has no parent; the unique_ptr frees it once ExecInFront returns.
        auto form = std::make_unique<TSysInfoForm>();
        form->RefreshUI();
        // The window is centred on the primary screen's available area; positioning is skipped if
        // there is no primary screen.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = form->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            form->move(frame.topLeft());
        }
        ExecInFront(*form, owner);
    } catch (const Exception& error) {
        ShowException(error);
    }
}
