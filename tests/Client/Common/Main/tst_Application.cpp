// ctest-label: gui
#include "Client/Common/Main/Ui/Application.h"
#include "Common/Error/CustomException.h"
#include "Platform/SSH/SshClient.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"

#include <QEvent>
#include <QTest>

namespace {

// Its event handler raises whatever it is given.
class TThrower : public QObject {
public:
    // Called only for QEvent::User events; an empty function makes the object behave as a plain
    // QObject.
    std::function<void()> Raise;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User && Raise)
            Raise();
        // The base handler is reached only when Raise returns without throwing.
        return QObject::event(e);
    }
};

} // namespace

// Runs under the TApplication built in main, so exceptions that escape event handlers go through
// its handling. The recording presenter collects what gets shown.
class TestApplication : public QObject {
    Q_OBJECT

private:
    TRecordingPresenter& Presenter = ProgramExceptionPresenter<TRecordingPresenter>();

private slots:
    void init() { Presenter.Clear(); }

    void InstallsTheLoginDialog() {
        auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
        QVERIFY(app != nullptr);
        QVERIFY(dynamic_cast<TLoginFormPrompt*>(app->ModuleUi().LoginPrompt) != nullptr);
    }

    // Without a main module the exception is shown.
    void EscapingExceptionIsShown() {
        TThrower thrower;
        thrower.Raise = [] { throw ECustom(QStringLiteral("Cím"), QStringLiteral("Üzenet")); };
        QEvent event(QEvent::User);
        // sendEvent still returns true although the handler threw. The shown caption is the
        // generic one, not the exception's title "Cím".
        QVERIFY(QCoreApplication::sendEvent(&thrower, &event));
        QCOMPARE(Presenter.Captions(), QStringList{QStringLiteral("Hiba történt")});
    }

    // With one, a network failure from a posted event becomes its disconnect.
    void NetworkFailureReachesTheModule() {
        TTempAppData appData;
        TMainDataModuleBase module(appData.Folders());
        auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
        QVERIFY(app != nullptr);
        // The module takes part in the application's exception handling only after this call.
        app->SetMainModule(&module);
        TThrower thrower;
        thrower.Raise = [] { throw ESshSocketError(TSshClient::SendFailedText); };
        // Posted rather than sent, so the throw happens during event-loop delivery; QTRY_COMPARE
        // keeps the loop running until one message appears.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(Presenter.Shown.size(), 1);
        QCOMPARE(Presenter.Captions()[0], QStringLiteral("Hálózati hiba történt"));
        // An enabled connect action shows the module ended in the logged-out state.
        QVERIFY(module.ActionConnect->isEnabled());
    }
};

// TApplication must exist before qExec, so the tests run inside its event dispatch and
// login-prompt setup rather than under a plain application.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_Application.moc"
