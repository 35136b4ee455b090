// ctest-label: gui
#include "Client/Common/Login/Ui/LoginForm.h"
#include "Common/Debug/Ui/SysInfoForm.h"
#include "Common/Environments/Environments.h"
#include "Common/Images/Ui/ImagesModule.h"
#include "Common/Session/Sessions.h"
#include "Common/Util/Ui/LabeledComboBox.h"
#include "Support/TempAppData.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Tests the login dialog against one fixture that is built once for the whole class: two
// environments, plus three remembered sessions split between them.
class TestLoginForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempAppData> FAppData;
    std::unique_ptr<TEnvironments> FEnvironments;
    std::unique_ptr<TSessions> FSessions;

    // TItem::Create places the new environment in the repository, so the add order sets the list
    // order. "Prod" gets index 0 and "Test" gets index 1, and the tests pick environments by those
    // indices.
    TEnvironment* AddEnvironment(const QString& id, const QString& description) {
        auto* env = TItem::Create<TEnvironment>(FEnvironments.get());
        env->SetId(id);
        env->SetDescription(description);
        return env;
    }

private slots:
    // Runs once, so every test shares the same sessions. FAppData must come first because both
    // repositories are taken from it. ImagesModule is set before any form is built, and
    // fillingAndSwitching expects the main image to load from it.
    void initTestCase() {
        FAppData = std::make_unique<TTempAppData>();
        ImagesModule = std::make_unique<TImagesModule>();
        FEnvironments = FAppData->Repository<TEnvironments>();
        FEnvironments->SetAutoSave(false);
        AddEnvironment("Prod", "Éles");
        AddEnvironment("Test", "Teszt");
        FSessions = FAppData->Repository<TSessions>();
        FSessions->SetAutoSave(false);
        // "Prod" gets one user with a password. "Test" gets two users, and the second has an empty
        // password. The user counts and the disabled login button checked below depend on this
        // split.
        FSessions->ActivateSession("Prod", "kovacs", "p1");
        FSessions->ActivateSession("Test", "kovacs", "t1");
        FSessions->ActivateSession("Test", "nagy", "");
    }
    // Tears down in reverse order of creation, so the repositories go before the app data they
    // were taken from.
    void cleanupTestCase() {
        FSessions.reset();
        FEnvironments.reset();
        ImagesModule.reset();
        FAppData.reset();
    }

    void fillingAndSwitching() {
        TLoginForm form;
        QCOMPARE(form.windowTitle(), QString("Bejelentkezés"));
        QVERIFY(!form.MainImage->pixmap().isNull());
        // The environment name matches no environment, and both user and password are empty.
        form.Fill("", "", FSessions->Sessions(), FEnvironments->Environments(), "Unknown");
        // An unknown environment name selects the first environment.
        QCOMPARE(form.Environment()->Id(), QString("Prod"));
        // "Prod" has one remembered user, so the user list holds one item.
        QCOMPARE(form.UserNameList->count(), 1);
        QCOMPARE(form.UserNameList->itemText(0), QString("kovacs"));

        // Only the index is changed, so the handler is called by hand to refill the users for
        // "Test".
        form.EnvironmentsList->setCurrentIndex(1);
        form.EnvironmentsListClick();
        QCOMPARE(form.UserNameList->count(), 2);
        // "Test" has two users; the first is selected and its stored password fills the edit.
        QCOMPARE(form.UserNameList->currentText(), QString("kovacs"));
        QCOMPARE(form.PasswordEdit->text(), QString("t1")); // the in-memory password
        QVERIFY(form.LoginButton->isEnabled());

        // A remembered user without a password: the button stays disabled.
        form.UserNameList->setCurrentIndex(1);
        // The second "Test" session has an empty password, so selecting it clears the edit.
        form.UserNameListClick();
        QCOMPARE(form.PasswordEdit->text(), QString());
        QVERIFY(!form.LoginButton->isEnabled());
    }

    // Each row gives the user and password passed to Fill and the object name of the widget
    // expected to get focus. No user focuses the user list, a user without password focuses the
    // password edit, and both focus the login button.
    void focus_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("focused");
        QTest::newRow("no user") << ""
                                 << ""
                                 << "UserNameList";
        QTest::newRow("no password") << "kovacs"
                                     << ""
                                     << "PasswordEdit";
        QTest::newRow("complete") << "kovacs"
                                  << "p1"
                                  << "LoginButton";
    }
    // The form is shown and activated before Fill, because focus only lands in the active window.
    void focus() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, focused);
        TLoginForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Fill(user, password, FSessions->Sessions(), FEnvironments->Environments(), "Prod");
        QWidget* f = QApplication::focusWidget();
        QVERIFY(f);
        // An editable combo box's line edit has the focus on its behalf.
        while (f && f->objectName().isEmpty())
            f = f->parentWidget();
        QCOMPARE(f->objectName(), focused);
        // The login button is enabled only in the row that gives both user and password.
        QCOMPARE(form.LoginButton->isEnabled(), focused == "LoginButton");
    }

    // With no sessions and no environments, Environment() is null. Focus then goes to the
    // environment list, and login stays disabled even though user and password are given.
    void noEnvironmentFocusesTheList() {
        TLoginForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Fill("kovacs", "x", {}, {}, "Prod");
        QVERIFY(form.Environment() == nullptr);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.EnvironmentsList));
        QVERIFY(!form.LoginButton->isEnabled());
    }

    // Login is a blocking modal call. The zero-delay timer fires inside the dialog's own event
    // loop, finds the dialog as the active modal widget and drives it.
    void loginAnswers() {
        QString user = "kovacs";
        QString password = "p1";
        QString env = "Prod";
        QTimer::singleShot(0, [] {
            auto* form = qobject_cast<TLoginForm*>(QApplication::activeModalWidget());
            QVERIFY(form);
            form->EnvironmentsList->setCurrentIndex(1);
            form->EnvironmentsListClick();
            form->LoginButton->click();
        });
        // On success the chosen environment, user and password are written back through the
        // reference arguments. Switching to "Test" selects its first user with the stored password
        // "t1".
        QVERIFY(TLoginForm::Login(user, password, FSessions->Sessions(),
                                  FEnvironments->Environments(), env));
        QCOMPARE(env, QString("Test"));
        QCOMPARE(user, QString("kovacs"));
        QCOMPARE(password, QString("t1"));

        // Escape: false, and the caller's values stay.
        QTimer::singleShot(0, [] {
            auto* form = qobject_cast<TLoginForm*>(QApplication::activeModalWidget());
            QVERIFY(form);
            form->PasswordEdit->setText("other");
            // Escape rejects the dialog, so the edited password "other" is not written back.
            QTest::keyClick(form, Qt::Key_Escape);
        });
        QVERIFY(!TLoginForm::Login(user, password, FSessions->Sessions(),
                                   FEnvironments->Environments(), env));
        QCOMPARE(password, QString("t1"));
        QCOMPARE(env, QString("Test"));
    }

    // Enter acts on a focused button; elsewhere the login button is the
    // default.
    void enterActsOnTheFocusedButton_data() {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("cancel button") << "CancelButton" << false;
        QTest::newRow("login button") << "LoginButton" << true;
        QTest::newRow("password box") << "PasswordEdit" << true;
    }
    // The target is looked up by object name and focused, then Return is pressed on it. Only the
    // cancel button leads to a false result.
    void enterActsOnTheFocusedButton() {
        QFETCH(QString, focused);
        QFETCH(bool, loggedIn);
        QString user = "kovacs";
        QString password = "p1";
        QString env = "Prod";
        QTimer::singleShot(0, [focused] {
            auto* form = qobject_cast<TLoginForm*>(QApplication::activeModalWidget());
            QVERIFY(form);
            auto* target = form->findChild<QWidget*>(focused);
            QVERIFY(target);
            // Focus goes to a widget of the active window only.
            const bool active = QTest::qWaitForWindowActive(form);
            target->setFocus();
            if (!active || QApplication::focusWidget() != target) {
                // Rejecting closes the modal dialog before QFAIL, which only leaves the lambda.
                // Without the reject, Login would never return.
                form->reject();
                QFAIL("the login dialog did not take the focus");
            }
            QTest::keyClick(target, Qt::Key_Return);
        });
        QCOMPARE(TLoginForm::Login(user, password, FSessions->Sessions(),
                                   FEnvironments->Environments(), env),
                 loggedIn);
    }

    // Only the frame of the support text is checked, not the contact values between the bold tags.
    void supportAndMenu() {
        TLoginForm form;
        const QString text = form.SupportLabel->text();
        QVERIFY(text.startsWith("Probléma, kérdés esetén hívja ügyfélszolgálatunkat a <b>"));
        QVERIFY(text.contains("</b> vagy <b>"));
        QVERIFY(text.endsWith(" címre."));
        QCOMPARE(form.LoginPopupMenu->actions().value(0)->text(),
                 QString("Rendszer információk..."));
    }

    // Triggering the item opens a modal window and blocks. A repeating 20 ms timer polls until
    // that window is the active modal widget, records its title and rejects it so that trigger
    // returns. If the window never opens, opened stays empty and the comparison fails.
    void systemInfoMenuOpensTheWindow() {
        TLoginForm form;
        form.show();
        QAction* item = form.LoginPopupMenu->findChild<QAction*>("SystemInfoMenu");
        QVERIFY(item != nullptr);
        QVERIFY(item->isEnabled());
        QString opened;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, [&] {
            if (auto* sysInfo = qobject_cast<TSysInfoForm*>(QApplication::activeModalWidget())) {
                opened = sysInfo->windowTitle();
                sysInfo->reject();
            }
        });
        closer.start();
        item->trigger();
        closer.stop();
        QCOMPARE(opened, QString("Rendszer információk"));
    }
};

QTEST_MAIN(TestLoginForm)
#include "tst_LoginForm.moc"
