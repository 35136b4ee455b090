#pragma once

#include <QString>

// Questions and information boxes, asked through the dialogs a caller is
// given: the program's message boxes, a test's scripted answers. Called on
// the main thread.
class IMessageDialogs {
public:
    virtual ~IMessageDialogs() = default;
    // A question with Yes and No buttons: true for Yes.
    virtual bool AskYesNo(const QString& title, const QString& text) = 0;
    // An information box with an OK button.
    virtual void ShowInformation(const QString& title, const QString& text) = 0;
};
