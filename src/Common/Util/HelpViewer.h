#pragma once

// Shows the help pages: the shared help window in the program. Windows name
// their page in the "HelpKeyword" property; a relative keyword is a page of
// the help folder.

#include <QString>

class IHelpViewer {
public:
    virtual ~IHelpViewer() = default;
    // Shows (or brings to the front) the help for the active window; the
    // folder holds the help package's pages, empty when none is installed.
    virtual void ShowHelpForActiveWindow(const QString& helpFolder) = 0;
};
