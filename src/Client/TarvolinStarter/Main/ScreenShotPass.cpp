#include "Client/TarvolinStarter/Main/ScreenShotPass.h"

#include "Client/TarvolinStarter/Main/StarterGrid.h"
#include "Platform/Debug/X11Windows.h"

#include <QMetaObject>

TScreenShotPass::TScreenShotPass(QObject* parent, TCapture capture)
    : QObject(parent), FCapture(capture ? std::move(capture) : TCapture(&CaptureProcessWindow)) {
    FPool.setMaxThreadCount(1);
    FPool.setExpiryTimeout(-1);
}

TScreenShotPass::~TScreenShotPass() {
    // A result posted after this point is discarded with the object's
    // pending events.
    FPool.waitForDone();
}

QImage TScreenShotPass::CaptureProcessWindow(uint32_t processId) {
    QImage image;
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
    return picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool TScreenShotPass::Start(const QList<TRequest>& requests) {
    if (FRunning)
        return false;
    FRunning = true;
    FPool.start([this, requests, capture = FCapture] {
        QList<TResult> results;
        results.reserve(requests.size());
        for (const TRequest& request : requests) {
            TResult result;
            result.Key = request.Key;
            if (request.ProcessId != 0) {
                try {
                    result.Picture = FitToCell(capture(request.ProcessId), request.Cell);
                } catch (...) {
                    // A failed capture leaves the picture empty.
                    result.Picture = QImage();
                }
            }
            results.append(std::move(result));
        }
        QMetaObject::invokeMethod(
            this, [this, results] { Deliver(results); }, Qt::QueuedConnection);
    });
    return true;
}

void TScreenShotPass::Deliver(const QList<TResult>& results) {
    FRunning = false;
    emit Finished(results);
}
