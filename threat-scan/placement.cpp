// Placing a model on the image and drawing its contour there.

#include "placement.h"

#include <QPainter>
#include <QPolygon>

#include "path.h"

namespace workbench {

namespace {
// Coordinates beyond the int range (a contour file may hold them, a large
// scale may make them) go to the nearest int; NaN to 0.
int saturatingInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int(v);
}

int roundHalfAway(double v)
{
    return saturatingInt(v >= 0 ? v + 0.5 : v - 0.5);
}
}  // namespace

QPoint mapToPixel(const QTransform& m, const QPoint& p)
{
    double x = p.x();
    double y = p.y();
    double mx = m.m11() * x + m.m21() * y + m.dx();
    double my = m.m12() * x + m.m22() * y + m.dy();
    if (m.isAffine() == false) {
        double w = m.m13() * x + m.m23() * y + m.m33();
        if (w != 0) {
            mx /= w;
            my /= w;
        }
    }
    return QPoint(roundHalfAway(mx), roundHalfAway(my));
}

void drawContour(QPainter* painter, const QTransform& matrix, const Path& path)
{
    if (path.empty())
        return;
    QPolygon polyline;
    polyline.reserve(int(path.size()));
    for (const PathPoint& pt : path)
        polyline.append(mapToPixel(matrix, QPoint(saturatingInt(pt.x), saturatingInt(pt.y))));
    if (polyline.size() == 1)
        painter->drawPoint(polyline[0]);
    else
        painter->drawPolyline(polyline);
}

double matchDegrees(float angle)
{
    return angle * 180 * 0.3183098861837907;
}

QTransform placement(float x, float y, float scale, double degrees, float cx, float cy)
{
    QTransform m;
    m.translate(x, y);
    m.scale(scale, scale);
    m.rotate(degrees);
    m.translate(-cx, -cy);
    return m;
}

}  // namespace workbench
