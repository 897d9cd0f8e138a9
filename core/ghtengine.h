#ifndef GHTENGINE_H
#define GHTENGINE_H

// The parts of a Generalized Hough Transform run that every engine shares:
// geometry, gradient quantisation, the file-mapped accumulator, the vote
// arithmetic and the rendering of one accumulator plane.
//
// An engine derives publicly from GHTState (plain, non-virtual, not
// copyable), so its fields read under their usual names (engine->accu,
// engine->sstep, ...) and image() is the engine's own.  For example, an
// engine that keeps the best counted votes:
//
//   Engine(Raster* e, const short* dx, const short* dy, int pres, int sres,
//          int accs, float smin, float smax, const char* file)
//   {
//       setGeometry(e, pres, sres, accs, smin, smax, ScaleSteps::BelowMax);
//       quantizeGradients(dx, dy);
//       mapAccumulator(file, size);   // or the process ends: "open", "lseek"...
//   }
//   ~Engine() { delete edges; freeGradients(); unmapAccumulator(); ... }
//
//   void vote(int pidx, int x, int y, float r, float alpha)
//   {
//       castVotes(pidx, x, y, r, alpha,
//                 [this](int X, int Y, int sidx, int pidx, quint16 votes) { keep(...); });
//   }
//   void accumulate(const RTable& t, unsigned n)
//   {
//       accumulateVotes<DirectionFold::Repeated>(
//           t, [this](int X, int Y, int sidx, int pidx, quint16 votes) { keep(...); },
//           [this, n] { cut back to n; });
//   }
//
// The hooks are inlined; NoAction stands for one that does nothing.  The
// arithmetic is the plain, reference form: float ang = pidx * astep + alpha;
// s starts at smin and grows by sstep; X = (int)(x + (double)(r * s) *
// cos(ang)); the rotation grows by astep; lo, hi = c -/+ astep / 8 in float.
// Faster forms must keep every result bit for bit.
//
// Nothing here is named after an engine class, so each program defines its
// own engine beside this code and links only that one.

#include <QtGlobal>
#include <cmath>
#include <utility>

#include "refcnt.h"
#include "rtable.h"

class QImage;

// How the scale step follows from the scale range.
enum class ScaleSteps {
    ThroughMax,  // (smax - smin) / (sres - 1), or 0 for one step: smin..smax
    BelowMax,    // (smax - smin) / sres: smin..smax - sstep
};

// How a direction difference below 0 is brought back into [0, pi].
enum class DirectionFold {
    Once,      // add pi once; a difference below -pi stays negative
    Repeated,  // add pi while it is below 0
};

// Callback doing nothing, for either hook.
struct NoAction {
    template <class... A>
    void operator()(A&&...) const {}
};

struct GHTState {
    quint16* accu = nullptr;  // size cells, the mapped accumulator file
    quint16 maxVotes = 0;     // largest count reached since the mapping
    int aw = 0;               // cells per row: w / accs
    int plane = 0;            // cells per (rotation, scale) plane: (aw * h) / accs
    int sstride = 0;          // cells per scale step: plane * pres
    int pres = 0;             // rotation steps over a full turn
    int sres = 0;             // scale steps
    int accs = 0;             // side of a cell in pixels
    float smin = 0;
    float smax = 0;
    float astep = 0;          // rotation step, 2 pi / pres
    float sstep = 0;          // scale step, see ScaleSteps
    float* grad = nullptr;    // quantised gradient direction per pixel (w * h)
    Raster* edges = nullptr;  // MONO, edge pixels 0
    int size = 0;             // cells: plane * pres * sres

    GHTState() = default;
    GHTState(const GHTState&) = delete;
    GHTState& operator=(const GHTState&) = delete;

    // Stores the parameters and derives aw, plane, sstride, size, astep and
    // sstep.  pres, sres or accs below 1, an edge raster smaller than one
    // cell, or an accumulator too large to index leave aw, plane, sstride,
    // size, astep and sstep 0; mapAccumulator then stops at "lseek".
    void setGeometry(Raster* edges, int pres, int sres, int accs, float smin, float smax,
                     ScaleSteps rule);

    // Allocates grad (w * h floats) and fills it: atan2(dy, dx) folded into
    // [0, pi] and taken to the nearest multiple of astep, halves going up.
    void quantizeGradients(const short* dx, const short* dy);
    void freeGradients()
    {
        delete[] grad;
        grad = nullptr;
    }

    // Creates or truncates the file (mode 0600), sizes it to 2 * size bytes,
    // maps it shared, keeps size and resets maxVotes.  A link at the name,
    // or anything but a regular file of this user with one name, is refused
    // as a failing "open".  Every failure prints its perror line and exits
    // with status 1.
    void mapAccumulator(const char* path, int size);
    // Releases the mapping; on failure "GHough::~GHough: munmap", status 1.
    void unmapAccumulator();

    // One plane as a new opaque grey image of (w / accs) x (h / accs) pixels
    // that the caller deletes; normalised against maxVotes, or the counts
    // limited to 255.  Indices out of range are fatal.
    QImage* image(int pidx, int sidx, bool normalize);

    // The votes of one R-table entry from edge pixel (x, y) at rotation step
    // pidx, one per scale step.  After each counted vote:
    //     counted(X, Y, sidx, pidx, votes)
    // with the truncated reference point and the cell's new count.  Points
    // outside the raster and cells past the last one are not counted.
    template <class Counted>
    void castVotes(int pidx, int x, int y, float r, float alpha, Counted&& counted);

    // Every edge pixel votes at every rotation step through the table entries
    // within astep / 8 of its direction difference (folded as given).  After
    // the lookups of each edge pixel: pixelDone().
    template <DirectionFold fold, class Counted, class PixelDone>
    void accumulateVotes(const RTable& table, Counted&& counted, PixelDone&& pixelDone);
};

template <class Counted>
inline void GHTState::castVotes(int pidx, int x, int y, float r, float alpha, Counted&& counted)
{
    const int w = edges->w;
    const int h = edges->h;
    const float ang = pidx * astep + alpha;
    const double ca = std::cos(static_cast<double>(ang));
    const double sa = std::sin(static_cast<double>(ang));
    float s = smin;
    for (int sidx = 0; sidx < sres; ++sidx, s += sstep) {
        const double fx = x + static_cast<double>(r * s) * ca;
        const double fy = y + static_cast<double>(r * s) * sa;
        // Truncation toward zero lands inside [0, w) exactly for (-1, w);
        // testing before the conversion keeps far points (and NaN) defined.
        if (!(fx > -1.0 && fx < w && fy > -1.0 && fy < h))
            continue;
        const int X = static_cast<int>(fx);
        const int Y = static_cast<int>(fy);
        const int i = X / accs + (Y / accs) * aw + pidx * plane + sidx * sstride;
        // Columns past a row's last cell spill into the next row; past the
        // last cell there is nothing to count.
        if (i >= size)
            continue;
        const quint16 v = ++accu[i];
        if (v > maxVotes)
            maxVotes = v;
        counted(X, Y, sidx, pidx, v);
    }
}

template <DirectionFold fold, class Counted, class PixelDone>
inline void GHTState::accumulateVotes(const RTable& table, Counted&& counted,
                                      PixelDone&& pixelDone)
{
    const int w = edges->w;
    const int h = edges->h;
    const uchar* pixels = edges->planes[0];
    const auto end = table.entries.end();
    float rot = 0;
    for (int pidx = 0; pidx < pres; ++pidx) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (pixels[y * w + x] != 0)
                    continue;
                float c = grad[y * w + x] - rot;
                if (fold == DirectionFold::Once) {
                    if (c < 0)
                        c = static_cast<float>(c + M_PI);
                } else {
                    while (c < 0)
                        c = static_cast<float>(c + M_PI);
                }
                const float lo = c - astep / 8;
                const float hi = c + astep / 8;
                for (auto it = table.entries.lower_bound(lo); it != end && !(hi < it->first); ++it)
                    castVotes(pidx, x, y, it->second.r, it->second.alpha, counted);
                pixelDone();
            }
        }
        rot = rot + astep;
    }
}

#endif
