#include "imagewindow.h"

#include <QPainter>

#include "explorer.h"
#include "path.h"
#include "workbench.h"

WImageWindow::WImageWindow(QWidget* parent, const char* name, Qt::WindowFlags f)
    : QWidget(parent, f), matrices(nullptr), matrixCount(0)
{
    canvas = new workbench::ViewCanvas(this, &pixmap, [this](QPainter* p) { drawOverlays(p); });
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Only the main window keeps the program alive.
    setAttribute(Qt::WA_QuitOnClose, false);
}

WImageWindow::~WImageWindow() = default;

void WImageWindow::setImage(const QImage& image)
{
    pressOverlays.clear();
    workbench::setViewImage(canvas, &pixmap, image);
}

void WImageWindow::setMatrices(QTransform* m, int count)
{
    matrices = m;
    matrixCount = count;
}

void WImageWindow::addPressOverlay(const QTransform& matrix)
{
    pressOverlays.push_back(matrix);
    canvas->update();
}

void WImageWindow::closeEvent(QCloseEvent* event)
{
    workbench::refuseClose(event);
}

void WImageWindow::mouseDoubleClickEvent(QMouseEvent*)
{
    pressOverlays.clear();
    workbench::repaintOnDoubleClick(canvas);
}

void WImageWindow::drawOverlays(QPainter* painter)
{
    drawPaths(painter);
    painter->setPen(QPen(QBrush(Qt::blue), 2, Qt::SolidLine));
    for (const QTransform& m : pressOverlays)
        drawPath(painter, m);
}

void WImageWindow::drawPaths(QPainter* painter)
{
    painter->setPen(QPen(QBrush(Qt::red), 2, Qt::SolidLine));
    for (int i = 0; matrices && i < matrixCount; ++i)
        drawPath(painter, matrices[i]);
}

void WImageWindow::drawPath(QPainter* painter, const QTransform& matrix)
{
    // The points are mapped here, so the painter draws untransformed.
    painter->setWorldTransform(QTransform());
    if (!modelPath)
        return;
    workbench::drawContour(painter, matrix, *modelPath);
}

QImage WImageWindow::image()
{
    return workbench::viewImageWithOverlays(pixmap, [this](QPainter* p) { drawPaths(p); });
}
