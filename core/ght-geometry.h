#ifndef GHT_GEOMETRY_H
#define GHT_GEOMETRY_H

// The shape of a GHT accumulator: rotation and scale steps, cell size, and
// the strides that follow from them and the edge raster.

#include "refcnt.h"

// How the scale step follows from the scale range.
enum class ScaleSteps {
    ThroughMax,  // (smax - smin) / (sres - 1), or 0 for one step: smin..smax
    BelowMax,    // (smax - smin) / sres: smin..smax - sstep
};

struct GHTGeometry {
    Raster* edges = nullptr;  // MONO, edge pixels 0
    int pres = 0;             // rotation steps over a full turn
    int sres = 0;             // scale steps
    int accs = 0;             // side of a cell in pixels
    float smin = 0;
    float smax = 0;
    int aw = 0;               // cells per row: w / accs
    int plane = 0;            // cells per (rotation, scale) plane: (aw * h) / accs
    int sstride = 0;          // cells per scale step: plane * pres
    int size = 0;             // cells: plane * pres * sres
    float astep = 0;          // rotation step, 2 pi / pres
    float sstep = 0;          // scale step, see ScaleSteps

    // Stores the parameters and derives aw, plane, sstride, size, astep and
    // sstep.  pres, sres or accs below 1, an edge raster smaller than one
    // cell, or an accumulator too large to index leave aw, plane, sstride,
    // size, astep and sstep 0; mapping such an accumulator stops at "lseek".
    void setGeometry(Raster* edges, int pres, int sres, int accs, float smin, float smax,
                     ScaleSteps rule);
};

#endif
