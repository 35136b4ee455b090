#include "Client/TarvolinStarter/Main/StarterInstance.h"

#include "Client/TarvolinStarter/Main/MainModule.h"
#include "Common/Util/MessageDialogs.h"
#include "Platform/Pipe/SingleInstance.h"

#include <QCoreApplication>

bool RejectSecondStarter(TSingleInstance& instance) {
    if (instance.Register())
        return false;
    ShowInformation(
        QCoreApplication::translate("TMainModule", "Az indítópult már fut egy példányban."),
        QCoreApplication::translate(
            "TMainModule",
            "Az Tarvolin indítópult már fut egy példányban, nem indítható el még egyszer."));
    instance.NotifyFirst(QCoreApplication::applicationPid());
    return true;
}

void ConnectStarterNotifications(TSingleInstance& instance) {
    QObject::connect(&instance, &TSingleInstance::UserNotify, &instance, [](qint64 parameter) {
        if (parameter != QCoreApplication::applicationPid() && MainModule)
            MainModule->ActionShowMain->trigger();
    });
}
