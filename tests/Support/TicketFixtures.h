#pragma once

// Exception information with a fixed time and call stack, and a
// system-information module that answers given lines.

#include "Common/Debug/SysInfo.h"
#include "Common/Error/ExImgInfo.h"

#include <QDateTime>
#include <QImage>
#include <QStringList>

class TFixedExInfo : public TExImgInfo {
public:
    TFixedExInfo(const QString& className, const QString& title, const QString& message,
                 const QStringList& callStack, const QDateTime& time,
                 const QImage& image = QImage()) {
        SetParams(className, title, message);
        FCallStack = callStack;
        FTime = time;
        SetImage(image);
    }
};

class TInjectedSysInfo : public TSysInfoModule {
public:
    explicit TInjectedSysInfo(const QStringList& lines) : FLines(lines) {}
    void GatherTextInfo(QStringList& lines, bool clear) override {
        if (clear)
            lines.clear();
        lines << FLines;
    }

private:
    QStringList FLines;
};

// A picture with distinct colour areas, so a decoded JPEG is recognisable.
inline QImage SampleImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255) / qMax(1, width - 1), (y * 255) / qMax(1, height - 1),
                                x < width / 2 ? 40 : 200));
    return image;
}
