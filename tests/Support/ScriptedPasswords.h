#pragma once

#include "Common/Session/Sessions.h"

#include <QStringList>

// A password prompt that records each question's caption and answers it with
// the password "mester", confirmed or cancelled as set.
class TScriptedPasswords : public IPasswordPrompt {
public:
    bool Confirm = true;
    QStringList Asked;
    bool AskForPassword(QString& password, const QString& caption, bool) override {
        Asked << caption;
        password = QStringLiteral("mester");
        return Confirm;
    }
    bool AskForNewPassword(QString& newPassword, const QString& caption, bool) override {
        return AskForPassword(newPassword, caption, false);
    }
};
