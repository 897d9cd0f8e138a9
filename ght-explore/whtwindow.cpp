#include "whtwindow.h"

#include <QImage>
#include <QMouseEvent>

#include "explorer.h"
#include "imagewindow.h"
#include "rtable.h"
#include "placement.h"

WHTWindow::WHTWindow(QWidget* parent, const char* name, Qt::WindowFlags f)
    : PictureViewBase(parent, name, f)
{
}

WHTWindow::~WHTWindow() = default;

void WHTWindow::setImageWindow(WImageWindow* window)
{
    imageView = window;
}

void WHTWindow::setPlane(int p, int s)
{
    // The plane rendering treats indices outside the engine as fatal; the
    // spin boxes follow the parameters, which may have changed since the
    // engine was built, or may move after the engine is gone.
    if (!currentHough || p < 0 || p >= currentHough->pres || s < 0 || s >= currentHough->sres)
        return;
    pidx = p;
    sidx = s;
    QImage* plane = currentHough->image(pidx, sidx, true);
    showPicture(*plane);
    delete plane;
}

void WHTWindow::picturePressed(QMouseEvent*, const QPointF& at)
{
    // The view is shown only while an engine exists; a press that still
    // arrives without one has nothing to place.
    if (!currentHough || !imageView || !modelTable)
        return;
    // The cell under the press: whole cells, truncated (toPoint would round
    // the right and lower half of a pixel into the next cell).
    const QPoint cell(int(at.x()), int(at.y()));
    const float s = sidx * currentHough->sstep + currentHough->smin;
    // The cell size too is the engine's: the parameters may have changed
    // since it was built.
    const QTransform m = workbench::placement(float(currentHough->accs * cell.x()),
                                              float(currentHough->accs * cell.y()), s,
                                              pidx * currentHough->astep * 180 / M_PI,
                                              modelTable->cx, modelTable->cy);
    imageView->addPressOverlay(m);
}
