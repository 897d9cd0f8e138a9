// The image view both programs share.

#include "imageviewbase.h"

#include <QImage>
#include <QPainter>

ImageViewBase::ImageViewBase(QWidget* parent, const char* name, Qt::WindowFlags f)
    : PictureViewBase(parent, name, f)
{
}

void ImageViewBase::setImage(const QImage& image)
{
    // Cleared first so that the previous picture's passing overlays are not drawn over the new
    // one.
    dropPassingOverlays();
    showPicture(image);
}

QImage ImageViewBase::image()
{
    if (pixmap().isNull())
        return QImage();
    // Drawing on a copy keeps the shown pixmap free of the saved overlays; the painter's scope
    // ends before toImage, so painting is finished.
    QPixmap copy = pixmap();
    {
        QPainter painter(&copy);
        drawSavedOverlays(&painter);
    }
    return copy.toImage();
}

void ImageViewBase::mouseDoubleClickEvent(QMouseEvent*)
{
    // The repaint then draws the picture without them.
    dropPassingOverlays();
    repaintPicture();
}
