#ifndef VOTE_PLAN_H
#define VOTE_PLAN_H

// The fast path of the GHT accumulation: the same votes as
// ghtrule::accumulate (ght-rule.h), bit for bit and in the order a watcher
// sees them, with everything that does not depend on the edge pixel taken
// out of the vote loop.  The engines reach it through
// GHTState::accumulateVotes and accumulateVotesAbove (ghtengine.h).
//
// The tricks, and what each bought on the pistol model of the desk scene
// (bench/README.md):
// - The plan (vote-plan.cpp): the edge pixels gathered once, the distinct
//   directions among them, each direction's table window found once per
//   rotation step, (double)(r * s) and its products with the cosine and sine
//   computed once per entry, scale and rotation step.  The plain loop pays
//   the window search per pixel and the arithmetic per vote.
// - Votes per plane (vote-plane.cpp): an offset whose sum with any pixel
//   coordinate truncates to the coordinate plus its floor is "whole", and
//   its vote is integer arithmetic: a cell step from the pixel's own cell.
//   Pixels sharing a direction and a place within their cell share one list
//   of steps, built four at a time (SSE2), and neighbouring entries that land
//   in one cell are joined into one add (4.6 million votes, 2.3 million
//   adds).  Together about 11x the plain loop with the pages mapped.
// - Prefetch (vote-plane.cpp): the plane's cache lines asked for at once,
//   the next plane's while it runs; a fifth off the vote loop on a busy
//   machine, nothing on an idle one.
// - Replay (vote-replay.cpp): a watcher that needs only the votes above a
//   floor that never falls (ght-explore's candidate heap) gets the planes
//   voted as above, and only planes with a cell above the floor are taken
//   back vote by vote to find those votes: about 12x for the pistol.

#include <QtGlobal>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "ght-geometry.h"
#include "ght-rule.h"
#include "rtable.h"

// The most votes above the floor one rotation step hands on from the replay
// (24 bytes each).  A step with more has its votes taken back and cast again
// in order, which needs no memory; only a contrived scene gets there.  Tests
// lower it to reach that way.
extern std::size_t maxVoteEvents;

class VotePlan {
public:
    // Plans the votes of the edge pixels of g through table, with the
    // directions in grad, into cells (g.size of them); maxVotes follows the
    // largest count reached.
    VotePlan(const GHTGeometry& g, const float* grad, const RTable& table, quint16* cells,
             quint16* maxVotes);
    VotePlan(const VotePlan&) = delete;
    VotePlan& operator=(const VotePlan&) = delete;

    // Every vote of ghtrule::accumulate.  For a watcher that needs only the
    // votes whose count is above a floor that never falls:
    //     counted(X, Y, sidx, pidx, votes, before)
    // in vote order for every counted vote whose count exceeds floor() as it
    // was at the start of its rotation step (and maybe for others), where
    // before is the number of the pixel's counted votes ahead of it; after
    // the lookups of each edge pixel, pixelDone().  A floor of 65535 watches
    // nothing; one of 0 watches every vote.
    template <class Counted, class PixelDone, class Floor>
    void accumulate(Counted&& counted, PixelDone&& pixelDone, Floor&& floor);

private:
    struct Pixel {
        int x;
        int y;
        int direction;  // index into directions
    };
    struct Window {
        int first;  // entry number, in key order
        int count;
    };
    // Pixels grouped by direction and by their place within their cell
    // (phase), so that one list of cell steps serves every pixel of a group.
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
    // A counted vote found by the replay: pixel (into pixels), entry number,
    // scale step, point, the cell's count after it.
    struct Event {
        int pixel;
        int entry;
        int sidx;
        int x;
        int y;
        quint16 votes;
    };

    // The table window of every direction at rotation step pidx (rot as the
    // plain loop accumulates it), and the offsets of the window entries.
    void rotate(int pidx, float rot);
    // Every vote of plane (pidx, sidx) in any order, with the final cells and
    // maxVotes of the votes one by one.
    void votePlane(int pidx, int sidx);
    template <class Cell>
    void votePlaneInto(int pidx, int sidx, Cell* cells, const quint16* next,
                       const quint16* nextEnd);
    // Once the votes of rotation step pidx are in: those whose count exceeds
    // floor, in vote order, into events.  The planes whose cells stay at or
    // below floor are skipped; the others are taken back vote by vote.
    // False, with events empty, when there are more than maxVoteEvents.
    bool votesAbove(int pidx, quint16 floor);
    // Takes every vote of rotation step pidx out of the accumulator again
    // (the cells as they were before it, maxVotes left).
    void unvote(int pidx) const;

    // Whether the vote of entry k at scale step sidx from p counts, and then
    // its point and its cell, with the arithmetic of ghtrule::castVotes.
    bool countedVote(const Pixel& p, int k, int sidx, int pidx, int* X, int* Y, int* cell) const;
    // f(k, sidx, X, Y, cell) for each counted vote of p, in vote order.
    template <class F>
    void eachCounted(const Pixel& p, int pidx, F&& f) const;

    const GHTGeometry g;  // a copy: one load less per vote than through a reference
    quint16* const accu;
    quint16* const maxVotes;

    std::vector<Pixel> pixels;          // the edge pixels, row-major
    std::vector<float> directions;      // the distinct gradient values among them
    std::vector<float> keys;            // per entry
    std::vector<float> alphas;          // per entry
    std::vector<double> scaled;         // (double)(r * s) per scale step and entry
    std::vector<double> offsetX;        // scaled * cos(ang) per scale step and entry,
    std::vector<double> offsetY;        // and * sin(ang), for the current rotation step
                                        // (only for the entries of its windows)
    std::vector<Window> windows;        // per direction, current rotation step
    int lastCell = 0;                   // columnCell[w - 1] + rowCell[h - 1]
    std::vector<quint32> counts;        // lastCell + 1 votes of one plane, zero between
    std::vector<int> columnCell;        // X / accs for X in [0, w)
    std::vector<int> rowCell;           // (Y / accs) * aw for Y in [0, h)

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

    std::vector<Event> events;
    std::vector<quint16> replayed;      // one plane's cells during votesAbove
    std::vector<char> mayWrap;          // per scale step: a cell of the plane may have
                                        // passed 65535 on its last votePlane
};

inline bool VotePlan::countedVote(const Pixel& p, int k, int sidx, int pidx, int* X, int* Y,
                                  int* cell) const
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

template <class F>
inline void VotePlan::eachCounted(const Pixel& p, int pidx, F&& f) const
{
    const Window win = windows[p.direction];
    for (int k = win.first; k < win.first + win.count; ++k)
        for (int sidx = 0; sidx < g.sres; ++sidx) {
            int X, Y, i;
            if (countedVote(p, k, sidx, pidx, &X, &Y, &i))
                f(k, sidx, X, Y, i);
        }
}

template <class Counted, class PixelDone, class Floor>
void VotePlan::accumulate(Counted&& counted, PixelDone&& pixelDone, Floor&& floor)
{
    // Held in locals: the hooks write memory the compiler cannot tell apart
    // from the plan's, which would reload them for every pixel.
    const Pixel* const pixel = pixels.data();
    const std::size_t pixelCount = pixels.size();

    // The votes one after the other, as the plain loop casts them.
    auto orderedPass = [&](int pidx) {
        for (std::size_t at = 0; at < pixelCount; ++at) {
            int before = 0;
            eachCounted(pixel[at], pidx, [&](int, int sidx, int X, int Y, int i) {
                const quint16 v = ++accu[i];
                if (v > *maxVotes)
                    *maxVotes = v;
                counted(X, Y, sidx, pidx, v, before++);
            });
            pixelDone();
        }
    };

    // The votes the replay found, each with its place among its pixel's
    // counted votes.
    auto deliverEvents = [&](int pidx) {
        const Event* e = events.data();
        const Event* const end = e + events.size();
        for (std::size_t at = 0; at < pixelCount; ++at) {
            if (e != end && e->pixel == static_cast<int>(at)) {
                int before = 0;
                eachCounted(pixel[at], pidx, [&](int k, int sidx, int, int, int) {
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
    const bool planeWise =
        static_cast<unsigned long long>(pixelCount) * keys.size() < 0xffffffffull;
    const bool planesApart = lastCell < g.sstride;
    float rot = 0;
    for (int pidx = 0; pidx < g.pres; ++pidx) {
        rotate(pidx, rot);
        const quint16 low = floor();
        if (planeWise && (low == 65535 || (low > 0 && planesApart))) {
            for (int sidx = 0; sidx < g.sres; ++sidx)
                votePlane(pidx, sidx);
            if (low == 65535) {
                // No vote is watched; only the pixel hook is owed its calls.
                if (!std::is_same<std::decay_t<PixelDone>, NoAction>::value)
                    for (std::size_t at = 0; at < pixelCount; ++at)
                        pixelDone();
            } else if (votesAbove(pidx, low)) {
                deliverEvents(pidx);
            } else {
                // The same counts again, one vote after the other.
                unvote(pidx);
                orderedPass(pidx);
            }
        } else {
            orderedPass(pidx);
        }
        rot = rot + g.astep;
    }
}

#endif
