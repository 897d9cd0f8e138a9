// The views' picture drawing and their scrolled canvas.

#include "viewcanvas.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>

namespace workbench {

namespace {
// This also serves as the room in fittedSize when the view has no screen.
const QSize placeholderSize(320, 200);

// Only a 0 x 0 pixmap counts as empty, and a null QPixmap has that size.
bool isEmptyPicture(const QPixmap& pixmap)
{
    return pixmap.width() == 0 && pixmap.height() == 0;
}
}  // namespace

ViewCanvas::ViewCanvas(QWidget* view, const QPixmap* pixmap, std::function<void(QPainter*)> overlays,
                       std::function<void(QMouseEvent*)> presses)
    : view(view), pixmap(pixmap), overlays(std::move(overlays)), presses(std::move(presses)),
      area(new QScrollArea(view))
{
    area->setFrameShape(QFrame::NoFrame);
    // Because the area does not resize its widget, the canvas keeps its natural size and is
    // scrolled rather than shrunk.
    area->setWidgetResizable(false);
    area->setWidget(this);
    area->setGeometry(view->rect());
    resize(naturalSize());
    view->installEventFilter(this);
}

QSize ViewCanvas::naturalSize() const
{
    return isEmptyPicture(*pixmap) ? placeholderSize : pixmap->size();
}

QSize ViewCanvas::fittedSize() const
{
    QSize room = placeholderSize;
    if (const QScreen* screen = view->screen()) {
        // The frame is known once a window manager has framed the window.
        const QSize frame = view->frameGeometry().size() - view->geometry().size();
        room = screen->availableGeometry().size() - frame;
    }
    return fittedViewSize(naturalSize(), room, area->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

bool ViewCanvas::eventFilter(QObject* watched, QEvent* event)
{
    // This keeps the scroll area covering the view after each resize. Returning false lets the
    // view handle the resize as well.
    if (watched == view && event->type() == QEvent::Resize)
        area->setGeometry(view->rect());
    return false;
}

void ViewCanvas::mousePressEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    // Canvas positions are picture pixels, so the bounds come from the pixmap. An empty pixmap has
    // width 0, so placeholder presses are ignored and pass on to the view.
    if (presses && at.x() >= 0 && at.y() >= 0 && at.x() < pixmap->width() && at.y() < pixmap->height())
        presses(event);
    else
        event->ignore();
}

void ViewCanvas::paintEvent(QPaintEvent* event)
{
    // The view takes the fitted size at the next paint.
    const QSize fitted = fittedSize();
    // The view is resized only when its size differs, so a later paint at the fitted size leaves
    // it as it is.
    if (view->size() != fitted)
        view->resize(fitted);
    QPainter painter(this);
    if (drawViewPicture(this, &painter, *pixmap, event->rect()) && overlays)
        overlays(&painter);
}

QSize fittedViewSize(const QSize& natural, const QSize& room, int scrollBarExtent)
{
    // For example, natural 800x600 in room 1920x1040 is returned as is. Natural 3000x600 with
    // extent 16 gives min(3016,1920) x min(616,1040) = 1920 x 616, and the extra 16 rows hold the
    // horizontal scroll bar.
    if (natural.width() <= room.width() && natural.height() <= room.height())
        return natural;
    return QSize(std::min(natural.width() + scrollBarExtent, room.width()),
                 std::min(natural.height() + scrollBarExtent, room.height()));
}

bool drawViewPicture(QWidget* widget, QPainter* painter, const QPixmap& pixmap, const QRect& exposed)
{
    painter->setClipRect(exposed);
    if (isEmptyPicture(pixmap)) {
        painter->fillRect(0, 0, 319, 199, QBrush(widget->palette().color(widget->backgroundRole())));
        painter->setPen(QPen(widget->palette().color(widget->foregroundRole()), 0));
        painter->drawLine(0, 0, 319, 199);
        painter->drawLine(0, 199, 319, 0);
        // Returning false tells the caller to skip the overlays over the placeholder.
        return false;
    }
    painter->drawPixmap(0, 0, pixmap);
    return true;
}

}  // namespace workbench
