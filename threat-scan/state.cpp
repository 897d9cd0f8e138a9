#include <QImage>

#include "params.h"
#include "path.h"
#include "rtable.h"
#include "threatscan.h"

GHough* currentHough = nullptr;
WImageWindow* imageView = nullptr;

Path* modelPaths[MaxModels] = {};
RTable* modelTables[MaxModels] = {};
int modelCount = 0;

// Destroyed in reverse order: the matrices first, then the detections.
std::vector<GHXform> detections;
std::vector<QTransform> detectionMatrices;

namespace params {
float len = defaults::len;
float intens = defaults::intens;
}  // namespace params
