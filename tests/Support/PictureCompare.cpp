/*
 * Measures how alike pictures are as a mean absolute difference over the red, green and blue
 * channels, reading 32-bit rows directly. The whole-picture difference and the sliding search
 * share one helper, which compares a small picture with a rectangle of a larger one. The search
 * keeps the lowest score it finds. Two further scans tell whether a picture holds more than one
 * colour and find the bounding box of one exact colour.
 */
#include "Support/PictureCompare.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The mean difference of the part and the picture's rectangle of its size at
// the position.
double DifferenceAt(const QImage& picture, const QImage& part, const QPoint& at) {
    double sum = 0;
    for (int y = 0; y < part.height(); ++y) {
        // The caller must have converted both pictures to a 32-bit format and made sure the part
        // fits at the position, because the row pointer is simply offset by at.x() pixels.
        const auto* a = reinterpret_cast<const QRgb*>(picture.constScanLine(at.y() + y)) + at.x();
        const auto* b = reinterpret_cast<const QRgb*>(part.constScanLine(y));
        for (int x = 0; x < part.width(); ++x)
            sum += std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                   std::abs(qBlue(a[x]) - qBlue(b[x]));
    }
    // Dividing by three channels per pixel keeps the result on the 0..255 scale: two 2x1 pictures
    // differing by 30 in red at one pixel give 30 / 6 = 5.
    return sum / (3.0 * part.width() * part.height());
}

} // namespace

double PictureDifference(const QImage& a, const QImage& b) {
    // A null a is caught here even when b is null too, since the two would then have equal sizes;
    // a null b beside a non-null a fails the size check.
    if (a.isNull() || a.size() != b.size())
        return 255;
    return DifferenceAt(a.convertToFormat(QImage::Format_RGB32),
                        b.convertToFormat(QImage::Format_RGB32), QPoint(0, 0));
}

TPictureMatch FindPicture(const QImage& picture, const QImage& part, const QRect& area) {
    TPictureMatch best;
    if (picture.isNull() || part.isNull())
        return best;
    // The conversion lets DifferenceAt read every pixel as one QRgb, whatever the source format.
    const QImage whole = picture.convertToFormat(QImage::Format_RGB32);
    const QImage small = part.convertToFormat(QImage::Format_RGB32);
    // The area limits only the top-left corners tried, not where the part ends; clipping it to the
    // picture keeps every start position inside the picture.
    const QRect corners = area.intersected(whole.rect());
    for (int y = corners.top(); y <= corners.bottom(); ++y)
        for (int x = corners.left(); x <= corners.right(); ++x) {
            // A corner from which the part would run past the right or bottom edge is skipped: in
            // a 10-pixel-wide picture a 4-pixel-wide part allows x only up to 6.
            if (x + small.width() > whole.width() || y + small.height() > whole.height())
                continue;
            const double difference = DifferenceAt(whole, small, QPoint(x, y));
            // The strict comparison keeps the first best corner in row order when scores tie.
            // Because the score starts at 255, a place is found only when some corner scores below
            // 255.
            if (difference < best.Difference)
                best = {QRect(QPoint(x, y), small.size()), difference};
        }
    return best;
}

bool PictureHasContent(const QImage& picture) {
    if (picture.isNull())
        return false;
    // Every pixel is compared with the top-left one, alpha included, so pixels that differ only in
    // transparency count as content.
    const QRgb first = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != first)
                return true;
    return false;
}

QRect ColourArea(const QImage& picture, const QColor& colour) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    // Alpha is masked off on both sides, so a colour matches whatever its alpha.
    const QRgb wanted = colour.rgb() & 0xFFFFFFu;
    int left = rgb.width();
    int top = rgb.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((line[x] & 0xFFFFFFu) == wanted) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // right stays -1 only when no pixel matched, which gives a null rectangle; otherwise both
    // corners are inclusive, so one matching pixel gives a 1x1 rectangle.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}
