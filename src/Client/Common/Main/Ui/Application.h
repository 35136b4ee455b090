#pragma once

// The client program's application object: every exception that escapes an
// event handler reaches the application-wide handler of the main module it
// is given (shown as it is while it has none); the
// login dialog, the password dialogs and the connect progress window serve
// the main module.

#include "Client/Common/Main/MainDataModuleBase.h"
#include "Common/Session/Ui/PasswordForms.h"
#include "Common/Util/Ui/MessageBoxDialogs.h"

#include <QApplication>
#include <QPointer>

// The login dialog behind the main module's login prompt.
class TLoginFormPrompt : public ILoginPrompt {
public:
    bool Login(QString& userName, QString& password, const QList<TSession*>& sessions,
               const QList<TEnvironment*>& environments, QString& envName) override;
};

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The module whose handler gets the exceptions; null: none. Holds no
    // ownership: a module that goes is forgotten.
    void SetMainModule(TMainDataModuleBase* module) { FMainModule = module; }
    // Hands the exception being handled (inside a catch block) to the main
    // module of this process's application object, or shows it when there is
    // none; for windows that catch what their own handlers raise.
    static void HandleCurrentException();

    // The login dialog, the password dialogs, the message boxes, the connect
    // progress window and the system-information window, for the main module.
    TMainModuleUi ModuleUi();

private:
    TLoginFormPrompt FLoginPrompt;
    TPasswordDialogs FPasswordPrompt;
    TMessageBoxDialogs FMessageDialogs;
    QPointer<TMainDataModuleBase> FMainModule;
};
