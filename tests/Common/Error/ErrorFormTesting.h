#pragma once

// Helpers of the error-window tests: the window's surroundings recorded, a
// system-information module with known lines, and a way to look at a modal
// window while the code that opened it waits.

#include "Common/Debug/SysInfo.h"
#include "Common/Error/Ui/ErrorForm.h"
#include "Common/Error/Ui/ErrorPresenter.h"
#include "Platform/Runtime/Exception.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <functional>

// System information with two known rows; or a failure when asked to.
class TFixedSysInfo : public TSysInfoModule {
public:
    bool FFail = false;
    void GatherTextInfo(QStringList& lines, bool clear) override {
        if (FFail)
            throw EConvertError(QStringLiteral("a rendszeradatok nem olvashatók"));
        if (clear)
            lines.clear();
        lines << QStringLiteral("Program") << QString() << QStringLiteral("Verzió=1.2.3");
    }
};

inline const QString kSysInfoText = QStringLiteral("Program\r\n\r\nVerzió=1.2.3\r\n");
inline const QString kDashes = QString(80, QLatin1Char('-'));
inline const QString kSupportEmail = QStringLiteral("hiba@tarvolin.invalid");

// The window's surroundings, recording what it asks for.
struct TRecordedContext {
    QList<QUrl> FOpened;
    int FSystemInfoShown = 0;
    TErrorFormContext Context() {
        TErrorFormContext context;
        context.SupportEmail = kSupportEmail;
        context.OpenUrl = [this](const QUrl& url) { FOpened << url; };
        context.ShowSystemInfo = [this] { ++FSystemInfoShown; };
        return context;
    }
};

// What the test program's error window asked for; a test starts it afresh.
inline TRecordedContext& ProgramRecordedContext() {
    static TRecordedContext recorded;
    return recorded;
}

// The error window with its surroundings recorded in ProgramRecordedContext().
class TRecordedErrorFormPresenter : public TErrorFormPresenter {
public:
    TRecordedErrorFormPresenter() : TErrorFormPresenter(ProgramRecordedContext().Context()) {}
};

// Runs show, which waits in a modal window of class W; once that window is
// up, inspect runs on it and the window is closed. Answers whether the
// window came up.
template <class W>
bool WhileModal(const std::function<void()>& show, const std::function<void(W*)>& inspect) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
        if (window == nullptr || seen)
            return;
        seen = true;
        poll.stop();
        inspect(window);
        window->close();
    });
    poll.start();
    show();
    return seen;
}

// The parts of the window, by name.
template <class T> T* Part(const QWidget* form, const char* name) {
    return form->findChild<T*>(QLatin1String(name));
}

inline bool PageVisible(const QWidget* form, const char* page) {
    const auto* pages = Part<QTabWidget>(form, "ThePageControl");
    return pages->isTabVisible(pages->indexOf(Part<QWidget>(form, page)));
}

// The name=value rows of a value list.
inline QStringList Rows(const QWidget* form, const char* list) {
    const auto* table = Part<QTableWidget>(form, list);
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows << table->item(row, 0)->text() + QLatin1Char('=') + table->item(row, 1)->text();
    return rows;
}
