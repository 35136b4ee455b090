/*
 * Shows questions and notices in message boxes titled with the application's display name. Each
 * box is parented to the default popup parent and run in front of it, with both texts shown as
 * plain text.
 */
#include "Common/Util/Ui/MessageBoxDialogs.h"

#include "Common/Util/Ui/FormFactory.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

void ShowAsPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // The informative text has a label of its own, which the box does not
    // let one set the format of.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

bool TMessageBoxDialogs::AskYesNo(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), title,
                    QMessageBox::Yes | QMessageBox::No, DefaultPopupParent());
    box.setInformativeText(text);
    // No is the default button, so pressing Enter declines.
    box.setDefaultButton(QMessageBox::No);
    ShowAsPlainText(box);
    // Any result other than Yes, including closing the box, counts as no.
    return ExecInFront(box, box.parentWidget()) == QMessageBox::Yes;
}

void TMessageBoxDialogs::ShowInformation(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), title,
                    QMessageBox::Ok, DefaultPopupParent());
    box.setInformativeText(text);
    ShowAsPlainText(box);
    ExecInFront(box, box.parentWidget());
}
