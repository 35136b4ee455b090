#pragma once

// The starter runs once per user, under the identity "TarvolinStarter".

class TSingleInstance;

// True when another copy of the starter already runs: the user is told so,
// the running copy is notified with this process's identifier (and comes to
// the front), and this copy is to end with exit code 0.
bool RejectSecondStarter(TSingleInstance& instance);
// In the first copy: a notification from another copy brings the starter to
// the front (the main module's ActionShowMain).
void ConnectStarterNotifications(TSingleInstance& instance);
