#pragma once

#include <QString>

// Questions and information boxes. The program installs message boxes once at
// start-up; a test program its scripted answers. Called on the main thread.
class IMessageDialogs {
public:
    virtual ~IMessageDialogs() = default;
    // A question with Yes and No buttons: true for Yes.
    virtual bool AskYesNo(const QString& title, const QString& text) = 0;
    // An information box with an OK button.
    virtual void ShowInformation(const QString& title, const QString& text) = 0;
};

// Installs the program's dialogs: once, before anything is asked; they live
// to the end of the process. A second installation is a programming error.
void InstallMessageDialogs(IMessageDialogs& dialogs);
// No dialogs installed, or the application object gone: every question is
// answered No, information is written to standard error.
bool AskYesNo(const QString& title, const QString& text);
void ShowInformation(const QString& title, const QString& text);
