#pragma once

// The ticket viewer: the ticket files waiting in a folder and one ticket at a
// time with its texts, call stack, system information and screenshot.

#include "Client/Common/Error/Ticket.h"
#include "Common/Util/Ui/FormEx.h"

#include <functional>

class IMessageDialogs;
class QAction;
class QIODevice;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QWidget;

class TTicketsFrame : public TFrameEx {
    Q_OBJECT
public:
    // Handles the exception being handled (called inside a catch block).
    using TExceptionHandler = std::function<void()>;

    // The viewer asks through the dialogs before it deletes a ticket (none:
    // every question is answered No); what its commands raise goes to the
    // handler (none: the exception is shown).
    TTicketsFrame(IMessageDialogs* dialogs, TExceptionHandler handleException,
                  QWidget* parent = nullptr);
    ~TTicketsFrame() override;

    // Shows the selected ticket, or clears the display when none is selected.
    void RefreshUI() override;
    // These three do nothing here; a frame over a real folder implements them.
    virtual void LoadTicket(const QString& fileName);
    virtual void DeleteTicket(const QString& fileName);
    virtual void LoadTickets();

    const TTicket& Ticket() const { return FTicket; }
    // The selected file name, empty when none.
    QString SelectedFileName() const;
    // The clipboard text of the shown ticket.
    QString TicketText() const;
    // Hands the exception being handled (inside a catch block) to the
    // viewer's handler.
    void HandleCurrentException() const;

    QListWidget* FileNamesList;
    QWidget* TicketPanel;
    QLabel* ErrorClassLabel;
    QLabel* ErrorTimeLabel;
    QLabel* ErrorCaptionLabel;
    QLabel* ErrorMessageLabel;
    QListWidget* CallStackListBox;
    QListWidget* SysInfoListBox;
    QScrollArea* ImageScrollBox;
    QLabel* TicketImage;
    QWidget* BottomPanel;
    QPushButton* CopyTextButton;
    QPushButton* CopyImageButton;

    QAction* DelTicketFileAction;
    QAction* LoadTicketsAction;
    QAction* CopyTextAction;
    QAction* CopyImageAction;

protected:
    // Clears the display, then reads and shows the ticket of the stream.
    void ShowTicket(QIODevice& source);
    void ClearDisplay();

private:
    void FileNamesListClick();
    void DelTicketFileExecute();
    void LoadTicketsExecute();
    void CopyTextExecute();
    void CopyImageExecute();

    IMessageDialogs* FDialogs;
    TExceptionHandler FHandleException;
    TTicket FTicket;
};

// The viewer over the local ticket folder (piClientErrorRiports).
class TLocalTicketsFrame : public TTicketsFrame {
    Q_OBJECT
public:
    // folder: the local ticket folder, with a trailing "/"; the dialogs and
    // the handler as for TTicketsFrame.
    TLocalTicketsFrame(QString folder, IMessageDialogs* dialogs, TExceptionHandler handleException,
                       QWidget* parent = nullptr);

    void LoadTicket(const QString& fileName) override;
    void DeleteTicket(const QString& fileName) override;
    void LoadTickets() override;

    const QString& Folder() const { return FFolder; }

private:
    QString FFolder;
};
