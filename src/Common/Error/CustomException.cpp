/*
 * Raises and shows the program's errors. ECustom and EUser carry a title beside the message. Every
 * show call ends in the free ShowException or ShowErrorMessage, which hand the work to the single
 * installed IExceptionPresenter on the main thread. The presenter is stored once in gPresenter and
 * is used only while the application object exists. Without it, or when the presenter call itself
 * raises, the text goes to standard error. The remaining helpers classify error texts by substring
 * and take an Oracle application error's message as a template.
 */
#include "Common/Error/CustomException.h"

#include "Common/Util/SetOnce.h"
#include "Platform/Db/OraError.h"
#include "Platform/Runtime/MainThread.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {
// Filled by InstallExceptionPresenter and read only through Presenter().
TSetOnce<IExceptionPresenter> gPresenter;

// The installed presenter while the application object exists: after it is
// gone no window can be shown any more.
IExceptionPresenter* Presenter() {
    return QCoreApplication::instance() != nullptr ? gPresenter.Get() : nullptr;
}

// Used whenever a caller passes an empty caption.
const QString kDefaultCaption = QStringLiteral("Hiba történt");
} // namespace

ECustom::ECustom(const QString& title, const QString& message) : Exception(message), FTitle(title) {
    // An empty message is a programming error. CreateFmt asserts the same of its format.
    TV_ASSERT(!message.isEmpty());
}

// Each static and member overload forwards to the free function. The member ones pass the
// exception itself.
void ECustom::ShowException(const std::exception& error) {
    ::ShowException(error);
}
void ECustom::ShowException(const std::exception& error, const QString& caption) {
    ::ShowException(error, caption);
}
void ECustom::ShowException(const std::exception& error, const QString& caption,
                            const QString& titleFmt, const QString& messageFmt) {
    ::ShowException(error, caption, titleFmt, messageFmt);
}
void ECustom::ShowException() const {
    ::ShowException(*this);
}
void ECustom::ShowException(const QString& caption) const {
    ::ShowException(*this, caption);
}
void ECustom::ShowException(const QString& caption, const QString& titleFmt,
                            const QString& messageFmt) const {
    ::ShowException(*this, caption, titleFmt, messageFmt);
}

void EUser::RaiseUserError(const QString& title, const QString& message) {
    throw EUser(title, message);
}

void InstallExceptionPresenter(IExceptionPresenter& presenter) {
    gPresenter.Set(presenter);
}

void ShowException(const std::exception& error, const QString& caption, const QString& titleFmt,
                   const QString& messageFmt) {
    // A silent abort is never shown, not even on standard error.
    if (dynamic_cast<const EAbort*>(&error) != nullptr)
        return;
    try {
        RunOnMainThread([&] {
            if (IExceptionPresenter* presenter = Presenter()) {
                presenter->Present(error, caption.isEmpty() ? kDefaultCaption : caption, titleFmt,
                                   messageFmt);
            } else {
                // Without a presenter, the class name from ClassNameOf and the what() text are
                // written, separated by a colon.
                std::fprintf(stderr, "%s: %s\n", qPrintable(ClassNameOf(typeid(error))),
                             error.what());
            }
        });
    } catch (...) {
        // Showing an error never raises on its own.
        std::fprintf(stderr, "%s\n", error.what());
    }
}

// Default for presenters that do not override it: caption and title go on one line of standard
// error, the message on the next.
void IExceptionPresenter::PresentMessage(const QString& caption, const QString& title,
                                         const QString& message) {
    std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(caption), qPrintable(title),
                 qPrintable(message));
}

void ShowErrorMessage(const QString& caption, const QString& title, const QString& message) {
    try {
        RunOnMainThread([&] {
            if (IExceptionPresenter* presenter = Presenter())
                presenter->PresentMessage(caption, title, message);
            else
                std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(caption), qPrintable(title),
                             qPrintable(message));
        });
    } catch (...) {
        // When the main-thread call fails, only the message is kept.
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

void ShowCurrentException(const QString& caption, const QString& titleFmt,
                          const QString& messageFmt) {
    try {
        // Rethrows the exception being handled, so this must run inside a catch block; with none
        // active, the rethrow ends the program through std::terminate. Anything not derived from
        // std::exception is shown as an Exception with a fixed text.
        throw;
    } catch (const std::exception& e) {
        ShowException(e, caption, titleFmt, messageFmt);
    } catch (...) {
        ShowException(Exception(QStringLiteral("Unknown exception")), caption, titleFmt,
                      messageFmt);
    }
}

bool IsOracleNetworkError(const QString& text) {
    // A match is any of these codes appearing anywhere in the text, ignoring case.
    static const char* const codes[] = {"ORA-03113", "ORA-12537", "ORA-03114", "ORA-12571",
                                        "ORA-12547"};
    for (const char* code : codes) {
        if (text.contains(QLatin1String(code), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool IsSSHNetworkError(const QString& text) {
    return text.contains(QLatin1String("Cannot send data to server"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("Socket closed. Cannot receive data"), Qt::CaseInsensitive);
}

bool GetServerErrorMessage(const std::exception& error, QString& templateText) {
    if (const auto* ora = dynamic_cast<const EOraError*>(&error)) {
        // The test is strictly above 20000: code 20001 replaces the template, while 20000 leaves
        // it alone. For any other error the template stays as given, so the answer is true
        // whenever the caller already passed a non-empty one.
        if (ora->ErrorCode() > 20000)
            templateText = ora->Message();
    }
    return !templateText.isEmpty();
}
