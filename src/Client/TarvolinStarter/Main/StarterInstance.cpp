#include "Client/TarvolinStarter/Main/StarterInstance.h"

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Util/MessageDialogs.h"
#include "Platform/Pipe/SingleInstance.h"

#include <QCoreApplication>

bool RejectSecondStarter(TSingleInstance& instance, IMessageDialogs& dialogs) {
    // A successful Register means this is the first copy, and nothing is shown.
    if (instance.Register())
        return false;
    dialogs.ShowInformation(
        QCoreApplication::translate("TMainModule", "Az indítópult már fut egy példányban."),
        QCoreApplication::translate(
            "TMainModule",
            "Az Tarvolin indítópult már fut egy példányban, nem indítható el még egyszer."));
    // This process's id goes with the notice so that a copy can tell its own notices apart.
    instance.NotifyFirst(QCoreApplication::applicationPid());
    return true;
}

void ConnectStarterNotifications(TSingleInstance& instance,
                                 std::function<TMainModule*()> mainModule) {
    QObject::connect(&instance, &TSingleInstance::UserNotify, &instance,
                     [mainModule = std::move(mainModule)](qint64 parameter) {
                         // A notice that carries this process's own id is ignored.
                         if (parameter == QCoreApplication::applicationPid())
                             return;
                         // The module is fetched for each notice because it may not exist yet, or
                         // may be gone.
                         if (TMainModule* module = mainModule())
                             module->ActionShowMain->trigger();
                     });
}
