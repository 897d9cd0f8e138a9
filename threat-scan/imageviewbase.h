#ifndef IMAGEVIEWBASE_H
#define IMAGEVIEWBASE_H

// The "Image view" both programs share: one picture at its natural size
// (scrolled when it does not fit on the screen) with the program's overlays
// over it.  The user cannot close it; a double click repaints it.

#include <QPixmap>
#include <QWidget>

class QPainter;
namespace workbench {
class ViewCanvas;
}

class ImageViewBase : public QWidget {
    Q_OBJECT
public:
    ~ImageViewBase() override;

    // The shown picture with the overlays a save keeps (drawSavedOverlays);
    // the pixmap itself is unchanged.  No picture gives an empty image.
    QImage image();
    const QPixmap& pixmap() const { return picture; }

public slots:
    // A null image gives the placeholder.
    void setImage(const QImage& image);

protected:
    ImageViewBase(QWidget* parent, const char* name, Qt::WindowFlags f);

    // Over the picture after each paint (never over the placeholder).
    virtual void drawOverlays(QPainter* painter) = 0;
    // Over the copy that image() gives; by default what a paint draws.
    virtual void drawSavedOverlays(QPainter* painter) { drawOverlays(painter); }
    // Overlays that last only until setImage or a double click.
    virtual void dropPassingOverlays() {}

    // Paints the picture and the overlays again.
    void repaintPicture();

    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPixmap picture;
    workbench::ViewCanvas* canvas;
};

#endif
