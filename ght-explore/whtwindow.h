#ifndef WHTWINDOW_H
#define WHTWINDOW_H

#include "pictureviewbase.h"

class WImageWindow;

// The "HT view": one (rotation, scale) plane of the open image's accumulator,
// one pixel per cell, at its natural size (scrolled when it does not fit on
// the screen).  A press on a cell draws the model in blue on the image view
// at the cell's image position, with the plane's scale and rotation, all as
// the engine of the open image has them.
class WHTWindow : public PictureViewBase {
    Q_OBJECT
public:
    WHTWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags f = {});
    ~WHTWindow() override;

    void setImageWindow(WImageWindow* window);

    // Shows plane (pidx, sidx) of currentHough, normalised.  Without an
    // engine, or for a plane the engine does not have, the request is
    // ignored: the picture and the indices stay those of the shown plane.
    void setPlane(int pidx, int sidx);

    WImageWindow* imageWindow() const { return imageView; }
    int rotationIndex() const { return pidx; }
    int scaleIndex() const { return sidx; }

protected:
    void picturePressed(QMouseEvent* event, const QPointF& at) override;

private:
    WImageWindow* imageView = nullptr;
    int pidx = 0;  // rotation index of the shown plane
    int sidx = 0;  // scale index of the shown plane
};

#endif
