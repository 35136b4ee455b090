#pragma once

// The error window: every error of the program is shown here, with its title
// and message, the call stack, the statement of a failed database call, and
// buttons that copy a full error report or prepare a mail to support.

#include "Common/Error/LocalExInfo.h"
#include "Platform/Db/OraDriver.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTableWidget;

// What the error window needs from its surroundings.
struct TErrorFormContext {
    // The support team's mailbox.
    QString SupportEmail;
    // Opens a "mailto:" link in the user's mail program.
    std::function<void(const QUrl&)> OpenUrl;
    // Opens the system-information window.
    std::function<void()> ShowSystemInfo;

    // The deployment's mailbox, the desktop's mail handler and the
    // program's system-information window.
    static TErrorFormContext Default();
};

class TErrorForm : public QDialog {
    Q_OBJECT

public:
    explicit TErrorForm(TErrorFormContext context);
    ~TErrorForm() override;
    TErrorForm(const TErrorForm&) = delete;
    TErrorForm& operator=(const TErrorForm&) = delete;

    // ---- entry points; each shows the window modally and returns when it closes

    static void ShowException(const std::exception& error);
    static void ShowException(const std::exception& error, const QString& caption);
    static void ShowException(const std::exception& error, const QString& caption,
                              const QString& titleFmt, const QString& messageFmt,
                              const TErrorFormContext& context = TErrorFormContext::Default());
    static void ShowDBException(const std::exception& error, const TOraDataSet* dataSet);
    static void ShowDBException(const std::exception& error, const TOraDataSet* dataSet,
                                const QString& caption);
    static void ShowDBException(const std::exception& error, const TOraDataSet* dataSet,
                                const QString& caption, const QString& titleFmt,
                                const QString& messageFmt,
                                const TErrorFormContext& context = TErrorFormContext::Default());
    static void ShowErrorMessage(const QString& caption, const QString& title,
                                 const QString& message);
    static void ShowErrorMessage(const std::exception* error, const QString& caption,
                                 const QString& title, const QString& message);
    static void ShowErrorMessage(const std::exception* error, const TOraDataSet* dataSet,
                                 const QString& caption, const QString& title,
                                 const QString& message,
                                 const TErrorFormContext& context = TErrorFormContext::Default());

    // Title and message shown for an error: each built from its format, or
    // the error's own text when the format is empty.
    static std::pair<QString, QString>
    BuildTexts(const std::exception& error, const QString& titleFmt, const QString& messageFmt);

    // Fills the window for an error (none: the texts only). The error and
    // the data set are read here and not kept.
    void Fill(const std::exception* error, const TOraDataSet* dataSet, const QString& caption,
              const QString& title, const QString& message);

    // The full error report, every line ended by CR LF; raises when the
    // information cannot be gathered.
    QString ErrorReportText() const;
    // The copy and send buttons.
    void CopyToClipboard();
    void SendToSupport();

    const TLocalExInfo& ExInfo() const { return *FExInfo; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildUi();
    void FitToContents();
    // Runs a report action; a failure shows the window of manual copying.
    bool TryReport(const std::function<void()>& action);
    void SetDBPage(const TOraQueryInfo& fields, const TOraQueryInfo& statement);

    TErrorFormContext FContext;
    std::unique_ptr<TLocalExInfo> FExInfo;
    QTabWidget* ThePageControl = nullptr;
    QWidget* ErrorPage = nullptr;
    QWidget* SupportPage = nullptr;
    QWidget* CallStackPage = nullptr;
    QWidget* DBPage = nullptr;
    QLabel* ErrorImage = nullptr;
    QLabel* CaptionLabel = nullptr;
    QLabel* MessageLabel = nullptr;
    QScrollArea* TextScroll = nullptr;
    QPlainTextEdit* SupportMemo = nullptr;
    QPlainTextEdit* CallStackMemo = nullptr;
    QPushButton* SystemInfoButton = nullptr;
    QPlainTextEdit* SQLMemo = nullptr;
    QTableWidget* DBFieldsValueList = nullptr;
    QTableWidget* DBParamsValueList = nullptr;
    QPushButton* CopyButton = nullptr;
    QPushButton* SendButton = nullptr;
    QPushButton* CloseButton = nullptr;
};
