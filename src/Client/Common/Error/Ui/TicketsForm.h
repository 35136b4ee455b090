#pragma once

// "Hibajegyek": the tickets waiting in the local ticket folder.

#include "Common/Util/Ui/FormEx.h"

#include <functional>

class QPushButton;
class TLocalTicketsFrame;

class TTicketsForm : public TFormEx {
    Q_OBJECT
public:
    // Sends the waiting tickets at once; raises when it cannot.
    using TSendTickets = std::function<void()>;

    // folder: the local ticket folder, with a trailing "/".
    explicit TTicketsForm(const QString& folder, TSendTickets sendTickets = {},
                          QWidget* parent = nullptr);
    ~TTicketsForm() override;

    // Opens the form modally above the active window with the list filled.
    static void ShowAvailableTickets(const QString& folder, TSendTickets sendTickets = {});

    TLocalTicketsFrame* TicketsFrame;
    QPushButton* CloseButton;
    QPushButton* SendButton;

private:
    void SendButtonClick();
    TSendTickets FSendTickets;
};
