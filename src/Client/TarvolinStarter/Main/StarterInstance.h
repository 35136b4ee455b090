#pragma once

// The starter runs once per user, under the identity "TarvolinStarter".

#include <functional>

class IMessageDialogs;
class TMainModule;
class TSingleInstance;

// True when another copy of the starter already runs: the user is told so
// through the dialogs, the running copy is notified with this process's
// identifier (and comes to the front), and this copy is to end with exit
// code 0.
bool RejectSecondStarter(TSingleInstance& instance, IMessageDialogs& dialogs);
// In the first copy: a notification from another copy brings the starter to
// the front (the main module's ActionShowMain). The module is asked for when
// a notification comes: null while there is none.
void ConnectStarterNotifications(TSingleInstance& instance,
                                 std::function<TMainModule*()> mainModule);
