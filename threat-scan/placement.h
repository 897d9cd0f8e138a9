#ifndef PLACEMENT_H
#define PLACEMENT_H

// Where a match puts its model on the image, and drawing a contour there.

#include <QTransform>

class Path;
class QPainter;
class QPoint;

namespace workbench {

// Integer mapping of a point: each coordinate to the nearest whole number,
// halves away from zero, as QTransform::map on a QPoint does, but saturating
// instead of overflowing for points far outside any image.
QPoint mapToPixel(const QTransform& matrix, const QPoint& point);

// The contour as an open polyline with the painter's current pen: each point
// cut toward zero to whole numbers, mapped with mapToPixel, then joined in
// order; no segment back to the first point.  The painter's own transform
// should be the identity.
void drawContour(QPainter* painter, const QTransform& matrix, const Path& path);

// A match's rotation in degrees: angle * 180 in float, then times 1/pi.
double matchDegrees(float angle);

// The placement of a match: translate to (x, y), scale by s, rotate by the
// degrees, translate by (-cx, -cy).  The transformation given last acts first
// on a point.
QTransform placement(float x, float y, float scale, double degrees, float cx, float cy);

}  // namespace workbench

#endif
