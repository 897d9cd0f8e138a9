#ifndef GHT_RULE_H
#define GHT_RULE_H

// The GHT voting rule, written plainly: a gradient's quantised direction,
// the lookup window of an edge pixel in the R-table, the votes of one table
// entry, and the accumulation of every edge pixel at every rotation step.
// The engines cast single votes through castVotes; their accumulation runs
// the fast path (vote-plan.h), which the tests hold to accumulate() below
// bit for bit.
//
// Float operands stay float; a double constant or a C math function widens
// to double.  Built with -ffp-contract=off, so no multiply-add is fused.

#include <QtGlobal>
#include <cmath>

#include "ght-geometry.h"
#include "rtable.h"

// Callback doing nothing, for either hook.
struct NoAction {
    template <class... A>
    void operator()(A&&...) const {}
};

namespace ghtrule {

// atan2(dy, dx) folded into [0, pi] and taken to the nearest multiple of
// astep, halves going up; unquantised when astep is 0.
float quantizedDirection(short dx, short dy, float astep);

// The table keys an edge pixel of gradient direction d looks up at the
// rotation step where the model has turned by rot: those within astep / 8 of
// d - rot, which gets pi added while it is below 0.
struct KeyWindow {
    float lo;
    float hi;
};
inline KeyWindow keyWindow(float d, float rot, float astep)
{
    // Past half a turn one addition of pi leaves the difference negative,
    // below every key: the pixel would cast no vote at all.
    float c = d - rot;
    while (c < 0)
        c = static_cast<float>(c + M_PI);
    return KeyWindow{c - astep / 8, c + astep / 8};
}

// The votes of one table entry (r, alpha) from edge pixel (x, y) at rotation
// step pidx into cells, one per scale step.  After each counted vote:
//     counted(X, Y, sidx, pidx, votes)
// with the truncated reference point and the cell's new count; maxVotes
// follows the largest count reached.  Points outside the raster and cells
// past the last one are not counted.
template <class Counted>
void castVotes(const GHTGeometry& g, quint16* cells, quint16& maxVotes, int pidx, int x, int y,
               float r, float alpha, Counted&& counted)
{
    const int w = g.edges->w;
    const int h = g.edges->h;
    const float ang = pidx * g.astep + alpha;
    const double ca = std::cos(static_cast<double>(ang));
    const double sa = std::sin(static_cast<double>(ang));
    float s = g.smin;
    for (int sidx = 0; sidx < g.sres; ++sidx, s += g.sstep) {
        const double fx = x + static_cast<double>(r * s) * ca;
        const double fy = y + static_cast<double>(r * s) * sa;
        // Truncation toward zero lands inside [0, w) exactly for (-1, w);
        // testing before the conversion keeps far points (and NaN) defined.
        if (!(fx > -1.0 && fx < w && fy > -1.0 && fy < h))
            continue;
        const int X = static_cast<int>(fx);
        const int Y = static_cast<int>(fy);
        const int i = X / g.accs + (Y / g.accs) * g.aw + pidx * g.plane + sidx * g.sstride;
        // Columns past a row's last cell spill into the next row; past the
        // last cell there is nothing to count.
        if (i >= g.size)
            continue;
        const quint16 v = ++cells[i];
        if (v > maxVotes)
            maxVotes = v;
        counted(X, Y, sidx, pidx, v);
    }
}

// Rotation step by rotation step (the rotation grows by astep in float),
// every edge pixel in row-major order votes through the table entries of
// its key window, in key order; grad holds each pixel's quantised
// direction.  After the lookups of each edge pixel: pixelDone().
template <class Counted, class PixelDone>
void accumulate(const GHTGeometry& g, const float* grad, const RTable& table, quint16* cells,
                quint16& maxVotes, Counted&& counted, PixelDone&& pixelDone)
{
    const int w = g.edges->w;
    const int h = g.edges->h;
    float rot = 0;
    for (int pidx = 0; pidx < g.pres; ++pidx) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (g.edges->planes[0][y * w + x] != 0)
                    continue;
                const KeyWindow win = keyWindow(grad[y * w + x], rot, g.astep);
                for (auto it = table.entries.lower_bound(win.lo);
                     it != table.entries.end() && !(win.hi < it->first); ++it)
                    castVotes(g, cells, maxVotes, pidx, x, y, it->second.r, it->second.alpha,
                              counted);
                pixelDone();
            }
        rot = rot + g.astep;
    }
}

}  // namespace ghtrule

#endif
