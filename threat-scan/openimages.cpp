// The three images of the open image.

#include "openimages.h"

#include <QImage>

QImage* originalImage = nullptr;
QImage* segmentedImage = nullptr;
QImage* edgeImage = nullptr;

namespace workbench {

void deleteImages()
{
    delete originalImage;
    originalImage = nullptr;
    delete segmentedImage;
    segmentedImage = nullptr;
    delete edgeImage;
    edgeImage = nullptr;
}

}  // namespace workbench
