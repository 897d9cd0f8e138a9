#ifndef MATCH_GHT_H
#define MATCH_GHT_H

#include <vector>

#include "ghtengine.h"
#include "path.h"
#include "refcnt.h"
#include "rtable.h"

// One detection: the model placed at (x, y) (the top-left pixel of its
// accumulator cell) with the cell's scale and rotation.
struct GHXform {
    Path* path = nullptr;
    RTable* model = nullptr;
    float x = 0;
    float y = 0;
    float scale = 0;
    float angle = 0;  // radians
    float intensity = 0;
    float score = 0;

    GHXform() = default;
    GHXform(Path* path, RTable* model, float x, float y, float scale, float angle,
            float intensity, float score)
        : path(path), model(model), x(x), y(y), scale(scale), angle(angle),
          intensity(intensity), score(score) {}
};

// Row-major point order: by y, then by x.
inline bool comparePathPoints(const PathPoint& a, const PathPoint& b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

// What the shade test computes on its way to the mean, for the tests that
// hold it to its plain form: each contour point whose coordinates convert to
// int, placed (x, y, before rounding) in path order; the pixel (x, y) of
// each that lands on the raster, in the same order; the sum and count of the
// covered pixels, whose integer quotient is the mean.
struct ShadeTrace {
    std::vector<double> placed;
    std::vector<int> pixels;
    long long sum = 0;
    long long count = 0;
};

// threat-scan's GHT run over one edge raster, which it does not own; the
// accumulator lives in "/tmp/ACCU.ght".
class GHough : public GHTState {
public:
    // directions: those of an engine made before on the same edges, which
    // this one shares when its rotation step is the same.
    GHough(Raster* edges, const short* dx, const short* dy, int pres, int sres, int accs,
           float smin, float smax,
           const std::shared_ptr<const GradientDirections>& directions = nullptr);
    ~GHough();

    void vote(int pidx, int x, int y, float r, float alpha);
    void accumulate(const RTable& table);

    // Merges the local maxima scoring above len whose placed contour covers
    // shade below intens into the score-sorted list, which it never extends
    // behind its last entry and cuts back to maxcount.
    void findMaxima(std::vector<GHXform>* list, Path* path, RTable* table, unsigned maxcount,
                    Raster* shade, float intens, float len);

    // Mean of shade plane 0 over the row spans of the contour placed at
    // (x, y) with scale s and rotation angle; NaN when no pixel is covered.
    static float meanInside(Raster* shade, Path* path, RTable* table, float s, float angle,
                            float x, float y);
    // The same, recording its workings into trace (cleared first).
    static float traceMeanInside(Raster* shade, Path* path, RTable* table, float s, float angle,
                                 float x, float y, ShadeTrace* trace);
};

#endif
