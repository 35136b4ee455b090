/*
 * Two modal password dialogs, built in code: one asks for a single password, the other for a new
 * password typed twice. Each static Ask function builds its form on the stack, runs it with an
 * optional caption and copies the typed text out whether the user confirmed or cancelled. It
 * returns true only when the dialog was accepted. The OK button is enabled only while the input
 * meets the allowEmpty rule, and for a new password only while both fields match; it is rechecked
 * on every keystroke. The anonymous-namespace helpers give both forms the same password fields,
 * button row and fixed-size modal setup.
 */
#include "Common/Session/Ui/PasswordForms.h"

#include "Common/Util/Ui/FormFactory.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Strings are looked up under the "PasswordForms" context, so their translations must be
// registered under that name.
QString Tr(const char* text) {
    return QCoreApplication::translate("PasswordForms", text);
}

// The field is masked and owned by its parent, and its object name makes it reachable through
// findChild.
QLineEdit* PasswordBox(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(220);
    return edit;
}

// OK is the default button, so Enter presses it while it is enabled; the stretch pushes both
// buttons to the right; the created buttons are handed back through the reference parameters.
void AddButtons(QDialog* dialog, QVBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel) {
    ok = new QPushButton(Tr("Rendben"), dialog);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    cancel = new QPushButton(Tr("Mégsem"), dialog);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
}

// Must run after the dialog's layout is installed, because layout() is dereferenced; SetFixedSize
// makes the dialog take its layout's size hint and stay that size.
void PrepareDialog(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setModal(true);
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// An empty caption keeps the title the constructor set; the result is true only when the dialog
// ended through accept.
template <class Form> bool RunModal(Form& form, const QString& caption) {
    if (!caption.isEmpty())
        form.setWindowTitle(caption);
    return ExecInFront(form) == QDialog::Accepted;
}

} // namespace

TAskPasswordForm::TAskPasswordForm(bool allowEmpty, QWidget* parent)
    : TFormEx(parent), FAllowEmpty(allowEmpty) {
    setObjectName(QStringLiteral("AskPasswordForm"));
    setWindowTitle(Tr("Jelszó megadása"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    PasswordEdit = PasswordBox(this, "PasswordEdit");
    form->addRow(Tr("Jelszó"), PasswordEdit);
    layout->addLayout(form);
    AddButtons(this, layout, OkButton, CancelButton);
    PrepareDialog(this);
    connect(PasswordEdit, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
    // Sets the button for the still-empty field, for example disabled when allowEmpty is false,
    // before any text change has fired.
    UpdateOkButton();
    Loaded();
}

void TAskPasswordForm::UpdateOkButton() {
    OkButton->setEnabled(FAllowEmpty || !PasswordEdit->text().isEmpty());
}

// The text is copied out even when the user cancelled; the caller decides by the returned flag.
bool TAskPasswordForm::AskForPassword(QString& password, const QString& caption, bool allowEmpty) {
    TAskPasswordForm form(allowEmpty);
    const bool ok = RunModal(form, caption);
    password = form.PasswordEdit->text();
    return ok;
}

TNewPasswordForm::TNewPasswordForm(bool allowEmpty, QWidget* parent)
    : TFormEx(parent), FAllowEmpty(allowEmpty) {
    setObjectName(QStringLiteral("NewPasswordForm"));
    setWindowTitle(Tr("Új jelszó létrehozása"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    Password1Edit = PasswordBox(this, "Password1Edit");
    Password2Edit = PasswordBox(this, "Password2Edit");
    form->addRow(Tr("Jelszó"), Password1Edit);
    form->addRow(Tr("Jelszó ismétlése"), Password2Edit);
    layout->addLayout(form);
    // The hint under the fields tells in advance which rule the OK button will enforce.
    AllowEmptyLabel = new QLabel(allowEmpty ? Tr("Üres jelszó megadása lehetséges.")
                                            : Tr("Az új jelszó nem lehet üres."),
                                 this);
    AllowEmptyLabel->setObjectName(QStringLiteral("AllowEmptyLabel"));
    AllowEmptyLabel->setAlignment(Qt::AlignCenter);
    QFont italic = AllowEmptyLabel->font();
    italic.setItalic(true);
    AllowEmptyLabel->setFont(italic);
    layout->addWidget(AllowEmptyLabel);
    AddButtons(this, layout, OkButton, CancelButton);
    PrepareDialog(this);
    connect(Password1Edit, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
    connect(Password2Edit, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
    UpdateOkButton();
    Loaded();
}

// Example: "abc" and "ab" keep OK disabled; "" and "" enable it only when allowEmpty is true.
void TNewPasswordForm::UpdateOkButton() {
    const QString text = Password1Edit->text();
    OkButton->setEnabled(text == Password2Edit->text() && (FAllowEmpty || !text.isEmpty()));
}

bool TNewPasswordForm::AskForNewPassword(QString& newPassword, const QString& caption,
                                         bool allowEmpty) {
    TNewPasswordForm form(allowEmpty);
    const bool ok = RunModal(form, caption);
    // Only the first field is read: the OK button can only be clicked while the two fields match.
    newPassword = form.Password1Edit->text();
    return ok;
}
