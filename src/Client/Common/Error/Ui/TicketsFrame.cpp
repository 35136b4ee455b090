/*
 * Builds a ticket viewer: a splitter holding the file list, the ticket's text labels, the
 * call-stack and system-information lists and a scrollable screenshot, with two copy buttons
 * below. Selecting a list row calls RefreshUI, which asks the virtual LoadTicket to read the file.
 * LoadTicket hands a stream to ShowTicket, which fills FTicket and the widgets. The base class
 * leaves listing, reading and deleting empty; TLocalTicketsFrame does them over a folder path that
 * must end in a separator. Every action handler runs inside a guard that passes escaping
 * exceptions to HandleCurrentException.
 */
#include "Client/Common/Error/Ui/TicketsFrame.h"

#include "Common/Error/CustomException.h"
#include "Common/Files/FileUtils.h"
#include "Common/Util/MessageDialogs.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Line separator for the clipboard text and for the joined error message.
const QString kCrLf = QStringLiteral("\r\n");

// Every label is made selectable by mouse, so its text can be copied but not edited.
QLabel* NewLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Ticket texts come from files: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QListWidget* NewList(const QString& name, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    return list;
}

} // namespace

TTicketsFrame::TTicketsFrame(IMessageDialogs* dialogs, TExceptionHandler handleException,
                             QWidget* parent)
    : TFrameEx(parent), FDialogs(dialogs), FHandleException(std::move(handleException)) {
    setObjectName(QStringLiteral("TicketsFrame"));
    // The frame owns all four actions, and they share one Category property value; their captions
    // are what the context menu and the copy buttons show.
    auto action = [this](const char* name, const QString& caption) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        a->setProperty("Category", QStringLiteral("Hibajegyek"));
        return a;
    };
    DelTicketFileAction = action("DelTicketFileAction", QStringLiteral("Törlés"));
    LoadTicketsAction = action("LoadTicketsAction", QStringLiteral("Betöltés"));
    CopyTextAction = action("CopyTextAction", QStringLiteral("Hiba szöveg másolása vágólapra"));
    CopyImageAction = action("CopyImageAction", QStringLiteral("Kép másolása vágólapra"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);

    // The splitter's five children are, in order, this list, the ticket panel, the call stack, the
    // system info and the screenshot; setSizes below gives them 81, 133, 120, 120 and 200 pixels
    // in that order.
    FileNamesList = NewList(QStringLiteral("FileNamesList"), splitter);
    FileNamesList->setMinimumHeight(40);
    FileNamesList->resize(FileNamesList->width(), 81);
    // The right-click menu lists only the actions added to the list, Load then Delete; the copy
    // actions are reached only through the bottom buttons.
    FileNamesList->setContextMenuPolicy(Qt::ActionsContextMenu);
    FileNamesList->addAction(LoadTicketsAction);
    FileNamesList->addAction(DelTicketFileAction);

    TicketPanel = new QWidget(splitter);
    TicketPanel->setObjectName(QStringLiteral("TicketPanel"));
    TicketPanel->setMinimumHeight(133);
    auto* grid = new QGridLayout(TicketPanel);
    ErrorClassLabel = NewLabel(QStringLiteral("ErrorClassLabel"), TicketPanel);
    ErrorTimeLabel = NewLabel(QStringLiteral("ErrorTimeLabel"), TicketPanel);
    ErrorTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ErrorCaptionLabel = NewLabel(QStringLiteral("ErrorCaptionLabel"), TicketPanel);
    ErrorCaptionLabel->setWordWrap(true);
    ErrorCaptionLabel->setStyleSheet(QStringLiteral("color: navy; font-size: 16px;"));
    ErrorMessageLabel = NewLabel(QStringLiteral("ErrorMessageLabel"), TicketPanel);
    ErrorMessageLabel->setWordWrap(true);
    ErrorMessageLabel->setStyleSheet(QStringLiteral("font-size: 13px;"));
    grid->addWidget(ErrorClassLabel, 0, 0);
    grid->addWidget(ErrorTimeLabel, 0, 1);
    grid->addWidget(ErrorCaptionLabel, 1, 0, 1, 2);
    grid->addWidget(ErrorMessageLabel, 2, 0, 1, 2);
    // The empty, stretching fourth row keeps the three label rows packed at the top of the panel.
    grid->setRowStretch(3, 1);

    CallStackListBox = NewList(QStringLiteral("CallStackListBox"), splitter);
    SysInfoListBox = NewList(QStringLiteral("SysInfoListBox"), splitter);

    ImageScrollBox = new QScrollArea(splitter);
    ImageScrollBox->setObjectName(QStringLiteral("ImageScrollBox"));
    // Created without a parent; setWidget makes the scroll area its owner.
    TicketImage = new QLabel;
    TicketImage->setObjectName(QStringLiteral("TicketImage"));
    ImageScrollBox->setWidget(TicketImage);
    // With resizing off, the label keeps the screenshot's own size as set in ShowTicket, so a
    // large image scrolls instead of being squeezed.
    ImageScrollBox->setWidgetResizable(false);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    // The buttons take the action captions, so both always read alike.
    CopyTextButton = new QPushButton(CopyTextAction->text(), BottomPanel);
    CopyTextButton->setObjectName(QStringLiteral("CopyTextButton"));
    CopyImageButton = new QPushButton(CopyImageAction->text(), BottomPanel);
    CopyImageButton->setObjectName(QStringLiteral("CopyImageButton"));
    bottom->addWidget(CopyTextButton);
    bottom->addWidget(CopyImageButton);
    bottom->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(BottomPanel);
    splitter->setSizes({81, 133, 120, 120, 200});

    // A click re-shows even the row that is already current, and currentRowChanged covers rows
    // changed from the keyboard.
    connect(FileNamesList, &QListWidget::itemClicked, this, [this] { FileNamesListClick(); });
    connect(FileNamesList, &QListWidget::currentRowChanged, this, [this] { FileNamesListClick(); });
    // The buttons trigger the actions rather than the handlers, so they run through the same
    // exception guard as the menu.
    connect(CopyTextButton, &QPushButton::clicked, CopyTextAction, &QAction::trigger);
    connect(CopyImageButton, &QPushButton::clicked, CopyImageAction, &QAction::trigger);
    // Returns a slot that calls the given member and sends anything it raises to
    // HandleCurrentException, so no exception leaves a Qt slot into the event loop.
    auto guarded = [this](void (TTicketsFrame::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (...) {
                HandleCurrentException();
            }
        };
    };
    connect(DelTicketFileAction, &QAction::triggered, this,
            guarded(&TTicketsFrame::DelTicketFileExecute));
    connect(LoadTicketsAction, &QAction::triggered, this,
            guarded(&TTicketsFrame::LoadTicketsExecute));
    connect(CopyTextAction, &QAction::triggered, this, guarded(&TTicketsFrame::CopyTextExecute));
    connect(CopyImageAction, &QAction::triggered, this, guarded(&TTicketsFrame::CopyImageExecute));
}

TTicketsFrame::~TTicketsFrame() = default;

// A current item that is no longer selected counts as no selection.
QString TTicketsFrame::SelectedFileName() const {
    const QListWidgetItem* item = FileNamesList->currentItem();
    return item != nullptr && item->isSelected() ? item->text() : QString();
}

// With nothing selected the display is cleared; otherwise the selected file is read again on every
// call.
void TTicketsFrame::RefreshUI() {
    TFrameEx::RefreshUI();
    const QString fileName = SelectedFileName();
    if (fileName.isEmpty())
        ClearDisplay();
    else
        LoadTicket(fileName);
}

void TTicketsFrame::LoadTicket(const QString&) {}
void TTicketsFrame::DeleteTicket(const QString&) {}
void TTicketsFrame::LoadTickets() {}

void TTicketsFrame::ClearDisplay() {
    // The loaded flag is dropped before the contents, so the ticket never reports loaded while it
    // is being emptied.
    FTicket.SetLoaded(false);
    FTicket.Clear();
    ErrorClassLabel->clear();
    ErrorTimeLabel->clear();
    ErrorCaptionLabel->clear();
    ErrorMessageLabel->clear();
    CallStackListBox->clear();
    SysInfoListBox->clear();
    TicketImage->clear();
    // Shrinking the label to 0 by 0 removes the scroll range left by the previous screenshot.
    TicketImage->resize(0, 0);
}

// The display is cleared first, so a stream that does not load leaves an empty view rather than
// the previous ticket.
void TTicketsFrame::ShowTicket(QIODevice& source) {
    ClearDisplay();
    FTicket.LoadFromStream(source);
    if (!FTicket.Loaded())
        return;
    ErrorClassLabel->setText(FTicket.ErrorClass());
    ErrorTimeLabel->setText(FTicket.ErrorTime());
    ErrorCaptionLabel->setText(FTicket.ErrorCaption());
    // The message lines are shown in one word-wrapped label, joined by CR LF.
    ErrorMessageLabel->setText(FTicket.ErrorMessage().join(kCrLf));
    CallStackListBox->addItems(FTicket.CallStackLines());
    SysInfoListBox->addItems(FTicket.SysInfo());
    // A ticket without a screenshot leaves the image area empty.
    if (!FTicket.ScreenShot().isNull()) {
        TicketImage->setPixmap(QPixmap::fromImage(FTicket.ScreenShot()));
        TicketImage->resize(FTicket.ScreenShot().size());
    }
}

QString TTicketsFrame::TicketText() const {
    // The text runs time, class, message lines, a blank line, caption, call-stack lines, a blank
    // line and system-info lines, each ended by CR LF; for example, time t, class C, message m,
    // caption x, stack s and info i give t, C, m, an empty line, x, s, an empty line and i, each
    // on its own line.
    QString text = FTicket.ErrorTime() + kCrLf + FTicket.ErrorClass() + kCrLf;
    for (const QString& line : FTicket.ErrorMessage())
        text += line + kCrLf;
    text += kCrLf + FTicket.ErrorCaption() + kCrLf;
    for (const QString& line : FTicket.CallStackLines())
        text += line + kCrLf;
    text += kCrLf;
    for (const QString& line : FTicket.SysInfo())
        text += line + kCrLf;
    return text;
}

void TTicketsFrame::FileNamesListClick() {
    // If reading the ticket raises, the view is cleared so no half-filled ticket stays on screen,
    // and then the error goes to the handler.
    try {
        RefreshUI();
    } catch (...) {
        ClearDisplay();
        HandleCurrentException();
    }
}

void TTicketsFrame::HandleCurrentException() const {
    // Without a handler the exception is shown directly.
    if (FHandleException)
        FHandleException();
    else
        ShowCurrentException();
}

void TTicketsFrame::DelTicketFileExecute() {
    const QString fileName = SelectedFileName();
    // With no selection the command does nothing.
    if (fileName.isEmpty())
        return;
    // Without dialogs the question counts as answered No, so nothing can be deleted.
    if (FDialogs == nullptr ||
        !FDialogs->AskYesNo(
            QStringLiteral("Hibajegy törlése"),
            FixArticle(
                QStringLiteral("Biztosan törölni szeretné a(z) \"%1\" hibajegyet?").arg(fileName))))
        return;
    // The deletion itself and the refresh of the list are left to the virtual DeleteTicket.
    DeleteTicket(fileName);
}

void TTicketsFrame::LoadTicketsExecute() {
    LoadTickets();
}

void TTicketsFrame::CopyTextExecute() {
    // Copies the ticket held in FTicket: the one last shown, or the cleared state after
    // ClearDisplay.
    QGuiApplication::clipboard()->setText(TicketText());
}

void TTicketsFrame::CopyImageExecute() {
    // Copies the screenshot image of the ticket held in FTicket.
    QGuiApplication::clipboard()->setImage(FTicket.ScreenShot());
}

// ---- TLocalTicketsFrame

TLocalTicketsFrame::TLocalTicketsFrame(QString folder, IMessageDialogs* dialogs,
                                       TExceptionHandler handleException, QWidget* parent)
    : TTicketsFrame(dialogs, std::move(handleException), parent), FFolder(std::move(folder)) {}

// The list is rebuilt from scratch, so the previous selection is lost; RefreshUI then shows or
// clears according to the selection of the rebuilt list.
void TLocalTicketsFrame::LoadTickets() {
    FileNamesList->clear();
    const QString folder = Folder();
    // The folder is created before listing, so it exists from the first load on.
    TFileUtils::CreateDirectory(folder);
    // Every file, tickets or not; names sort in the order of writing.
    FileNamesList->addItems(QDir(folder).entryList(QDir::Files, QDir::Name));
    RefreshUI();
}

void TLocalTicketsFrame::LoadTicket(const QString& fileName) {
    const QString folder = Folder();
    TFileUtils::CreateDirectory(folder);
    // The path is a plain concatenation, so the folder must end in a separator.
    QFile file(folder + fileName);
    // An unreadable file raises ETicket with the file name and the system's reason;
    // FileNamesListClick then clears the view and passes the error on.
    if (!file.open(QIODevice::ReadOnly))
        throw ETicket(QStringLiteral("A hibajegy nem olvasható"),
                      FixArticle(QStringLiteral("A(z) \"%1\" hibajegy nem nyitható meg: %2.")
                                     .arg(fileName, file.errorString())));
    ShowTicket(file);
}

void TLocalTicketsFrame::DeleteTicket(const QString& fileName) {
    const QString path = Folder() + fileName;
    // A file that is already gone is not an error: only a failed removal of an existing file
    // raises, and the list is reloaded either way.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw ECustom(
            QStringLiteral("A hibajegy nem törölhető"),
            FixArticle(QStringLiteral("A(z) \"%1\" hibajegy nem törölhető.").arg(fileName)));
    LoadTickets();
    RefreshUI();
}
