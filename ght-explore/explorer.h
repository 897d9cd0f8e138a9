#ifndef EXPLORER_H
#define EXPLORER_H

// ght-explore's process-wide state: the engine of the open image, the image
// view, the "HT view" and the one model.

#include "ghough.h"
#include "openimages.h"

#include <QString>

class Path;
class RTable;
class WHTWindow;
class WImageWindow;

// Non-null together with the three images, from the end of an open to the
// next close; it owns the edge raster.
extern GHough* currentHough;
extern WImageWindow* imageView;
extern WHTWindow* htView;
// The model chosen in the GHT dialog; both created empty at start-up.  While
// modelTable has no entry, open refuses.
extern Path* modelPath;
extern RTable* modelTable;
// The model file chosen in the GHT dialog.
extern QString modelFileName;

// The whole program: application object, empty model, main window, event
// loop; returns the loop's result.
int exploreMain(int argc, char** argv);

#endif
