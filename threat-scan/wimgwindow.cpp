#include "wimgwindow.h"

#include <QPainter>

#include "assertions.h"
#include "path.h"
#include "rtable.h"
#include "workbench.h"

WImageWindow::WImageWindow(QWidget* parent, const char* name, Qt::WindowFlags f)
    : QWidget(parent, f), wm(nullptr), gh(nullptr)
{
    canvas = new workbench::ViewCanvas(this, &pixmap, [this](QPainter* p) {
        if (wm && gh)
            drawPaths(p);
    });
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Only the main window keeps the program alive.
    setAttribute(Qt::WA_QuitOnClose, false);
}

WImageWindow::~WImageWindow() = default;

void WImageWindow::setImage(const QImage& image)
{
    workbench::setViewImage(canvas, &pixmap, image);
}

void WImageWindow::setPaths(std::vector<QTransform>* wm, std::vector<GHXform>* gh)
{
    this->wm = wm;
    this->gh = gh;
    canvas->update();
    FATAL_ASSERT(!(wm && gh) || wm->size() == gh->size(), "wimgwindow.h", 44,
                 "void WImageWindow::setPaths(vector<QWMatrix,allocator<QWMatrix> > *, "
                 "vector<GHXform,allocator<GHXform> > *)");
}

void WImageWindow::closeEvent(QCloseEvent* event)
{
    workbench::refuseClose(event);
}

void WImageWindow::mouseDoubleClickEvent(QMouseEvent*)
{
    workbench::repaintOnDoubleClick(canvas);
}

void WImageWindow::drawPaths(QPainter* painter)
{
    for (size_t i = 0; i < wm->size(); ++i) {
        const GHXform& d = (*gh)[i];
        const QTransform& m = (*wm)[i];
        if (d.path)
            drawPath(painter, m, *d.path);
        if (!d.model)
            continue;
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

QImage WImageWindow::image()
{
    return workbench::viewImageWithOverlays(pixmap, [this](QPainter* p) {
        if (wm && gh)
            drawPaths(p);
    });
}
