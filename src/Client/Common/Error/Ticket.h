#pragma once

// An error ticket: one error of a supervised client written to an XML file
// (class, title, message, time, call stack, system information and a
// screenshot), and read back for the ticket viewer.

#include "Common/Error/CustomException.h"

#include <QImage>
#include <QStringList>

class QIODevice;
class TExceptionInfo;

// A ticket that cannot be read.
class ETicket : public ECustom {
public:
    using ECustom::ECustom;
    TV_EXCEPTION_RAISE(ETicket)
};

class TTicket {
public:
    // Largest ticket file read back; a screenshot of a big screen stays far below.
    static constexpr qint64 MaxTicketSize = 64LL * 1024 * 1024;

    TTicket() = default;
    TTicket(const TTicket&) = delete;
    TTicket& operator=(const TTicket&) = delete;

    const QImage& ScreenShot() const { return FScreenShot; }
    const QStringList& ErrorMessage() const { return FErrorMessage; }
    const QString& ErrorClass() const { return FErrorClass; }
    const QString& ErrorTime() const { return FErrorTime; }
    const QString& ErrorCaption() const { return FErrorCaption; }
    const QStringList& SysInfo() const { return FSysInfo; }
    // "Sor_000=..." lines, numbered from the children's positions.
    const QStringList& CallStackLines() const { return FCallStack; }
    bool Loaded() const { return FLoaded; }
    // False clears a loaded ticket; true only marks it.
    void SetLoaded(bool value);

    void Clear();

    // Writes a ticket for the exception information (not for this object's
    // own fields); the system information is gathered now.
    void SaveToStream(QIODevice& dest, const TExceptionInfo& exInfo) const;
    // Reads a ticket from the start of the stream. A stream that is no XML
    // document (or too big) raises ETicket; one without the root element
    // leaves the ticket cleared and not loaded.
    void LoadFromStream(QIODevice& source);

    // The screenshot as the ticket stores it: a quality-100 baseline JPEG of
    // 24-bit colour in Base64, CR LF after every 76 characters.
    static QByteArray EncodeScreenShot(const QImage& image);
    // The name of a numbered child: "Sor_000", ..., "Sor_1000".
    static QString LineName(int position);

private:
    QImage FScreenShot;
    QStringList FErrorMessage;
    QString FErrorClass;
    QString FErrorTime;
    QString FErrorCaption;
    QStringList FSysInfo;
    QStringList FCallStack;
    bool FLoaded = false;
};
