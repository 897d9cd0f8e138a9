/*
 * Draws the model contour over the image: in red under each of the matrixCount transforms that
 * setMatrices stored, and in blue under each press transform collected since the last drop. A
 * saved image gets only the red ones. Each contour's points are mapped by the transform, with the
 * painter's own transform reset.
 */
#include "imagewindow.h"

#include <QPainter>

#include "explorer.h"
#include "path.h"
#include "placement.h"

WImageWindow::WImageWindow(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ImageViewBase(parent, name, f)
{
}

void WImageWindow::setMatrices(QTransform* m, int count)
{
    matrices = m;
    matrixCount = count;
}

void WImageWindow::addPressOverlay(const QTransform& matrix)
{
    // The repaint shows the new blue contour at once.
    pressOverlays.push_back(matrix);
    repaintPicture();
}

void WImageWindow::dropPassingOverlays()
{
    pressOverlays.clear();
}

void WImageWindow::drawOverlays(QPainter* painter)
{
    drawPaths(painter);
    painter->setPen(QPen(QBrush(Qt::blue), 2, Qt::SolidLine));
    for (const QTransform& m : pressOverlays)
        drawPath(painter, m);
}

void WImageWindow::drawSavedOverlays(QPainter* painter)
{
    drawPaths(painter);
}

void WImageWindow::drawPaths(QPainter* painter)
{
    painter->setPen(QPen(QBrush(Qt::red), 2, Qt::SolidLine));
    // A null array draws nothing, whatever the count.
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
