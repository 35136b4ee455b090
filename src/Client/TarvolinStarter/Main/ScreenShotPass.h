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
#include <memory>
#include <optional>

class TProcessWindowPictures;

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
        // Null when no picture could be taken this time (no visible window,
        // a capture that failed or came out wholly black).
        QImage Picture;
    };
    // Captures the picture of one process; the default finds its first
    // visible top-level window on the display and copies its client area,
    // keeping the window's pixels off-screen from the first pass on so that
    // covered parts show as the program draws them.
    using TCapture = std::function<QImage(uint32_t processId)>;

    explicit TScreenShotPass(QObject* parent = nullptr, TCapture capture = {});
    // Waits for a pass still running; its results are dropped. Windows kept
    // off-screen for the pictures are let go.
    ~TScreenShotPass() override;

    // Starts a pass over the requests; answers false (and does nothing)
    // while the previous pass is still running.
    bool Start(const QList<TRequest>& requests);
    bool IsRunning() const { return FRunning; }
    // Whether pictures can be taken at all: a given capture always can; the
    // display's can where the clients' windows are X windows the starter
    // reaches (not on a session that offers only Wayland).
    bool PicturesAvailable();

    // One plain capture of the process's window, nothing kept off-screen.
    static QImage CaptureProcessWindow(uint32_t processId);
    // The picture scaled to the size FitPicture gives for the cell.
    static QImage FitToCell(const QImage& picture, const QSize& cell);
    // True for a picture with no pixel other than black: what a window
    // comes out as when its pixels could not be read.
    static bool IsBlack(const QImage& picture);

signals:
    // On the main thread, once per pass, in the order of the requests.
    void Finished(const QList<TScreenShotPass::TResult>& results);

private:
    void Deliver(const QList<TResult>& results);

    // The default capture's state; none with a given capture.
    std::unique_ptr<TProcessWindowPictures> FPictures;
    TCapture FCapture;
    std::optional<bool> FAvailable; // not asked yet
    QThreadPool FPool;
    bool FRunning = false;
};
