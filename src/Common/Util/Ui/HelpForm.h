#pragma once

// The shared help window ("Súgó") over the right third of the screen's work
// area, showing the help package's pages.

#include "Common/Util/HelpViewer.h"
#include "Common/Util/Ui/FormEx.h"

#include <QTextBrowser>
#include <QUrl>

class THelpForm : public TFormEx {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* parent = nullptr);

    // The one shared window, created on first use.
    static THelpForm* Instance();
    // Shows the help for the window: the help window is shown or brought to
    // the front and opens the window's help keyword as an address (relative
    // to the help folder).
    static void ShowHelp(QWidget* window, const QString& helpFolder);
    // The address of a window's help keyword; empty when it has none.
    static QUrl HelpAddress(const QWidget* window, const QString& helpFolder);
    // Places the window over the right third of the work area.
    void PlaceOn(const QRect& workArea);

    QTextBrowser* WebBrowser;

    // The viewer the main module is given.
    class TViewer : public IHelpViewer {
    public:
        void ShowHelpForActiveWindow(const QString& helpFolder) override;
    };
};
