#pragma once

// The start-up gate of the starter's self-update: asked once, before anything
// is shown, whether this process may run at all.

#include "Common/Installer/SelfUpdater.h"

class TTarvolinStarterSelfUpdater : public TSelfUpdater {
public:
    using TSelfUpdater::TSelfUpdater;
    // False for the hand-over processes of an update once their step is
    // done, and for an installed copy that started the user's own copy.
    bool CanRunApplication() override;
    // Writes the new executable into the user's own copy folder and starts
    // it; the application is asked to end.
    void UpdateToUserFolderAndStart(QIODevice* source, qint64 fileSize);

private:
    // An update whose hand-over processes failed leaves the newer program in
    // the temporary folder while the catalogue already names its version:
    // a start hands over to it once more (true: this process ends), and
    // removes a left-over copy of its own version.
    bool RetryHandOver();
    // The user's copy runs with the machine configuration of the copy that
    // starts it: "Tarvolin.xml" beside it is made the same as the one
    // beside the running program (or goes when that one has none), so that
    // both find the same folders. A failure leaves it as it was.
    void PassMachineConfiguration();
};
