/*
 * Draws threat-scan's detections over the image view. setPaths stores pointers to two vectors that
 * the caller keeps, then repaints. drawOverlays walks the vectors by index, pairing placement i
 * with detection i.
 */
#include "wimgwindow.h"

#include <QPainter>

#include "assertions.h"
#include "path.h"
#include "placement.h"
#include "rtable.h"

WImageWindow::WImageWindow(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ImageViewBase(parent, name, f)
{
}

void WImageWindow::setPaths(std::vector<QTransform>* wm, std::vector<GHXform>* gh)
{
    this->wm = wm;
    this->gh = gh;
    repaintPicture();
    FATAL_ASSERT(!(wm && gh) || wm->size() == gh->size(), "wimgwindow.h", 44,
                 "void WImageWindow::setPaths(vector<QWMatrix,allocator<QWMatrix> > *, "
                 "vector<GHXform,allocator<GHXform> > *)");
}

void WImageWindow::drawOverlays(QPainter* painter)
{
    if (wm && gh)
        drawPaths(painter);
}

void WImageWindow::drawPaths(QPainter* painter)
{
    // Sizes come from wm, and gh is indexed with the same i.
    for (size_t i = 0; i < wm->size(); ++i) {
        const GHXform& d = (*gh)[i];
        const QTransform& m = (*wm)[i];
        if (d.path)
            drawPath(painter, m, *d.path);
        if (!d.model)
            continue;
        // The model centroid is cut to int and then mapped by the same matrix as the contour, so
        // the red index lands at the placed centroid.
        QPoint at = workbench::mapToPixel(m, QPoint(int(d.model->cx), int(d.model->cy)));
        painter->setPen(QPen(QBrush(Qt::red), 1));
        painter->drawText(at, QString::number(i));
    }
}

void WImageWindow::drawPath(QPainter* painter, const QTransform& matrix, const Path& path)
{
    QPen pen(QBrush(Qt::red), 2);
    pen.setCosmetic(true);
    painter->setPen(pen);
    workbench::drawContour(painter, matrix, path);
}
