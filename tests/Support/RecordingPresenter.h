#pragma once

// The error presenter and the message dialogs a test installs in place of the
// windows: they record what the program would have shown and asked.

#include "Common/Error/CustomException.h"
#include "Common/Util/MessageDialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

// Records each showing of the error window.
class TRecordingPresenter : public IExceptionPresenter {
public:
    // One showing: an error, or a message given as it is.
    struct TShown {
        QString Caption;
        // The formats the caller gave with an error (empty for a message).
        QString TitleFmt;
        QString MessageFmt;
        // What the window shows: the error's own title (the program's
        // errors carry one) or else the title format, and the message format
        // or else the error's message; a message's title and text as given.
        QString Title;
        QString Message;
        // The error's own text (what()); for a message, "title|text".
        QString Text;
        // Whether the error is one of the program's own (it has a title).
        bool OwnError = false;
    };

    QList<TShown> Shown;
    // The text (what()) of each error shown, messages left out.
    QStringList FShown;

    void Present(const std::exception& error, const QString& caption, const QString& titleFmt,
                 const QString& messageFmt) override;
    void PresentMessage(const QString& caption, const QString& title,
                        const QString& message) override;

    void Clear();
    // Each showing's text, caption and window title, in order.
    QStringList Texts() const;
    QStringList Captions() const;
    // The own titles of the program's errors shown, in order.
    QStringList OwnTitles() const;
    qsizetype CountCaption(const QString& caption) const;
};

// Message dialogs that answer every question as set and record each
// question and each piece of information as "title|text".
class TRecordingDialogs : public IMessageDialogs {
public:
    bool Answer = false;
    QStringList Questions;
    QStringList Information;

    bool AskYesNo(const QString& title, const QString& text) override;
    void ShowInformation(const QString& title, const QString& text) override;

    void Clear();
};

// The titles, and the texts, of "title|text" lines.
QStringList DialogTitles(const QStringList& lines);
QStringList DialogTexts(const QStringList& lines);
