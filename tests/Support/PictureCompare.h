#pragma once

// Pictures compared with a tolerance: the mean difference of two pictures
// of one size, and where a small picture sits best inside a larger one; and
// what a picture holds: more than one colour, the area of one colour.

#include <QColor>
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

// A picture that is not one colour all over.
bool PictureHasContent(const QImage& picture);
// The smallest rectangle holding every pixel of exactly the colour; empty
// when there is none.
QRect ColourArea(const QImage& picture, const QColor& colour);
