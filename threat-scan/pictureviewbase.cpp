// The picture window both programs' views derive from.

#include "pictureviewbase.h"

#include <QCloseEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "viewcanvas.h"

PictureViewBase::PictureViewBase(QWidget* parent, const char* name, Qt::WindowFlags f)
    : QWidget(parent, f)
{
    // The canvas reads picture through a pointer, so showPicture only swaps the pixmap. The
    // lambdas route overlay painting and presses back to the virtual hooks that subclasses
    // override.
    canvas = new workbench::ViewCanvas(
        this, &picture, [this](QPainter* p) { drawOverlays(p); },
        [this](QMouseEvent* e) { picturePressed(e, e->position()); });
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Only the main window keeps the program alive.
    setAttribute(Qt::WA_QuitOnClose, false);
}

PictureViewBase::~PictureViewBase() = default;

void PictureViewBase::showPicture(const QImage& image)
{
    // A null image becomes an empty pixmap, which the canvas draws as its placeholder.
    picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    canvas->resize(canvas->naturalSize());
    canvas->update();
}

void PictureViewBase::repaintPicture()
{
    canvas->update();
}

void PictureViewBase::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void PictureViewBase::picturePressed(QMouseEvent* event, const QPointF&)
{
    event->ignore();
}
