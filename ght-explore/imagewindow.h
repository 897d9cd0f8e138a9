#ifndef IMAGEWINDOW_H
#define IMAGEWINDOW_H

#include <QTransform>

#include <vector>

#include "imageviewbase.h"


// ght-explore's "Image view": the model contour in red under every match
// transform of the last open, and in blue where the HT view was pressed.
class WImageWindow : public ImageViewBase {
    Q_OBJECT
public:
    WImageWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags f = {});

    // A press in the HT view: the model in blue under the transform, on the
    // window only, until its next repaint by a double click or setImage.
    void addPressOverlay(const QTransform& matrix);

    // What setMatrices gave, and the transforms of the presses shown.
    const QTransform* shownMatrices() const { return matrices; }
    int shownMatrixCount() const { return matrixCount; }
    const std::vector<QTransform>& presses() const { return pressOverlays; }

public slots:
    // Stores both; does not repaint.
    void setMatrices(QTransform* matrices, int count);

protected:
    // Over the picture: the red overlays, then the blue ones of the presses.
    void drawOverlays(QPainter* painter) override;
    // A saved image has the red overlays, never the blue ones.
    void drawSavedOverlays(QPainter* painter) override;
    void dropPassingOverlays() override;

private:
    // Red pen, then the model under each of the matrixCount transforms.
    void drawPaths(QPainter* painter);
    // modelPath as an open polyline under the transform, with the painter's
    // current pen.
    void drawPath(QPainter* painter, const QTransform& matrix);

    QTransform* matrices = nullptr;  // first of matrixCount transforms; not owned
    int matrixCount = 0;
    std::vector<QTransform> pressOverlays;
};

#endif
