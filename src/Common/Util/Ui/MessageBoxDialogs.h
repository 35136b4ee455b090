#pragma once

#include "Common/Util/MessageDialogs.h"

class QMessageBox;

// Shows a message box's text and informative text as plain text: names that
// come from outside are never read as markup, and nothing is escaped. Call
// after both texts are set.
void ShowAsPlainText(QMessageBox& box);

// Questions and information in message boxes above the active window.
class TMessageBoxDialogs : public IMessageDialogs {
public:
    bool AskYesNo(const QString& title, const QString& text) override;
    void ShowInformation(const QString& title, const QString& text) override;
};
