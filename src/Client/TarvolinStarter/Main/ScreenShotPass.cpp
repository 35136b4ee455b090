/*
 * Captures pictures of the supervised clients' windows on a single worker thread and hands them
 * back on the main thread. Start copies the requests and the capture function into a task that
 * captures each picture, fits it to its cell and empties it when it is wholly black, in the order
 * of the requests. The task then posts Deliver through the object's event queue; Deliver clears
 * the running flag and emits Finished. FRunning is set by Start and cleared only by Deliver, so a
 * second Start in between is refused. The default capture keeps its state in FPictures, which the
 * task also tells which processes still run.
 */
#include "Client/TarvolinStarter/Main/ScreenShotPass.h"

#include "Client/TarvolinStarter/Main/StarterGrid.h"
#include "Platform/Debug/X11Windows.h"

#include <QGuiApplication>
#include <QMetaObject>

#include <vector>

TScreenShotPass::TScreenShotPass(QObject* parent, TCapture capture) : QObject(parent) {
    // A given capture is used as it is. Otherwise the lambda borrows the raw pointer of FPictures,
    // which lives as long as this object.
    if (capture) {
        FCapture = std::move(capture);
    } else {
        FPictures = std::make_unique<TProcessWindowPictures>();
        FCapture = [pictures = FPictures.get()](uint32_t processId) {
            return pictures->Capture(processId);
        };
    }
    // With one thread, passes never overlap. A negative expiry keeps that thread alive between
    // passes instead of letting it end after Qt's idle timeout.
    FPool.setMaxThreadCount(1);
    FPool.setExpiryTimeout(-1);
}

TScreenShotPass::~TScreenShotPass() {
    // A result posted after this point is discarded with the object's
    // pending events.
    FPool.waitForDone();
}

bool TScreenShotPass::PicturesAvailable() {
    // The answer is computed once and cached. With a given capture FPictures is null, so the
    // answer is always true.
    if (!FAvailable) {
        // Qt on Wayland means the starter's session has no X display for
        // it, and its clients (which inherit its platform) none either.
        const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        FAvailable = !FPictures || (!wayland && HasWindowSystem());
    }
    return *FAvailable;
}

QImage TScreenShotPass::CaptureProcessWindow(uint32_t processId) {
    QImage image;
    // Id 0 means the process has ended, and the result is a null image.
    if (processId != 0)
        GrabWindowClientArea(FindProcessTopWindow(processId), image);
    return image;
}

QImage TScreenShotPass::FitToCell(const QImage& picture, const QSize& cell) {
    if (picture.isNull())
        return {};
    const QRect target = FitPicture(QRect(QPoint(0, 0), cell), picture.size());
    if (target.isEmpty())
        return {};
    // The aspect ratio is already kept by FitPicture. For example, a 400x300 picture in a 100x100
    // cell gives 100x75.
    return picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool TScreenShotPass::IsBlack(const QImage& picture) {
    if (picture.isNull())
        return false;
    // After the conversion each pixel is one QRgb. The mask then ignores the alpha byte, so a
    // transparent black still counts as black.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((line[x] & 0xFFFFFFu) != 0)
                return false;
    }
    return true;
}

bool TScreenShotPass::Start(const QList<TRequest>& requests) {
    if (FRunning)
        return false;
    FRunning = true;
    // The lambda holds its own copies of the requests and of the capture function, so the main
    // thread may change its own copies meanwhile.
    FPool.start([this, requests, capture = FCapture, pictures = FPictures.get()] {
        QList<TResult> results;
        results.reserve(requests.size());
        std::vector<uint32_t> running;
        for (const TRequest& request : requests) {
            TResult result;
            result.Key = request.Key;
            // A request with id 0 keeps a null picture and stays out of `running`, so KeepOnly
            // lets go of that window.
            if (request.ProcessId != 0) {
                running.push_back(request.ProcessId);
                try {
                    result.Picture = FitToCell(capture(request.ProcessId), request.Cell);
                } catch (...) {
                    // A failed capture leaves the picture empty.
                    result.Picture = QImage();
                }
                if (IsBlack(result.Picture))
                    result.Picture = QImage();
            }
            results.append(std::move(result));
        }
        // The windows of ended clients are no longer kept off-screen.
        if (pictures != nullptr)
            pictures->KeepOnly(running);
        // The queued call runs Deliver on the thread this object lives in. The destructor's wait
        // keeps `this` valid until the task has posted the call.
        QMetaObject::invokeMethod(
            this, [this, results] { Deliver(results); }, Qt::QueuedConnection);
    });
    return true;
}

void TScreenShotPass::Deliver(const QList<TResult>& results) {
    // The flag is cleared before the emit, so a slot may start the next pass at once.
    FRunning = false;
    emit Finished(results);
}
