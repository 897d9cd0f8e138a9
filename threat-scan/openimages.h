#ifndef OPENIMAGES_H
#define OPENIMAGES_H

// The three images of the open image, which every window of both programs
// reads.  originalImage is non-null exactly while an image is open.

class QImage;

extern QImage* originalImage;
extern QImage* segmentedImage;
extern QImage* edgeImage;

namespace workbench {
// Deletes the three images and sets them null.
void deleteImages();
}

#endif
