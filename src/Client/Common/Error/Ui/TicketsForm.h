#pragma once

// "Hibajegyek": the tickets waiting in the local ticket folder.

#include "Client/Common/Error/Ui/TicketsFrame.h"
#include "Common/Util/Ui/FormEx.h"

#include <functional>

class QPushButton;

class TTicketsForm : public TFormEx {
    Q_OBJECT
public:
    // Sends the waiting tickets at once; raises when it cannot.
    using TSendTickets = std::function<void()>;

    // folder: the local ticket folder, with a trailing "/". The dialogs and
    // the handler serve the list as TTicketsFrame's do, and the handler also
    // gets what the sending raises.
    TTicketsForm(const QString& folder, IMessageDialogs* dialogs,
                 TTicketsFrame::TExceptionHandler handleException, TSendTickets sendTickets = {},
                 QWidget* parent = nullptr);
    ~TTicketsForm() override;

    // Opens the form modally above the active window with the list filled.
    static void ShowAvailableTickets(const QString& folder, IMessageDialogs* dialogs,
                                     TTicketsFrame::TExceptionHandler handleException,
                                     TSendTickets sendTickets = {});

    TLocalTicketsFrame* TicketsFrame;
    QPushButton* CloseButton;
    QPushButton* SendButton;

private:
    void SendButtonClick();
    TSendTickets FSendTickets;
};
