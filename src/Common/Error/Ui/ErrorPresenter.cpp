#include "Common/Error/Ui/ErrorPresenter.h"

#include "Common/Error/ExceptionInfo.h"
#include "Common/Util/Ui/MessageBoxDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

std::pair<QString, QString> TMessageBoxPresenter::Texts(const std::exception& error,
                                                        const QString& titleFmt,
                                                        const QString& messageFmt) {
    TExceptionInfo info;
    info.SetExceptObject(&error);
    // A program exception with no formats shows its own title and message.
    if (info.IsExtendedException() && titleFmt.isEmpty() && messageFmt.isEmpty())
        return {info.Title(), info.Message()};
    return {info.GetTitleFmt(titleFmt), info.GetMessageFmt(messageFmt)};
}

void TMessageBoxPresenter::Present(const std::exception& error, const QString& caption,
                                   const QString& titleFmt, const QString& messageFmt) {
    const auto [title, message] = Texts(error, titleFmt, messageFmt);
    PresentMessage(caption, title, message);
}

void TMessageBoxPresenter::PresentMessage(const QString& caption, const QString& title,
                                          const QString& message) {
    QMessageBox box(QMessageBox::Critical, caption, QString(), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorForm"));
    // The title in bold, the message below it; both as plain text.
    box.setText(title);
    box.setInformativeText(QString(message).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    ShowAsPlainText(box);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    box.exec();
}
