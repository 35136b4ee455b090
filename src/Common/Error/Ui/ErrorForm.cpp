/*
 * Builds and runs the modal error dialog. Its tabs are the error itself (icon, title and message
 * in a scroll area), a support page, a technical page with the call stack and a system-data
 * button, and a database page with SQL and field and parameter lists. The static ShowException and
 * ShowDBException overloads turn an exception into title and message through TExceptionInfo.
 * ShowErrorMessage then creates a form with a TErrorFormContext, fills it and runs it in front.
 * FitToContents sizes the form each time it is shown. The copy and send buttons put a CR LF report
 * on the clipboard, and sending then opens a mail link through the context.
 */
#include "Common/Error/Ui/ErrorForm.h"

#include "Common/Config/Deployment.h"
#include "Common/Debug/SysInfo.h"
#include "Common/Debug/Ui/SysInfoForm.h"
#include "Common/Error/CustomException.h"
#include "Common/Util/SysUtilsEx.h"
#include "Common/Util/Ui/FormFactory.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString kDefaultCaption = QStringLiteral("Hiba történt");
// Only the two shorter ShowDBException overloads use this caption. The full overload falls back to
// kDefaultCaption on an empty caption.
const QString kDefaultDBCaption = QStringLiteral("Adatbázis hiba történt");
// Shown in the field list for null values; parameters show their text even when null.
const QString kNull = QStringLiteral("NULL");
// Ends every report line. In titles and messages it is turned into a plain line break.
const QString kCrLf = QStringLiteral("\r\n");
const QString kDescribeRequest =
    QStringLiteral("Kérjük, írja le röviden mit csinált, mielőtt megjelent a hibaüzenet "
                   "(különös tekintettel az átlagos tevékenyégtől eltérő specialitásokra, "
                   "műveletekre)!");
const QString kMailSubject = QStringLiteral("TARVOLIN hiba jelentés");
const QStringList kMailBodyLines = {
    QStringLiteral("A vágólapra ki lettek másolva a hibával kapcsolatos információk. Kérem"),
    QStringLiteral("- A CTRL+V (vagy a vágólap-beillesztés) funkcióval másolja ide a vágólap "
                   "tartalmát, majd"),
    QStringLiteral("- Írja le röviden mit csinált, mielőtt megjelent a hibaüzenet (különös "
                   "tekintettel az átlagos tevékenyégtől eltérő specialitásokra, műveletekre)!"),
};
// Designed sizes in pixels. The client area is the form's minimum, which FitToContents may widen
// or heighten up to the screen limit.
constexpr int kClientWidth = 585;
constexpr int kClientHeight = 217;
constexpr int kPagesHeight = 177;
constexpr int kLabelWidth = 488;
constexpr int kCaptionHeight = 41;
constexpr int kMessageHeight = 63;

// A blank line, 80 dashes and a blank line between report sections.
void AppendSeparator(QStringList& lines) {
    lines << QString() << QString(80, QLatin1Char('-')) << QString();
}

// Answers a read-only, two-column table with no rows, whole-row selection and no row numbers.
// FillValueList supplies the rows later.
QTableWidget* NewValueList(const QString& objectName, const QString& nameColumn,
                           const QString& valueColumn) {
    auto* list = new QTableWidget(0, 2);
    list->setObjectName(objectName);
    list->setHorizontalHeaderLabels({nameColumn, valueColumn});
    list->horizontalHeader()->setStretchLastSection(true);
    list->verticalHeader()->setVisible(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    return list;
}

// The row count is set to the number of values first, so rows left over from an earlier fill
// disappear.
void FillValueList(QTableWidget* list, const std::vector<TOraNameValue>& values, bool nullAsText) {
    list->setRowCount(static_cast<int>(values.size()));
    int row = 0;
    for (const TOraNameValue& value : values) {
        list->setItem(row, 0, new QTableWidgetItem(value.Name));
        list->setItem(row, 1,
                      new QTableWidgetItem(nullAsText && value.IsNull ? kNull : value.Text));
        ++row;
    }
}

// The name=value lines of a value list.
QStringList ValueLines(const QTableWidget* list) {
    QStringList lines;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QTableWidgetItem* name = list->item(row, 0);
        const QTableWidgetItem* value = list->item(row, 1);
        lines << (name != nullptr ? name->text() : QString()) + QLatin1Char('=') +
                     (value != nullptr ? value->text() : QString());
    }
    return lines;
}

QFont PixelFont(const QFont& base, int pixels, bool bold = false) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}
} // namespace

// Takes the support address from SupportContacts, opens links through the desktop services and
// shows the system-data form. Test code can pass other callbacks or leave them empty.
TErrorFormContext TErrorFormContext::Default() {
    TErrorFormContext context;
    context.SupportEmail = SupportContacts().Email;
    context.OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    context.ShowSystemInfo = [] { TSysInfoForm::SafeShowSystemInfo(); };
    return context;
}

TErrorForm::TErrorForm(TErrorFormContext context)
    : FContext(std::move(context)), FExInfo(std::make_unique<TLocalExInfo>()) {
    setObjectName(QStringLiteral("ErrorForm"));
    // A dialog with a fixed border and only the system menu.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    BuildUi();
    // Starts without an exception; Fill sets the real one.
    FExInfo->SetExceptObject(nullptr);
    // Support has no contact text to show here.
    ThePageControl->setTabVisible(ThePageControl->indexOf(SupportPage),
                                  !SupportMemo->toPlainText().isEmpty());
    // The database and technical tabs stay hidden until Fill decides on them, so a form that is
    // never filled shows only the error page.
    ThePageControl->setTabVisible(ThePageControl->indexOf(DBPage), false);
    ThePageControl->setTabVisible(ThePageControl->indexOf(CallStackPage), false);
    ThePageControl->setCurrentWidget(ErrorPage);
    CloseButton->setDefault(true);
    CloseButton->setFocus();
    setMinimumSize(kClientWidth, kClientHeight);
}

// Runs on every show, so a refilled form is sized again for its new texts.
void TErrorForm::showEvent(QShowEvent* event) {
    // Sized while its parts are shown but before it reaches the screen.
    FitToContents();
    QDialog::showEvent(event);
}

TErrorForm::~TErrorForm() = default;

// Widgets are created without parents; installing the layouts on the pages and on this form makes
// them children of the form.
void TErrorForm::BuildUi() {
    ThePageControl = new QTabWidget;
    ThePageControl->setObjectName(QStringLiteral("ThePageControl"));
    ThePageControl->setMinimumHeight(kPagesHeight);

    ErrorPage = new QWidget;
    ErrorPage->setObjectName(QStringLiteral("ErrorPage"));
    ErrorImage = new QLabel;
    ErrorImage->setObjectName(QStringLiteral("ErrorImage"));
    ErrorImage->setFixedSize(41, 41);
    // The style's critical-message icon at the label's fixed 41-pixel size.
    ErrorImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(41, 41));
    CaptionLabel = new QLabel;
    CaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
    CaptionLabel->setFont(PixelFont(font(), 16, true));
    CaptionLabel->setStyleSheet(QStringLiteral("color: navy;"));
    MessageLabel = new QLabel;
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setFont(PixelFont(font(), 13));
    // Both labels wrap and stay selectable with the mouse so the user can copy a message.
    for (QLabel* label : {CaptionLabel, MessageLabel}) {
        // Names and messages from outside are never read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setMinimumWidth(kLabelWidth);
    }
    CaptionLabel->setMinimumHeight(kCaptionHeight);
    MessageLabel->setMinimumHeight(kMessageHeight);
    // Title and message scroll when they need more than the screen offers.
    auto* texts = new QWidget;
    auto* textsLayout = new QVBoxLayout(texts);
    textsLayout->setContentsMargins(0, 0, 0, 0);
    textsLayout->addWidget(CaptionLabel);
    // The message takes any extra height, keeping the title at the top.
    textsLayout->addWidget(MessageLabel, 1);
    TextScroll = new QScrollArea;
    TextScroll->setObjectName(QStringLiteral("TextScroll"));
    TextScroll->setFrameShape(QFrame::NoFrame);
    TextScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The texts follow the viewport's width and never scroll sideways. They wrap to that width,
    // which is the width FitToContents measures their height for.
    TextScroll->setWidgetResizable(true);
    TextScroll->setWidget(texts);
    auto* errorLayout = new QGridLayout(ErrorPage);
    errorLayout->addWidget(ErrorImage, 0, 0, Qt::AlignTop);
    errorLayout->addWidget(TextScroll, 0, 1);
    errorLayout->setColumnStretch(1, 1);

    SupportPage = new QWidget;
    SupportPage->setObjectName(QStringLiteral("SupportPage"));
    SupportMemo = new QPlainTextEdit;
    SupportMemo->setObjectName(QStringLiteral("SupportMemo"));
    SupportMemo->setReadOnly(true);
    (new QVBoxLayout(SupportPage))->addWidget(SupportMemo);

    CallStackPage = new QWidget;
    CallStackPage->setObjectName(QStringLiteral("CallStackPage"));
    CallStackMemo = new QPlainTextEdit;
    CallStackMemo->setObjectName(QStringLiteral("CallStackMemo"));
    CallStackMemo->setReadOnly(true);
    CallStackMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    CallStackMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SystemInfoButton = new QPushButton(QStringLiteral("További rendszeradatok megtekintése..."));
    SystemInfoButton->setObjectName(QStringLiteral("SystemInfoButton"));
    // Not an auto-default, so Enter keeps going to CloseButton.
    SystemInfoButton->setAutoDefault(false);
    auto* stackLayout = new QVBoxLayout(CallStackPage);
    stackLayout->addWidget(CallStackMemo, 1);
    stackLayout->addWidget(SystemInfoButton, 0, Qt::AlignRight);

    DBPage = new QWidget;
    DBPage->setObjectName(QStringLiteral("DBPage"));
    SQLMemo = new QPlainTextEdit;
    SQLMemo->setObjectName(QStringLiteral("SQLMemo"));
    SQLMemo->setReadOnly(true);
    DBFieldsValueList = NewValueList(QStringLiteral("DBFieldsValueList"),
                                     QStringLiteral("Mező neve"), QStringLiteral("Mező értéke"));
    DBParamsValueList =
        NewValueList(QStringLiteral("DBParamsValueList"), QStringLiteral("Paraméter neve"),
                     QStringLiteral("Paraméter értéke"));
    auto* lists = new QHBoxLayout;
    lists->addWidget(DBFieldsValueList);
    lists->addWidget(DBParamsValueList);
    auto* dbLayout = new QVBoxLayout(DBPage);
    dbLayout->addWidget(SQLMemo);
    dbLayout->addLayout(lists);

    // Tabs are later found with indexOf, so their order only affects what the user sees.
    ThePageControl->addTab(ErrorPage, QStringLiteral("Hiba"));
    ThePageControl->addTab(SupportPage, QStringLiteral("Kapcsolat"));
    ThePageControl->addTab(CallStackPage, QStringLiteral("Technikai információk"));
    ThePageControl->addTab(DBPage, QStringLiteral("Adatbázis információk"));

    CopyButton = new QPushButton(QStringLiteral("Másolás a vágólapra"));
    CopyButton->setObjectName(QStringLiteral("CopyButton"));
    SendButton = new QPushButton(QStringLiteral("Küldés az ügyfélszolgálatnak"));
    SendButton->setObjectName(QStringLiteral("SendButton"));
    CloseButton = new QPushButton(QStringLiteral("Folytatás"));
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    // Only CloseButton is the default, so Enter continues instead of copying or mailing.
    CopyButton->setAutoDefault(false);
    SendButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CopyButton);
    buttons->addWidget(SendButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ThePageControl, 1);
    layout->addLayout(buttons);

    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
    connect(SendButton, &QPushButton::clicked, this, [this] { SendToSupport(); });
    // Continuing simply accepts the dialog; nothing else is done on close.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(SystemInfoButton, &QPushButton::clicked, this, [this] {
        // An empty callback makes the button do nothing.
        if (FContext.ShowSystemInfo)
            FContext.ShowSystemInfo();
    });
}

void TErrorForm::FitToContents() {
    // At least the designed client area; taller when the texts need it, so
    // that nothing is cut off at any scaling, but never taller than the
    // screen: beyond that the texts scroll. The texts' height depends on the
    // width they get, so the layout is run until they fit.
    ensurePolished();
    // Without a screen the limit starts from four times the client height, 868 pixels.
    const int screenHeight =
        screen() != nullptr ? screen()->availableGeometry().height() : kClientHeight * 4;
    // Ninety percent of the screen but never below the client height. A 1000-pixel screen gives
    // 900; a 200-pixel one gives 217.
    const int limit = std::max(kClientHeight, screenHeight * 9 / 10);
    QLayout* root = layout();
    // Invalidates every child's layout before activating the root and then the children. Minimum
    // sizes then reflect the current texts and width.
    auto relayout = [this, root] {
        for (QWidget* part : findChildren<QWidget*>()) {
            part->updateGeometry();
            if (part->layout() != nullptr)
                part->layout()->invalidate();
        }
        root->invalidate();
        root->activate();
        for (QWidget* part : findChildren<QWidget*>()) {
            if (part->layout() != nullptr)
                part->layout()->activate();
        }
    };
    relayout();
    // The width is fixed once; only the height is worked out by the passes below.
    const int width = std::max(kClientWidth, root->totalMinimumSize().width());
    int height = std::clamp(root->totalMinimumSize().height(), kClientHeight, limit);
    // At most four passes. Each fixes the size, then measures the height the texts need at the
    // viewport's current width.
    for (int pass = 0; pass < 4; ++pass) {
        setFixedSize(width, height);
        relayout();
        QLayout* texts = TextScroll->widget()->layout();
        const int needed = texts->totalHeightForWidth(TextScroll->viewport()->width());
        // Room is the limit minus everything around the scroll area. With limit 900, form 300 and
        // scroll area 100, the room is 700.
        const int room = limit - (height - TextScroll->height());
        // With room 700, texts needing 250 get 250. Texts needing 1200 get 700 and scroll. The
        // result is never below the texts' own minimum.
        const int wanted = std::max(std::min(needed, room), texts->totalMinimumSize().height());
        // The scroll area already has that height, so the layout is stable.
        if (wanted == TextScroll->minimumHeight())
            break;
        TextScroll->setMinimumHeight(wanted);
        relayout();
        // The pages' own minimum, not the designed one, when they need more.
        ThePageControl->setMinimumHeight(
            std::max(kPagesHeight, ThePageControl->minimumSizeHint().height()));
        root->invalidate();
        // The new form height comes from the root's minimum, clamped between the client height and
        // the limit.
        height = std::clamp(root->totalMinimumSize().height(), kClientHeight, limit);
    }
    // Applied after a stable pass or after the fourth pass, whichever comes first.
    setFixedSize(width, height);
}

// An empty format takes the exception's plain title or message; otherwise the format is filled
// from the exception.
std::pair<QString, QString> TErrorForm::BuildTexts(const std::exception& error,
                                                   const QString& titleFmt,
                                                   const QString& messageFmt) {
    TExceptionInfo info;
    info.SetExceptObject(&error);
    return {titleFmt.isEmpty() ? info.Title() : info.GetTitleFmt(titleFmt),
            messageFmt.isEmpty() ? info.Message() : info.GetMessageFmt(messageFmt)};
}

// The short overloads pass the default caption and empty formats down to the full one.
void TErrorForm::ShowException(const std::exception& error) {
    ShowException(error, kDefaultCaption);
}

void TErrorForm::ShowException(const std::exception& error, const QString& caption) {
    ShowException(error, caption, QString(), QString());
}

void TErrorForm::ShowException(const std::exception& error, const QString& caption,
                               const QString& titleFmt, const QString& messageFmt,
                               const TErrorFormContext& context) {
    const auto [title, message] = BuildTexts(error, titleFmt, messageFmt);
    // An empty caption is replaced by the default one.
    ShowErrorMessage(&error, nullptr, caption.isEmpty() ? kDefaultCaption : caption, title, message,
                     context);
}

void TErrorForm::ShowDBException(const std::exception& error, const TOraDataSet* dataSet) {
    ShowDBException(error, dataSet, kDefaultDBCaption);
}

void TErrorForm::ShowDBException(const std::exception& error, const TOraDataSet* dataSet,
                                 const QString& caption) {
    ShowDBException(error, dataSet, caption, QString(), QString());
}

void TErrorForm::ShowDBException(const std::exception& error, const TOraDataSet* dataSet,
                                 const QString& caption, const QString& titleFmt,
                                 const QString& messageFmt, const TErrorFormContext& context) {
    const auto [title, message] = BuildTexts(error, titleFmt, messageFmt);
    // An empty caption here becomes kDefaultCaption, not the database caption.
    ShowErrorMessage(&error, dataSet, caption.isEmpty() ? kDefaultCaption : caption, title, message,
                     context);
}

// A direct message: no exception, so no call stack or database data.
void TErrorForm::ShowErrorMessage(const QString& caption, const QString& title,
                                  const QString& message) {
    ShowErrorMessage(nullptr, nullptr, caption, title, message);
}

void TErrorForm::ShowErrorMessage(const std::exception* error, const QString& caption,
                                  const QString& title, const QString& message) {
    ShowErrorMessage(error, nullptr, caption, title, message);
}

void TErrorForm::ShowErrorMessage(const std::exception* error, const TOraDataSet* dataSet,
                                  const QString& caption, const QString& title,
                                  const QString& message, const TErrorFormContext& context) {
    // The form is owned here and destroyed as soon as ExecInFront returns.
    auto form = std::make_unique<TErrorForm>(context);
    form->Fill(error, dataSet, caption, title, message);
    // Above the window that was active, without belonging to it.
    ExecInFront(*form);
}

void TErrorForm::Fill(const std::exception* error, const TOraDataSet* dataSet,
                      const QString& caption, const QString& title, const QString& message) {
    FExInfo->SetExceptObject(error);
    setWindowTitle(caption);
    // CR LF line ends shown as plain line breaks.
    CaptionLabel->setText(QString(title).replace(kCrLf, QStringLiteral("\n")));
    MessageLabel->setText(QString(message).replace(kCrLf, QStringLiteral("\n")));
    // The technical page also offers the system data, so it shows even
    // without a call stack.
    ThePageControl->setTabVisible(ThePageControl->indexOf(CallStackPage), true);
    CallStackMemo->setPlainText(FExInfo->CallStack().join(QLatin1Char('\n')));

    // Query data attached to the exception itself; null when there is none or no exception.
    const TOraQueryInfo* named = error != nullptr ? QueryInfoOf(*error) : nullptr;
    TOraQueryInfo fields;
    TOraQueryInfo statement;
    // Field values come from the data set when one is given, otherwise from the exception.
    if (dataSet != nullptr)
        fields = dataSet->QueryInfo();
    else if (named != nullptr)
        fields = *named;
    // The statement comes from the data set only when it has SQL. A data set with empty SQL gives
    // its fields but takes the statement from the exception.
    if (dataSet != nullptr && !dataSet->SQL().isEmpty())
        statement = dataSet->QueryInfo();
    else if (named != nullptr)
        statement = *named;
    SetDBPage(fields, statement);
}

// The page shows when there are field values or SQL. Parameters are listed only alongside SQL and
// are cleared otherwise.
void TErrorForm::SetDBPage(const TOraQueryInfo& fields, const TOraQueryInfo& statement) {
    bool visible = false;
    FillValueList(DBFieldsValueList, fields.Fields, true);
    visible = visible || !fields.Fields.empty();
    if (!statement.SQL.isEmpty()) {
        SQLMemo->setPlainText(statement.SQL);
        FillValueList(DBParamsValueList, statement.Params, false);
        visible = true;
    } else {
        SQLMemo->clear();
        DBParamsValueList->setRowCount(0);
    }
    ThePageControl->setTabVisible(ThePageControl->indexOf(DBPage), visible);
}

// The report is built in this order: the exception information, then the SQL, field and parameter
// sections when the database tab is visible, then the system data when SysInfoModule exists. Each
// line ends in CR LF.
QString TErrorForm::ErrorReportText() const {
    QStringList lines;
    FExInfo->ToText(lines);
    AppendSeparator(lines);
    if (ThePageControl->isTabVisible(ThePageControl->indexOf(DBPage))) {
        const QString sql = SQLMemo->toPlainText();
        if (!sql.isEmpty()) {
            lines << QStringLiteral("SQL") << QString() << sql.split(QLatin1Char('\n'));
            AppendSeparator(lines);
        }
        if (DBFieldsValueList->rowCount() > 0) {
            lines << QStringLiteral("SQL mező értékek") << QString()
                  << ValueLines(DBFieldsValueList);
            AppendSeparator(lines);
        }
        if (DBParamsValueList->rowCount() > 0) {
            lines << QStringLiteral("SQL paraméter értékek") << QString()
                  << ValueLines(DBParamsValueList);
            AppendSeparator(lines);
        }
    }
    if (SysInfoModule != nullptr)
        SysInfoModule->GatherTextInfo(lines, false);
    QString text;
    for (const QString& line : lines)
        text += line + kCrLf;
    return text;
}

// Answers true when the action ran. On a std::exception it shows a plain-text box naming the
// support address and answers false. Any other exception is turned into an Exception and goes
// through the same path by recursion.
bool TErrorForm::TryReport(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        QMessageBox box(QMessageBox::Critical,
                        QStringLiteral("A hiba információk összegyűjtése nem sikerült"),
                        QStringLiteral("A hiba információk automatikus összegyűjtése nem "
                                       "sikerült %1 hiba miatt.")
                                .arg(ExceptionMessage(e)) +
                            kCrLf +
                            QStringLiteral("Kérjük kézzel másolja ki az információkat a "
                                           "vágólapra és küldje el az ") +
                            FContext.SupportEmail + QStringLiteral("-ra!"),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("ReportFailureBox"));
        // Exception texts are never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    } catch (...) {
        return TryReport([] { throw Exception(QStringLiteral("Unknown exception")); });
    }
}

// A failure is reported by TryReport; the clipboard is then left as it was.
void TErrorForm::CopyToClipboard() {
    TryReport([this] { QGuiApplication::clipboard()->setText(ErrorReportText()); });
}

void TErrorForm::SendToSupport() {
    // The clipboard gets the report followed by the request to describe what the user did.
    const bool copied = TryReport([this] {
        QGuiApplication::clipboard()->setText(ErrorReportText() + kCrLf + kCrLf + kDescribeRequest +
                                              kCrLf + kCrLf + kCrLf);
    });
    // Without the report on the clipboard the mail would ask for nothing.
    if (!copied || !FContext.OpenUrl)
        return;
    // Each body line is preceded by CR LF, so the body starts with a line break.
    QString body;
    for (const QString& line : kMailBodyLines)
        body += kCrLf + line;
    // The mail only asks the user to paste the clipboard and describe the steps; the report itself
    // is not in the link.
    FContext.OpenUrl(QUrl(BuildMailToUrl(FContext.SupportEmail, kMailSubject, body)));
}
