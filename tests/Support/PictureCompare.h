#pragma once

// Pictures compared with a tolerance: the mean difference of two pictures
// of one size, and where a small picture sits best inside a larger one.

#include <QImage>
#include <QRect>

// The mean difference of the two pictures per colour channel (0..255);
// 255 for pictures of different sizes or a null one.
double PictureDifference(const QImage& a, const QImage& b);

// The place inside the picture (its top-left corner within the area) where
// the part looks most like the part given; Difference is the mean
// difference there (255 when the part does not fit).
struct TPictureMatch {
    QRect Place;
    double Difference = 255;
};
TPictureMatch FindPicture(const QImage& picture, const QImage& part, const QRect& area);
