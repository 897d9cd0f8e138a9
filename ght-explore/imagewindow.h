#ifndef IMAGEWINDOW_H
#define IMAGEWINDOW_H

#include <QPixmap>
#include <QTransform>
#include <QWidget>

#include <vector>

class QPainter;
namespace workbench {
class ViewCanvas;
}

// The "Image view": one picture at its natural size (scrolled when it does
// not fit on the screen) with the model contour drawn in red under every
// match transform of the last open.
class WImageWindow : public QWidget {
    Q_OBJECT
public:
    WImageWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags f = {});
    ~WImageWindow() override;

    // The shown picture with the red overlays (never the blue ones); the
    // pixmap itself is unchanged.
    QImage image();
    // Red pen, then the model under each of the matrixCount transforms.
    void drawPaths(QPainter* painter);
    // modelPath as an open polyline under the transform, with the painter's
    // current pen.
    void drawPath(QPainter* painter, const QTransform& matrix);

    // A press in the HT view: the model in blue under the transform, on the
    // window only, until its next repaint by a double click or setImage.
    void addPressOverlay(const QTransform& matrix);

    QPixmap pixmap;
    QTransform* matrices;  // first of matrixCount transforms; not owned
    int matrixCount;
    std::vector<QTransform> pressOverlays;
    workbench::ViewCanvas* canvas;  // draws the picture and both overlays

public slots:
    void setImage(const QImage& image);
    // Stores both; does not repaint.
    void setMatrices(QTransform* matrices, int count);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Over the picture: the red overlays, then the blue ones of the presses.
    void drawOverlays(QPainter* painter);
};

#endif
