// The image view both programs share.

#include "imageviewbase.h"

#include <QCloseEvent>
#include <QPainter>

#include "viewcanvas.h"

ImageViewBase::ImageViewBase(QWidget* parent, const char* name, Qt::WindowFlags f)
    : QWidget(parent, f)
{
    canvas = new workbench::ViewCanvas(this, &picture, [this](QPainter* p) { drawOverlays(p); });
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Only the main window keeps the program alive.
    setAttribute(Qt::WA_QuitOnClose, false);
}

ImageViewBase::~ImageViewBase() = default;

void ImageViewBase::setImage(const QImage& image)
{
    dropPassingOverlays();
    picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    canvas->resize(canvas->naturalSize());
    canvas->update();
}

void ImageViewBase::repaintPicture()
{
    canvas->update();
}

QImage ImageViewBase::image()
{
    if (picture.isNull())
        return QImage();
    QPixmap copy = picture;
    {
        QPainter painter(&copy);
        drawSavedOverlays(&painter);
    }
    return copy.toImage();
}

void ImageViewBase::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void ImageViewBase::mouseDoubleClickEvent(QMouseEvent*)
{
    dropPassingOverlays();
    canvas->update();
}
