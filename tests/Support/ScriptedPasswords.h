#pragma once

#include "Common/Session/Sessions.h"

#include <QStringList>

// A password prompt that records each question's caption and answers it with
// the password set ("mester" unless told), confirmed or cancelled as set.
class TScriptedPasswords : public IPasswordPrompt {
public:
    bool Confirm = true;
    QString Password = QStringLiteral("mester");
    QStringList Asked;
    bool AskForPassword(QString& password, const QString& caption, bool) override {
        Asked << caption;
        password = Password;
        return Confirm;
    }
    bool AskForNewPassword(QString& newPassword, const QString& caption, bool) override {
        return AskForPassword(newPassword, caption, false);
    }
};
