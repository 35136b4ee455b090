/*
 * Free functions forward questions and information boxes to the single dialogs object installed at
 * start-up, always through RunOnMainThread. Without an application object or an installed object,
 * AskYesNo answers false and ShowInformation prints the title and text to stderr.
 */
#include "Common/Util/MessageDialogs.h"

#include "Common/Util/SetOnce.h"
#include "Platform/Runtime/MainThread.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
// Installed once; a second InstallMessageDialogs call fails the assertion in TSetOnce::Set.
TSetOnce<IMessageDialogs> gDialogs;

// The installed dialogs while the application object exists.
IMessageDialogs* Dialogs() {
    return QCoreApplication::instance() != nullptr ? gDialogs.Get() : nullptr;
}
} // namespace

void InstallMessageDialogs(IMessageDialogs& dialogs) {
    gDialogs.Set(dialogs);
}

bool AskYesNo(const QString& title, const QString& text) {
    bool answer = false;
    RunOnMainThread([&] {
        if (IMessageDialogs* dialogs = Dialogs())
            answer = dialogs->AskYesNo(title, text);
    });
    return answer;
}

void ShowInformation(const QString& title, const QString& text) {
    RunOnMainThread([&] {
        if (IMessageDialogs* dialogs = Dialogs())
            dialogs->ShowInformation(title, text);
        else
            std::fprintf(stderr, "%s\n%s\n", qPrintable(title), qPrintable(text));
    });
}
