#ifndef IMAGEVIEWBASE_H
#define IMAGEVIEWBASE_H

// The "Image view" both programs share: one picture at its natural size
// (scrolled when it does not fit on the screen) with the program's overlays
// over it.  The user cannot close it; a double click repaints it.

#include "pictureviewbase.h"

class ImageViewBase : public PictureViewBase {
    Q_OBJECT
public:
    // The shown picture with the overlays a save keeps (drawSavedOverlays);
    // the pixmap itself is unchanged.  No picture gives an empty image.
    QImage image();

public slots:
    // A null image gives the placeholder.
    void setImage(const QImage& image);

protected:
    ImageViewBase(QWidget* parent, const char* name, Qt::WindowFlags f);

    // Each program has its own.
    void drawOverlays(QPainter* painter) override = 0;
    // Over the copy that image() gives; by default what a paint draws.
    virtual void drawSavedOverlays(QPainter* painter) { drawOverlays(painter); }
    // Overlays that last only until setImage or a double click.
    virtual void dropPassingOverlays() {}

    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

#endif
