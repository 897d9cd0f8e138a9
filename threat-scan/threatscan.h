#ifndef THREATSCAN_H
#define THREATSCAN_H

// threat-scan's process-wide state: the image view, the engine being run, the
// model library filled at start-up and the detections of the last open.

#include <QTransform>

#include <vector>

#include "match-ght.h"
#include "openimages.h"

class Path;
class RTable;
class WImageWindow;

namespace params {
extern float len;     // minimum detection score ("Min len")
extern float intens;  // shade limit ("Max intens")
}  // namespace params

enum { MaxModels = 64 };

extern GHough* currentHough;
extern WImageWindow* imageView;

extern Path* modelPaths[MaxModels];
extern RTable* modelTables[MaxModels];
extern int modelCount;

extern std::vector<GHXform> detections;
extern std::vector<QTransform> detectionMatrices;

// Start-up's model loading: every entry of "../models" whose name begins with
// a digit, in listing order, becomes model modelCount (its contour and its
// R-table, named after the entry).  When the directory cannot be opened:
// perror("opendir") and exit status 1.  Beyond MaxModels entries, for names
// too long for the path buffer and for contours of more than
// params::limits::maxModelPoints points, a note goes to the error stream and
// the entry is skipped.  An entry that is no regular file gives an empty
// model.
void loadModelLibrary();

// Frees the model library and empties it (the program itself never does).
void freeModelLibrary();

// The whole program: application object, model library, main window, event
// loop; returns the loop's result.
int threatScanMain(int argc, char** argv);

#endif
