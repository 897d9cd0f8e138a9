#ifndef SHARING_SUPPORT_H
#define SHARING_SUPPORT_H

// The desk scene as both programs' GHT steps see it, for tests in which
// processes vote into one accumulator file at the same time.  threat-scan's engine
// and ght-explore's live in translation units of their own (their headers
// must not meet).

#include <string>
#include <vector>

#include "path.h"
#include "refcnt.h"
#include "rtable.h"

namespace sharing {

struct Scene {
    Raster* working = nullptr;  // the shade raster
    Raster* edges = nullptr;
    short* dx = nullptr;
    short* dy = nullptr;
    std::vector<Path> paths;    // the shipped models
    std::vector<RTable> tables;
};

// Segmentation and edges of data/images/1-desk.png under the defaults, and
// the shipped models; built once per process.
const Scene& deskScene();

// threat-scan's model loop over the scene: its detection lines.  *scratch is
// set when an engine voted into a private file.
std::string threatScanRun(const Scene& scene, bool* scratch);

}  // namespace sharing

#endif
