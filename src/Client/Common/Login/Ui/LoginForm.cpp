/*
 * Builds a fixed-size login dialog with an environment box, a user-name box, a password field, and
 * login and cancel buttons. Fill loads the known environments and saved sessions and picks the
 * starting environment. Picking an environment lists that environment's saved user names, and
 * picking a user name looks up its saved password. The login button is enabled only while an
 * environment, a user name and a password are all present. The static Login runs the dialog and
 * hands the chosen values back.
 */
#include "Client/Common/Login/Ui/LoginForm.h"

#include "Common/Config/Deployment.h"
#include "Common/Debug/Ui/SysInfoForm.h"
#include "Common/Environments/Environments.h"
#include "Common/Images/Ui/ImagesModule.h"
#include "Common/Session/Sessions.h"
#include "Common/Util/SysUtilsEx.h"
#include "Common/Util/Ui/FormFactory.h"
#include "Common/Util/Ui/LabeledComboBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>

namespace {
// Translations are looked up under the TLoginForm context.
QString Tr(const char* text) {
    return QCoreApplication::translate("TLoginForm", text);
}
} // namespace

TLoginForm::TLoginForm(QWidget* parent) : TFormEx(parent) {
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(Tr("Bejelentkezés"));
    // A fixed-size dialog that stays above other windows.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(569, 289);

    MainImage = new QLabel(this);
    MainImage->setObjectName(QStringLiteral("MainImage"));
    MainImage->setGeometry(8, 8, 553, 138);
    MainImage->setScaledContents(true);
    // Without an images module the logo area stays empty.
    if (ImagesModule) {
        QPixmap logo;
        ImagesModule->LoadMainLogoBackground(logo);
        MainImage->setPixmap(logo);
    }

    EnvironmentsList = new TLabeledComboBox(this);
    EnvironmentsList->setObjectName(QStringLiteral("EnvironmentsList"));
    EnvironmentsList->EditLabel()->setText(Tr("Környezet"));
    EnvironmentsList->SetLabelPosition(TLabeledComboBox::lpLeft);

    UserNameList = new TLabeledComboBox(this);
    UserNameList->setObjectName(QStringLiteral("UserNameList"));
    UserNameList->setEditable(true);
    // User names can be typed freely, but typing never adds an entry to the list.
    UserNameList->setInsertPolicy(QComboBox::NoInsert);
    UserNameList->EditLabel()->setText(Tr("Felhasználó"));
    UserNameList->SetLabelPosition(TLabeledComboBox::lpLeft);

    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    auto* passwordLabel = new QLabel(Tr("Jelszó"), this);
    passwordLabel->setBuddy(PasswordEdit);
    passwordLabel->adjustSize();

    // The boxes end at 386; they start at 72 or, when a label is wider than
    // the room on its left (large fonts), right after the widest label.
    int labelWidth = passwordLabel->width();
    for (TLabeledComboBox* box : {EnvironmentsList, UserNameList}) {
        box->EditLabel()->adjustSize();
        labelWidth = std::max(labelWidth, box->EditLabel()->width());
    }
    // For example, if the widest label is 80 pixels wide, left is max(72, 8 + 80 + 3) = 91 and
    // each box is 386 − 91 = 295 wide; labels up to 61 pixels wide keep the start at 72.
    const int left = std::max(72, 8 + labelWidth + 3);
    EnvironmentsList->setGeometry(left, 152, 386 - left, 23);
    UserNameList->setGeometry(left, 182, 386 - left, 23);
    PasswordEdit->setGeometry(left, 212, 386 - left, 23);
    // The password label ends 3 pixels before its box and is centred in the 23-pixel row; a
    // 17-pixel-high label lands at y 215.
    passwordLabel->move(left - passwordLabel->width() - 3,
                        212 + (23 - passwordLabel->height()) / 2);

    // Each big button is 81 by 81 pixels from y 152, so it spans the three input rows; its image
    // is not set here but carried in the ImageList and ImageIndex properties.
    auto bigButton = [this](const char* name, const QString& caption, int image, int x) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setGeometry(x, 152, 81, 81);
        button->setProperty("ImageList", QStringLiteral("BigNormal"));
        button->setProperty("ImageIndex", image);
        return button;
    };
    LoginButton = bigButton("LoginButton", Tr("Belépés"), 12, 393);
    CancelButton = bigButton("CancelButton", Tr("Mégsem"), 0, 480);
    // Login closes the dialog as accepted; Login reads the fields only after that.
    connect(LoginButton, &QToolButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QToolButton::clicked, this, &QDialog::reject);

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("SupportBevel"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(8, 240, 553, 2);

    // The text is rich text, so SupportText HTML-escapes every value it inserts.
    SupportLabel = new QLabel(SupportText(), this);
    SupportLabel->setObjectName(QStringLiteral("SupportLabel"));
    SupportLabel->setTextFormat(Qt::RichText);
    SupportLabel->setAlignment(Qt::AlignCenter);
    SupportLabel->setWordWrap(true);
    SupportLabel->setCursor(Qt::PointingHandCursor);
    SupportLabel->setGeometry(8, 248, 553, 38);
    // Routes the label's mouse events to eventFilter, which turns a click into a mail.
    SupportLabel->installEventFilter(this);

    LoginPopupMenu = new QMenu(this);
    LoginPopupMenu->setObjectName(QStringLiteral("LoginPopupMenu"));
    QAction* systemInfo = LoginPopupMenu->addAction(Tr("Rendszer információk..."));
    systemInfo->setObjectName(QStringLiteral("SystemInfoMenu"));
    connect(systemInfo, &QAction::triggered, this, [] { TSysInfoForm::SafeShowSystemInfo(); });
    // A right click anywhere on the form opens the popup at the click point, converted to screen
    // coordinates.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { LoginPopupMenu->popup(mapToGlobal(at)); });

    setTabOrder(EnvironmentsList, UserNameList);
    setTabOrder(UserNameList, PasswordEdit);

    // activated fires only when the user makes a choice, so the programmatic changes made in Fill
    // and in the click handlers do not set these handlers off.
    connect(EnvironmentsList, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { EnvironmentsListClick(); });
    connect(UserNameList, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { UserNameListClick(); });
    // Typing in either field re-checks whether logging in is possible.
    connect(UserNameList, &QComboBox::editTextChanged, this, [this] { UpdateLoginButton(); });
    connect(PasswordEdit, &QLineEdit::textChanged, this, [this] { UpdateLoginButton(); });

    // Centres the form on the primary screen's available area, when there is a screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Loaded();
}

TLoginForm::~TLoginForm() = default;

// Each phone number is escaped and bolded, and the numbers are joined by the translated word vagy;
// numbers A and B give A and B, each in bold, with vagy between them. The escaped e-mail address
// follows, underlined in blue.
QString TLoginForm::SupportText() {
    const TSupportContacts& contacts = SupportContacts();
    QStringList phones;
    for (const QString& phone : contacts.Phones)
        phones << QStringLiteral("<b>%1</b>").arg(phone.toHtmlEscaped());
    return Tr("Probléma, kérdés esetén hívja ügyfélszolgálatunkat a") + QLatin1Char(' ') +
           phones.join(QLatin1Char(' ') + Tr("vagy") + QLatin1Char(' ')) + QLatin1Char(' ') +
           Tr("telefonszámon, vagy írjon nekünk az") +
           QStringLiteral(" <b><u><font color=\"blue\">%1</font></u></b> ")
               .arg(contacts.Email.toHtmlEscaped()) +
           Tr("címre.");
}

void TLoginForm::Fill(const QString& userName, const QString& password,
                      const QList<TSession*>& sessions, const QList<TEnvironment*>& environments,
                      const QString& envName) {
    // The form keeps only the pointers, for use by the later click handlers.
    FSessions = sessions;
    FEnvironments = environments;
    EnvironmentsList->clear();
    int selected = -1;
    for (int i = 0; i < environments.size(); ++i) {
        EnvironmentsList->addItem(environments[i]->Description());
        // The first environment whose Id equals envName is chosen; if none matches, the first one
        // is, and an empty list leaves no selection (index -1).
        if (selected < 0 && environments[i]->Id() == envName)
            selected = i;
    }
    if (selected < 0 && !environments.isEmpty())
        selected = 0;
    EnvironmentsList->setCurrentIndex(selected);
    UserNameList->clear();
    // Only sessions of the chosen environment are offered as user names.
    if (TEnvironment* env = Environment()) {
        for (TSession* s : sessions)
            if (s->EnvName() == env->Id())
                UserNameList->addItem(s->UserName());
    }
    // The given user name and password are shown as passed, even when no saved session matches
    // them.
    UserNameList->setEditText(userName);
    PasswordEdit->setText(password);
    UpdateLoginButton();
    MoveFocus();
}

TEnvironment* TLoginForm::Environment() const {
    const int index = EnvironmentsList->currentIndex();
    // This works because Fill adds the combo items in the same order as FEnvironments; an index of
    // -1 or out of range gives null.
    return index >= 0 && index < FEnvironments.size() ? FEnvironments[index] : nullptr;
}

void TLoginForm::EnvironmentsListClick() {
    // Switching environment first drops the typed user and password, so no credentials carry over
    // to another environment.
    UserNameList->clear();
    UserNameList->setEditText(QString());
    PasswordEdit->clear();
    if (TEnvironment* env = Environment()) {
        bool first = true;
        for (TSession* s : FSessions) {
            if (s->EnvName() != env->Id())
                continue;
            UserNameList->addItem(s->UserName());
            // The environment's first saved session becomes the shown user.
            if (first) {
                UserNameList->setCurrentIndex(0);
                UserNameList->setEditText(s->UserName());
                PasswordEdit->setText(s->Password());
                first = false;
            }
        }
    }
    // The password is then looked up again from the shown user name, and the button and the focus
    // follow.
    UserNameListClick();
}

void TLoginForm::UserNameListClick() {
    // The first session that matches both the user name and the environment supplies the password;
    // with no match the password stays empty.
    PasswordEdit->clear();
    if (TEnvironment* env = Environment()) {
        const QString user = UserNameList->currentText();
        for (TSession* s : FSessions) {
            if (s->UserName() == user && s->EnvName() == env->Id()) {
                PasswordEdit->setText(s->Password());
                break;
            }
        }
    }
    UpdateLoginButton();
    MoveFocus();
}

void TLoginForm::UpdateLoginButton() {
    // All three must be present; the password is not checked against anything here.
    LoginButton->setEnabled(Environment() != nullptr && !UserNameList->currentText().isEmpty() &&
                            !PasswordEdit->text().isEmpty());
}

void TLoginForm::MoveFocus() {
    // Focus goes to the first missing input, in the order environment, user, password; when none
    // is missing it goes to the login button.
    if (Environment() == nullptr)
        EnvironmentsList->setFocus();
    else if (UserNameList->currentText().isEmpty())
        UserNameList->setFocus();
    else if (PasswordEdit->text().isEmpty())
        PasswordEdit->setFocus();
    else
        LoginButton->setFocus();
}

bool TLoginForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SupportLabel && event->type() == QEvent::MouseButtonRelease) {
        // A mouse release on the support label opens a mail to the support address and is consumed
        // here.
        ComposeMail(SupportContacts().Email, Tr("Tarvolin kérdés"), QString());
        return true;
    }
    return TFormEx::eventFilter(watched, event);
}

void TLoginForm::keyPressEvent(QKeyEvent* event) {
    // A focused button acts on Enter; anywhere else the login button is the
    // default button and logs in when it may.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        QAbstractButton* button = focused != nullptr ? focused : LoginButton;
        // A disabled button is not clicked, and the key is swallowed either way instead of being
        // passed to the base class.
        if (button->isEnabled())
            button->click();
        return;
    }
    TFormEx::keyPressEvent(event);
}

// The references are in-out: they seed the form and, only when the dialog is accepted, receive the
// chosen user, password and environment Id; on cancel they stay unchanged and false is returned.
bool TLoginForm::Login(QString& userName, QString& password, const QList<TSession*>& sessions,
                       const QList<TEnvironment*>& environments, QString& envName) {
    TLoginForm form;
    form.Fill(userName, password, sessions, environments, envName);
    if (ExecInFront(form) != QDialog::Accepted)
        return false;
    // The check ties acceptance to an enabled login button, which is what makes Environment
    // non-null for the Id below.
    TV_ASSERT(form.LoginButton->isEnabled());
    userName = form.UserNameList->currentText();
    password = form.PasswordEdit->text();
    envName = form.Environment()->Id();
    return true;
}
