/*
 * Forwards both presenter calls to the error window's static entry points, handing each the
 * context kept since construction, so every window it opens shares one mailbox and handlers.
 */
#include "Common/Error/Ui/ErrorPresenter.h"

void TErrorFormPresenter::Present(const std::exception& error, const QString& caption,
                                  const QString& titleFmt, const QString& messageFmt) {
    TErrorForm::ShowException(error, caption, titleFmt, messageFmt, FContext);
}

void TErrorFormPresenter::PresentMessage(const QString& caption, const QString& title,
                                         const QString& message) {
    TErrorForm::ShowErrorMessage(nullptr, nullptr, caption, title, message, FContext);
}
