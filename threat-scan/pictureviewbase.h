#ifndef PICTUREVIEWBASE_H
#define PICTUREVIEWBASE_H

// What the views of both programs share: a window that shows one picture on
// a scrolled canvas (see ViewCanvas), cannot be closed by the user, and takes
// presses in the picture's pixel coordinates.

#include <QPixmap>
#include <QWidget>

class QImage;
class QMouseEvent;
class QPainter;
class QPointF;
namespace workbench {
class ViewCanvas;
}

class PictureViewBase : public QWidget {
    Q_OBJECT
public:
    ~PictureViewBase() override;

    const QPixmap& pixmap() const { return picture; }

protected:
    PictureViewBase(QWidget* parent, const char* name, Qt::WindowFlags f);

    // Shows image at its natural size; a null image gives the placeholder.
    void showPicture(const QImage& image);
    // Paints the picture and the overlays again.
    void repaintPicture();

    // Over the picture after each paint (never over the placeholder).
    virtual void drawOverlays(QPainter*) {}
    // A press on the picture (it lands on the canvas), at the picture's
    // pixel under the pointer whatever is scrolled; presses off the picture
    // never come here.  By default the press is ignored.
    virtual void picturePressed(QMouseEvent* event, const QPointF& at);

    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap picture;
    workbench::ViewCanvas* canvas;
};

#endif
