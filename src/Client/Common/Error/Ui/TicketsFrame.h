#pragma once

// The ticket viewer: the ticket files waiting in a folder and one ticket at a
// time with its texts, call stack, system information and screenshot.

#include "Client/Common/Error/Ticket.h"
#include "Common/Util/Ui/FormEx.h"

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
    explicit TTicketsFrame(QWidget* parent = nullptr);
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

    TTicket FTicket;
};

// The viewer over the local ticket folder (piClientErrorRiports).
class TLocalTicketsFrame : public TTicketsFrame {
    Q_OBJECT
public:
    // folder: the local ticket folder, with a trailing "/".
    explicit TLocalTicketsFrame(QString folder, QWidget* parent = nullptr);

    void LoadTicket(const QString& fileName) override;
    void DeleteTicket(const QString& fileName) override;
    void LoadTickets() override;

    const QString& Folder() const { return FFolder; }

private:
    QString FFolder;
};
