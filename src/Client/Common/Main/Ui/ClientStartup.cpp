#include "Client/Common/Main/Ui/ClientStartup.h"

#include "Common/Error/CustomException.h"
#include "Common/Util/Ui/ProgressTasks.h"
#include "Platform/Runtime/TerminationSignals.h"

#include <QApplication>

void TClientStartup::HandleFatalException(const std::exception& error) {
    if (dynamic_cast<const ECustom*>(&error) != nullptr) {
        ShowException(error);
        return;
    }
    ShowException(error, QCoreApplication::translate("TClientStartup", "Helyrehozhatatlan hiba"),
                  QCoreApplication::translate(
                      "TClientStartup",
                      "Egy %s típusú hiba történt a program futása során, az alkalmazás ezért "
                      "leáll."),
                  QCoreApplication::translate(
                      "TClientStartup",
                      "Az alkalmazás futása sajnos egy váratlan hiba miatt megszakadt, a program "
                      "ki fog lépni.\r\nA hibaüzenet a következő: %s"));
}

void TClientStartup::Initialize() {
    // The message loop ends when the program ends it (its exit command, the
    // end of its work, an update's restart), never because the last window
    // on the screen closed: a program that lives in the notification area
    // has no window on the screen most of the time, and closing a window it
    // opened from there must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TTerminationSignals::ForgetEndRequest();
    QApplication::setApplicationDisplayName(GetTitle());
    TDelayedSimpleProgressedTasks tasks(nullptr);
    tasks.SetCaption(GetStartupCaption());
    AddStartupTasks(tasks);
    tasks.Execute();
}

void TClientStartup::Run() {
    // A termination signal that arrived during the start ends the program here.
    if (!TTerminationSignals::Requested())
        QApplication::exec();
}
