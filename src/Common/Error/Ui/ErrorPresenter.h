#pragma once

#include "Common/Error/CustomException.h"
#include "Common/Error/Ui/ErrorForm.h"

// Shows errors in the error window. Installed as the program's exception
// presenter.
class TErrorFormPresenter : public IExceptionPresenter {
public:
    explicit TErrorFormPresenter(TErrorFormContext context = TErrorFormContext::Default())
        : FContext(std::move(context)) {}
    void Present(const std::exception& error, const QString& caption, const QString& titleFmt,
                 const QString& messageFmt) override;
    void PresentMessage(const QString& caption, const QString& title,
                        const QString& message) override;
    // The texts shown for an error: title and message.
    static std::pair<QString, QString> Texts(const std::exception& error, const QString& titleFmt,
                                             const QString& messageFmt) {
        return TErrorForm::BuildTexts(error, titleFmt, messageFmt);
    }

private:
    TErrorFormContext FContext;
};
