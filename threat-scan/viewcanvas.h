#ifndef VIEWCANVAS_H
#define VIEWCANVAS_H

// How the views draw their picture: the scrolled canvas, the crossed
// placeholder while there is no picture, and the window size a picture gets
// on its screen.

#include <QSize>
#include <QWidget>

#include <functional>

class QMouseEvent;
class QPainter;
class QPixmap;
class QRect;
class QScrollArea;

namespace workbench {

// The picture of a view at its natural size, in a frameless scroll area
// that fills the view (a top-level window).  While the picture fits on the
// view's screen the window takes exactly its size and nothing scrolls; a
// larger one gets the screen's room and scroll bars.  The canvas's
// coordinates are the picture's pixels whatever is scrolled.
class ViewCanvas : public QWidget {
public:
    // pixmap is the view's picture; overlays draws over it after each paint;
    // presses gets each press on the picture (none on the placeholder), at
    // the event's position on the canvas.  A press it ignores, or one off
    // the picture, goes on to the view.
    ViewCanvas(QWidget* view, const QPixmap* pixmap, std::function<void(QPainter*)> overlays,
               std::function<void(QMouseEvent*)> presses);

    // The canvas's size: the picture's, or 320 x 200 for the placeholder.
    QSize naturalSize() const;
    // The view's size for that picture on its screen.
    QSize fittedSize() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Handled here: the view would get the position rounded to its pixels.
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* view;
    const QPixmap* pixmap;
    std::function<void(QPainter*)> overlays;
    std::function<void(QMouseEvent*)> presses;
    QScrollArea* area;
};

// The window size for a picture of natural size in a room (the screen's
// available area less the window frame): the natural size when it fits,
// else each side bounded by the room, with space for the scroll bar that the
// other side then needs.
QSize fittedViewSize(const QSize& natural, const QSize& room, int scrollBarExtent);

// The crossed placeholder while the pixmap is empty (320 x 200), else the
// pixmap at (0, 0), clipped to the exposed rectangle.  True when the pixmap
// was drawn and the overlays may follow.
bool drawViewPicture(QWidget* widget, QPainter* painter, const QPixmap& pixmap, const QRect& exposed);

}  // namespace workbench

#endif
