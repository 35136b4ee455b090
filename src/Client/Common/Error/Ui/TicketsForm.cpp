/*
 * A dialog that lists the ticket files of a folder in a TLocalTicketsFrame, with a button that
 * sends them through a supplied callback and one that closes it. ShowAvailableTickets builds the
 * form, loads the tickets by triggering the frame's load action and shows it in front.
 * SendButtonClick routes any failure, a missing callback included, to the frame's exception
 * handling, then reloads the list whether or not the send worked.
 */
#include "Client/Common/Error/Ui/TicketsForm.h"

#include "Client/Common/Error/Ui/TicketsFrame.h"
#include "Common/Error/CustomException.h"
#include "Common/Util/Ui/FormFactory.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TTicketsForm::TTicketsForm(const QString& folder, IMessageDialogs* dialogs,
                           TTicketsFrame::TExceptionHandler handleException,
                           TSendTickets sendTickets, QWidget* parent)
    : TFormEx(parent), FSendTickets(std::move(sendTickets)) {
    setObjectName(QStringLiteral("TicketsForm"));
    setWindowTitle(QStringLiteral("Hibajegyek"));
    resize(881, 617);
    // The frame receives the folder, the dialogs and the exception handler; the form keeps only
    // the send callback.
    TicketsFrame = new TLocalTicketsFrame(folder, dialogs, std::move(handleException), this);
    CloseButton = new QPushButton(QStringLiteral("Bezárás"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    SendButton = new QPushButton(QStringLiteral("Küldés az ügyfélszolgálatnak"), this);
    SendButton->setObjectName(QStringLiteral("SendButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(SendButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TicketsFrame, 1);
    layout->addLayout(buttons);
    // Close accepts the dialog; the send button leaves it open.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(SendButton, &QPushButton::clicked, this, [this] { SendButtonClick(); });
    Loaded();
}

TTicketsForm::~TTicketsForm() = default;

void TTicketsForm::SendButtonClick() {
    try {
        // An empty callback becomes a user error, so it goes through the same handling as a failed
        // send.
        if (!FSendTickets)
            throw EUser(QStringLiteral("A hibajegyek most nem küldhetők el"),
                        QStringLiteral("A hibajegyek küldése most nem érhető el."));
        FSendTickets();
    } catch (...) {
        TicketsFrame->HandleCurrentException();
    }
    // What was sent has left the folder.
    TicketsFrame->LoadTicketsAction->trigger();
}

void TTicketsForm::ShowAvailableTickets(const QString& folder, IMessageDialogs* dialogs,
                                        TTicketsFrame::TExceptionHandler handleException,
                                        TSendTickets sendTickets) {
    // The form is a local object, destroyed when this method returns.
    TTicketsForm form(folder, dialogs, std::move(handleException), std::move(sendTickets));
    // The list is loaded before the form is shown, so it opens already filled.
    form.TicketsFrame->LoadTicketsAction->trigger();
    ExecInFront(form);
}
