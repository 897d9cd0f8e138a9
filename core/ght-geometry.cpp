// The accumulator's strides, derived from the parameters and the raster.

#include "ght-geometry.h"

#include <climits>
#include <cmath>

void GHTGeometry::setGeometry(Raster* e, int p, int s, int a, float lo, float hi, ScaleSteps rule)
{
    edges = e;
    pres = p;
    sres = s;
    accs = a;
    smin = lo;
    smax = hi;
    aw = plane = sstride = size = 0;
    astep = sstep = 0;

    const long long w = e->w;
    const long long h = e->h;
    if (p < 1 || s < 1 || a < 1 || w < a || h < a)
        return;
    const long long cellsPerRow = w / a;
    const long long cellsPerPlane = (cellsPerRow * h) / a;
    const long long cells = cellsPerPlane * p * s;
    // Vote indices may reach one row past the last cell before the test
    // against size, so leave headroom below INT_MAX.
    if (cells > INT_MAX / 2)
        return;

    aw = static_cast<int>(cellsPerRow);
    plane = static_cast<int>(cellsPerPlane);
    sstride = plane * pres;
    size = static_cast<int>(cells);
    astep = static_cast<float>(2 * M_PI / pres);
    if (rule == ScaleSteps::ThroughMax)
        sstep = sres > 1 ? (smax - smin) / (sres - 1) : 0.0f;
    else
        sstep = (smax - smin) / sres;
}
