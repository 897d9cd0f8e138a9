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
//       accumulateVotes(
//           t, [this](int X, int Y, int sidx, int pidx, quint16 votes) { keep(...); },
//           [this, n] { cut back to n; });
//   }
//
// The hooks are inlined; NoAction stands for one that does nothing.  The
// arithmetic is: float ang = pidx * astep + alpha; s starts at smin and grows
// by sstep; X = (int)(x + (double)(r * s) * cos(ang)); the rotation grows by
// astep; lo, hi = c -/+ astep / 8 in float.  castVotes computes it per vote;
// accumulateVotes takes what does not depend on the pixel out of the loop
// (VotePlan) and keeps every result, and the order of the votes, bit for bit.
// Built with -ffp-contract=off (core's compile options), so no multiply-add
// is ever fused.
//
// Nothing here is named after an engine class, so each program defines its
// own engine beside this code and links only that one.

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "refcnt.h"
#include "rtable.h"

class QImage;

// How the scale step follows from the scale range.
enum class ScaleSteps {
    ThroughMax,  // (smax - smin) / (sres - 1), or 0 for one step: smin..smax
    BelowMax,    // (smax - smin) / sres: smin..smax - sstep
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
    int accuFd = -1;          // the mapped file, open (and locked) while mapped
    bool scratch = false;     // mapped to a private file: another process held
                              // the named one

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
    // with status 1.  The mapping the previous engine released is taken over
    // when it maps this very file at this length: its cells are set to 0 in
    // place, which leaves the file as truncating and resizing it would.
    // The file is locked (flock) from here to unmapAccumulator; when another
    // process holds the lock, the engine maps a private unnamed file in the
    // same directory instead and sets scratch.
    void mapAccumulator(const char* path, int size);
    // Lets go of the mapping and the lock: the mapping mapAccumulator made of
    // the named file is kept for the next engine (and given up when that one
    // maps something else); any other is unmapped.  On failure
    // "GHough::~GHough: munmap", status 1.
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
    // within astep / 8 of its direction difference, which gets pi added while
    // it is below 0.  After the lookups of each edge pixel: pixelDone().
    template <class Counted, class PixelDone>
    void accumulateVotes(const RTable& table, Counted&& counted, PixelDone&& pixelDone);

    // The same votes, for a watcher that needs only those whose count is
    // above a floor that never falls:
    //     counted(X, Y, sidx, pidx, votes, before)
    // in vote order for every counted vote whose count exceeds floor() as it
    // was at the start of its rotation step (and maybe for others), where
    // before is the number of the pixel's counted votes ahead of it.  A
    // floor of 65535 watches nothing; one of 0 watches every vote.
    template <class Counted, class PixelDone, class Floor>
    void accumulateVotesAbove(const RTable& table, Counted&& counted, PixelDone&& pixelDone,
                              Floor&& floor);
};

// The most votes above the floor one rotation step hands on from the events
// (24 bytes each).  A step with more has its votes taken back and cast again
// in order, which needs no memory; only a contrived scene gets there.  Tests
// lower it to reach that way.
extern std::size_t maxVoteEvents;

// What one accumulation needs that does not depend on the edge pixel, made
// with the very operations of castVotes and the plain table walk, so the
// votes come out bit for bit: the edge pixels gathered once (row-major), the
// distinct gradient values among them, (double)(r * s) per table entry and
// scale step (s by repeated addition of sstep), and per rotation step the
// products of those with the cosine and sine of ang = pidx * astep + alpha
// (the same double products the vote adds to x and y) and the table window
// of every distinct direction.  Entries are numbered in the table's key order.
struct VotePlan {
    struct Pixel {
        int x;
        int y;
        int direction;  // index into directions
    };
    struct Window {
        int first;  // entry number
        int count;
    };

    std::vector<Pixel> pixels;
    std::vector<float> directions;
    std::vector<float> keys;            // per entry
    std::vector<double> scaled;         // (double)(r * s) per scale step and entry
    std::vector<double> offsetX;        // scaled * cos(ang) per scale step and entry,
    std::vector<double> offsetY;        // and * sin(ang), for the current rotation step
                                        // (only for the entries of its windows)
    std::vector<Window> windows;        // per direction, current rotation step
    int lastCell = 0;                   // columnCell[w - 1] + rowCell[h - 1]
    std::vector<quint32> counts;        // lastCell + 1 votes of one plane, zero between
    std::vector<int> columnCell;        // X / accs for X in [0, w)
    std::vector<int> rowCell;           // (Y / accs) * aw for Y in [0, h)
    std::vector<std::pair<const void*, int>> entryNumbers;  // table node -> number

    // For the votes whose order nobody watches.  An offset whose double sum
    // with any pixel coordinate truncates to that coordinate plus the
    // offset's floor is "whole": its vote is integer arithmetic.  Others
    // (just below an integer, where the rounding of the sum depends on the
    // coordinate) take the tested way.  The pixels are grouped by direction and
    // by their place within their cell (phase), so that one list of cell
    // steps serves every pixel of a group.
    struct Cornered {
        int x;
        int y;
        int cell;  // x / accs + (y / accs) * aw
    };
    struct Group {
        int direction;
        int phase;  // x % accs + (y % accs) * accs
        int first;  // into cornered
        int count;
    };
    // Per scale step and direction: the window's whole entries and the
    // others.  A pixel at x, y whose every whole vote lands in the raster has
    // 0 <= x + minX < insideX and 0 <= y + minY < insideY.
    struct Split {
        int wholeFirst, wholeCount;  // into wholeStep and its neighbours
        int nearFirst, nearCount;    // into nearEntries
        int minX, minY;              // least floors of the whole entries
        int insideX, insideY;
    };
    std::vector<Cornered> cornered;
    std::vector<Group> groups;
    std::vector<long long> pixelsPerDirection;
    std::vector<char> used;             // per entry: in a window at the current rotation step
    std::vector<int> columnStep;        // floorDiv(f, accs) at f + w + 1, f in [-w - 1, w + 1]
    std::vector<int> rowStep;           // the same at f + h + 1, f in [-h - 1, h + 1]
    std::vector<int> floorX;            // floor of offsetX, where whole
    std::vector<int> floorY;
    std::vector<int> stepBase;          // floorDiv(floorX, accs) + floorDiv(floorY, accs) * aw
    std::vector<int> remX;              // floorX - floorDiv(floorX, accs) * accs
    std::vector<int> remY;
    std::vector<char> whole;            // per scale step and entry
    std::vector<Split> splits;          // per scale step and direction
    // The whole entries of every split: the cell step from the pixel's
    // cell at phase 0, the phase along each axis from which the vote lands
    // one cell further, the floors, the entry number.
    std::vector<int> wholeStep;         // floorDiv(floorX, accs) + floorDiv(floorY, accs) * aw
    std::vector<int> wholeThresholdX;   // accs - remX
    std::vector<int> wholeThresholdY;
    std::vector<int> wholeFloorX;
    std::vector<int> wholeFloorY;
    std::vector<int> wholeEntry;
    std::vector<int> nearEntries;
    std::vector<int> steps;             // one group's cell steps, per whole entry
    std::vector<int> runSteps;          // the same with runs of equal steps joined,
    std::vector<int> runVotes;          // and the length of each run
    unsigned long long cellVotes = 0;   // most votes one cell can get from one plane
                                        // (current rotation step)

    void prepare(const GHTState& g, const RTable& table);
    // rot is the rotation as the plain loop accumulates it.
    void rotate(const GHTState& g, const RTable& table, int pidx, float rot);
    // Every vote of plane (pidx, sidx) in any order, with the final cells and
    // maxVotes of the votes one by one.
    void votePlane(GHTState& g, int pidx, int sidx);

    // Whether the vote of entry k at scale step sidx from p counts, and then
    // its point and its cell, with the arithmetic of castVotes.
    bool countedVote(const GHTState& g, const Pixel& p, int k, int sidx, int pidx, int* X,
                     int* Y, int* cell) const;
    // A counted vote: pixel (into pixels), entry number, scale step, point,
    // the cell's count after it.
    struct Event {
        int pixel;
        int entry;
        int sidx;
        int x;
        int y;
        quint16 votes;
    };
    std::vector<Event> events;
    // Once the votes of rotation step pidx are in: those whose count exceeds
    // floor, in vote order, into events.  The planes whose cells stay at or
    // below floor are skipped; the others are taken back vote by vote.
    // False, with events empty, when there are more than maxVoteEvents.
    bool votesAbove(const GHTState& g, int pidx, quint16 floor);
    // Takes every vote of rotation step pidx out of the accumulator again
    // (the cells as they were before it, maxVotes left).
    void unvote(GHTState& g, int pidx) const;

private:
    std::vector<quint16> replayed;  // one plane's cells during votesAbove
    std::vector<char> mayWrap;      // per scale step: a cell of the plane may have
                                    // passed 65535 on its last votePlane
    // Adds the plane's votes to cells (the plane's first cell, or counts),
    // asking for the lines of the accumulator cells [next, nextEnd) on the way.
    template <class Cell>
    void votePlaneInto(const GHTState& g, int pidx, int sidx, Cell* cells, const quint16* next,
                       const quint16* nextEnd);
};

inline bool VotePlan::countedVote(const GHTState& g, const Pixel& p, int k, int sidx, int pidx,
                                  int* X, int* Y, int* cell) const
{
    const std::size_t at = static_cast<std::size_t>(sidx) * keys.size() + k;
    const double fx = p.x + offsetX[at];
    const double fy = p.y + offsetY[at];
    if (!(fx > -1.0 && fx < g.edges->w && fy > -1.0 && fy < g.edges->h))
        return false;
    *X = static_cast<int>(fx);
    *Y = static_cast<int>(fy);
    *cell = columnCell[*X] + rowCell[*Y] + pidx * g.plane + sidx * g.sstride;
    return *cell < g.size;
}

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

template <class Counted, class PixelDone>
inline void GHTState::accumulateVotes(const RTable& table, Counted&& counted,
                                      PixelDone&& pixelDone)
{
    constexpr bool unwatched = std::is_same<std::decay_t<Counted>, NoAction>::value &&
                               std::is_same<std::decay_t<PixelDone>, NoAction>::value;
    accumulateVotesAbove(
        table,
        [&](int X, int Y, int sidx, int pidx, quint16 votes, int) {
            counted(X, Y, sidx, pidx, votes);
        },
        pixelDone, [] { return unwatched ? quint16(65535) : quint16(0); });
}

template <class Counted, class PixelDone, class Floor>
inline void GHTState::accumulateVotesAbove(const RTable& table, Counted&& counted,
                                           PixelDone&& pixelDone, Floor&& floor)
{
    // Same votes as castVotes per table entry; only what does not depend on
    // the pixel is taken out of the loop (see VotePlan).
    VotePlan plan;
    plan.prepare(*this, table);
    const int n = static_cast<int>(plan.keys.size());

    // f(k, sidx, X, Y, cell) for each counted vote of p, entry by entry,
    // scale step by scale step, as the watchers see the votes of castVotes.
    auto eachCounted = [&](const VotePlan::Pixel& p, int pidx, auto&& f) {
        const VotePlan::Window win = plan.windows[p.direction];
        for (int k = win.first; k < win.first + win.count; ++k)
            for (int sidx = 0; sidx < sres; ++sidx) {
                int X, Y, i;
                if (plan.countedVote(*this, p, k, sidx, pidx, &X, &Y, &i))
                    f(k, sidx, X, Y, i);
            }
    };

    auto orderedPass = [&](int pidx) {
        for (const VotePlan::Pixel& p : plan.pixels) {
            int before = 0;
            eachCounted(p, pidx, [&](int, int sidx, int X, int Y, int i) {
                const quint16 v = ++accu[i];
                if (v > maxVotes)
                    maxVotes = v;
                counted(X, Y, sidx, pidx, v, before++);
            });
            pixelDone();
        }
    };

    // The votes above the floor, each with its place among its pixel's
    // counted votes.
    auto deliverEvents = [&](int pidx) {
        const VotePlan::Event* e = plan.events.data();
        const VotePlan::Event* const end = e + plan.events.size();
        for (std::size_t at = 0; at < plan.pixels.size(); ++at) {
            const VotePlan::Pixel& p = plan.pixels[at];
            if (e != end && e->pixel == static_cast<int>(at)) {
                int before = 0;
                eachCounted(p, pidx, [&](int k, int sidx, int, int, int) {
                    if (e != end && e->pixel == static_cast<int>(at) && e->entry == k &&
                        e->sidx == sidx) {
                        counted(e->x, e->y, sidx, pidx, e->votes, before);
                        ++e;
                    }
                    ++before;
                });
            }
            pixelDone();
        }
    };

    // Plane by plane, in any order, when the per-plane counts hold every
    // vote a cell can get in one plane (edge pixels times entries) below
    // 2^32; the votes above the floor are then found again, which needs the
    // planes of one rotation step not to share a cell.
    const bool planeWise = static_cast<unsigned long long>(plan.pixels.size()) * n < 0xffffffffull;
    const bool planesApart = plan.lastCell < sstride;
    float rot = 0;
    for (int pidx = 0; pidx < pres; ++pidx) {
        plan.rotate(*this, table, pidx, rot);
        const quint16 low = floor();
        if (planeWise && (low == 65535 || (low > 0 && planesApart))) {
            for (int sidx = 0; sidx < sres; ++sidx)
                plan.votePlane(*this, pidx, sidx);
            if (low == 65535) {
                plan.events.clear();
                deliverEvents(pidx);
            } else if (plan.votesAbove(*this, pidx, low)) {
                deliverEvents(pidx);
            } else {
                // The same counts again, one vote after the other.
                plan.unvote(*this, pidx);
                orderedPass(pidx);
            }
        } else {
            orderedPass(pidx);
        }
        rot = rot + astep;
    }
}

#endif
