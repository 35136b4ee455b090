#pragma once

// The grid's live pictures. Capturing a window means several round trips
// to the display and a copy of its whole client area, so a pass runs on a
// worker thread: the main thread only hands over the process ids and the
// cell sizes, and receives pictures already fitted to their cells.

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include <cstdint>
#include <functional>

class TScreenShotPass : public QObject {
    Q_OBJECT
public:
    struct TRequest {
        const void* Key = nullptr; // the caller's row key, handed back untouched
        uint32_t ProcessId = 0;    // 0: the process has ended, no picture
        QSize Cell;                // the picture is fitted into this size
    };
    struct TResult {
        const void* Key = nullptr;
        QImage Picture; // null when the window could not be captured
    };
    // Captures the picture of one process; the default finds its first
    // visible top-level window on the display and copies its client area.
    using TCapture = std::function<QImage(uint32_t processId)>;

    explicit TScreenShotPass(QObject* parent = nullptr, TCapture capture = {});
    // Waits for a pass still running; its results are dropped.
    ~TScreenShotPass() override;

    // Starts a pass over the requests; answers false (and does nothing)
    // while the previous pass is still running.
    bool Start(const QList<TRequest>& requests);
    bool IsRunning() const { return FRunning; }

    static QImage CaptureProcessWindow(uint32_t processId);
    // The picture scaled to the size FitPicture gives for the cell.
    static QImage FitToCell(const QImage& picture, const QSize& cell);

signals:
    // On the main thread, once per pass, in the order of the requests.
    void Finished(const QList<TScreenShotPass::TResult>& results);

private:
    void Deliver(const QList<TResult>& results);

    TCapture FCapture;
    QThreadPool FPool;
    bool FRunning = false;
};
