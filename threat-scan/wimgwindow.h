#ifndef WIMGWINDOW_H
#define WIMGWINDOW_H

#include <QPixmap>
#include <QTransform>
#include <QWidget>

#include <vector>

#include "match-ght.h"

class Path;
class QPainter;
namespace workbench {
class ViewCanvas;
}

// The "Image view": one picture at its natural size (scrolled when it does
// not fit on the screen) and, after an open, every detection's contour in red
// with its index at the placed centroid.
class WImageWindow : public QWidget {
    Q_OBJECT
public:
    WImageWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags f = {});
    ~WImageWindow() override;

    // The shown picture with its overlays; the pixmap itself is unchanged.
    QImage image();
    void drawPaths(QPainter* painter);
    void drawPath(QPainter* painter, const QTransform& matrix, const Path& path);

    QPixmap pixmap;
    std::vector<QTransform>* wm;  // placement of every detection; not owned
    std::vector<GHXform>* gh;     // the detections; not owned
    workbench::ViewCanvas* canvas;  // draws the picture and the overlays

public slots:
    void setImage(const QImage& image);
    // Both vectors, or two nulls.  The owner detaches the view before it
    // changes them.
    void setPaths(std::vector<QTransform>* wm, std::vector<GHXform>* gh);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

#endif
