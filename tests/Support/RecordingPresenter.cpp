/*
 * Records each error or message the program would show, and each question or notice a dialog would
 * raise, in lists that a test reads afterwards. Dialog records and the texts of messages are
 * stored as "title|text" lines, which DialogTitles and DialogTexts split apart again.
 */
#include "Support/RecordingPresenter.h"

#include "Platform/Runtime/Exception.h"

#include <algorithm>

namespace {

QString Line(const QString& title, const QString& text) {
    return title + QLatin1Char('|') + text;
}

} // namespace

void TRecordingPresenter::Present(const std::exception& error, const QString& caption,
                                  const QString& titleFmt, const QString& messageFmt) {
    // A program error (ECustom) supplies its own title; any other exception falls back to the
    // title format.
    const auto* own = dynamic_cast<const ECustom*>(&error);
    const QString text = QString::fromUtf8(error.what());
    // An empty message format means the exception's own message is recorded as shown.
    Shown.append({caption, titleFmt, messageFmt, own != nullptr ? own->Title() : titleFmt,
                  messageFmt.isEmpty() ? ExceptionMessage(error) : messageFmt, text,
                  own != nullptr});
    // FShown gets errors only, so its indices match Shown only while no message has been
    // presented.
    FShown << text;
}

void TRecordingPresenter::PresentMessage(const QString& caption, const QString& title,
                                         const QString& message) {
    // A message's Text is its "title|text" line, so Texts() mixes the what() strings of errors
    // with such lines, in order.
    Shown.append({caption, QString(), QString(), title, message, Line(title, message), false});
}

void TRecordingPresenter::Clear() {
    Shown.clear();
    FShown.clear();
}

QStringList TRecordingPresenter::Texts() const {
    QStringList texts;
    for (const TShown& shown : Shown)
        texts << shown.Text;
    return texts;
}

QStringList TRecordingPresenter::Captions() const {
    QStringList captions;
    for (const TShown& shown : Shown)
        captions << shown.Caption;
    return captions;
}

QStringList TRecordingPresenter::OwnTitles() const {
    QStringList titles;
    for (const TShown& shown : Shown)
        if (shown.OwnError)
            titles << shown.Title;
    return titles;
}

qsizetype TRecordingPresenter::CountCaption(const QString& caption) const {
    return std::count_if(Shown.cbegin(), Shown.cend(),
                         [&](const TShown& shown) { return shown.Caption == caption; });
}

bool TRecordingDialogs::AskYesNo(const QString& title, const QString& text) {
    // Every question gets the same preset answer; a test changes Answer between calls to script
    // different replies.
    Questions << Line(title, text);
    return Answer;
}

void TRecordingDialogs::ShowInformation(const QString& title, const QString& text) {
    Information << Line(title, text);
}

void TRecordingDialogs::Clear() {
    Questions.clear();
    Information.clear();
}

QStringList DialogTitles(const QStringList& lines) {
    QStringList titles;
    for (const QString& line : lines)
        titles << line.section(QLatin1Char('|'), 0, 0);
    return titles;
}

QStringList DialogTexts(const QStringList& lines) {
    QStringList texts;
    for (const QString& line : lines)
        texts << line.section(QLatin1Char('|'), 1);
    return texts;
}
