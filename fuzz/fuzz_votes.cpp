// The fast vote path against the plain rule (ght-rule.h) on an edge raster,
// gradients, an R-table and parameters made from the input: every cell,
// maxVotes, the pixel hook's calls, and the votes above a floor that rises
// from one rotation step to the next, in the order cast.  Small rasters,
// dense edges, few directions and entries of r 0 let counts reach 65535 and
// wrap, at cells of every kind: the raster's corner, its border, the seam
// where a row's spill columns meet the next row's first cell.
//
// Works on cells of its own: no accumulator file.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fuzz_support.h"
#include "ghtengine.h"
#include "imgtransform.h"
#include "refcnt.h"
#include "rtable.h"
#include "vote-plan.h"

namespace {

// Votes the plain rule casts per input, at most: keeps an input within
// milliseconds.
const long long maxCast = 3000000;

struct Vote {
    int X, Y, sidx, pidx;
    quint16 votes;
    int before;
    bool operator==(const Vote& o) const
    {
        return X == o.X && Y == o.Y && sidx == o.sidx && pidx == o.pidx && votes == o.votes &&
               before == o.before;
    }
};

struct Run {
    std::vector<quint16> cells;
    quint16 maxVotes = 0;
    std::vector<Vote> above;
    long long pixelsDone = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);

    // Within what the dialogs accept, kept small.
    const int accs = 1 + in.next() % 16;
    const int w = accs + in.next() % 40;
    const int h = accs + in.next() % 40;
    const int pres = 1 + in.next() % 6;
    const int sres = 1 + in.next() % 3;
    const float smin = 0.25f * static_cast<float>(1 + in.next() % 8);
    const float smax = smin + 0.25f * static_cast<float>(in.next() % 5);
    const ScaleSteps rule = in.next() & 1 ? ScaleSteps::ThroughMax : ScaleSteps::BelowMax;
    std::minstd_rand rng(in.next32());

    // Edges: every pixel, or a share of them.
    const int density = in.next();
    Raster edges(MONO, w, h);
    for (int i = 0; i < w * h; ++i)
        edges.planes[0][i] =
            density >= 200 || static_cast<int>(rng() % 200) < density ? EDGE : NON_EDGE;

    // Gradients: one of a few directions per pixel, or any.
    const int kinds = in.next() % 6;
    std::vector<short> choices;
    for (int k = 0; k < 2 * std::max(kinds, 1); ++k)
        choices.push_back(kinds == 0 ? 0 : static_cast<short>(static_cast<int>(rng() % 4001) - 2000));
    std::vector<short> dx(static_cast<size_t>(w) * h), dy(dx.size());
    for (size_t i = 0; i < dx.size(); ++i) {
        if (kinds == 5) {
            dx[i] = static_cast<short>(static_cast<int>(rng() % 65536) - 32768);
            dy[i] = static_cast<short>(static_cast<int>(rng() % 65536) - 32768);
        } else {
            const size_t k = 2 * (rng() % (choices.size() / 2));
            dx[i] = choices[k];
            dy[i] = choices[k + 1];
        }
    }

    GHTState g;
    g.setGeometry(&edges, pres, sres, accs, smin, smax, rule);
    if (g.size <= 0)
        return 0;
    g.quantizeGradients(dx.data(), dy.data());

    // Entries: keys on the quantisation's steps or the direction of some
    // pixel; r 0 (each vote on its pixel) in a share of them.
    const int entries = in.next() * 2;
    const int zeroShare = in.next() % 101;
    const float rMax = static_cast<float>(1 + in.next() % 64);
    RTable table;
    const float step = static_cast<float>(M_PI / pres);
    for (int k = 0; k < entries; ++k) {
        const unsigned pick = rng() % 4;
        const float key = pick == 0   ? g.grad[rng() % dx.size()]
                          : pick == 1 ? 0.0f
                                      : static_cast<float>(rng() % static_cast<unsigned>(pres + 1)) * step;
        const float r = static_cast<int>(rng() % 100) < zeroShare
                            ? 0.0f
                            : rMax * static_cast<float>(rng() % 10001) / 10000.0f;
        const float alpha = static_cast<float>(static_cast<double>(rng() % 62832) / 10000.0 - M_PI);
        table.entries.insert({key, RTableEntry{r, alpha}});
    }
    long long edgeCount = 0;
    for (int i = 0; i < w * h; ++i)
        edgeCount += edges.planes[0][i] == EDGE;
    if (edgeCount * static_cast<long long>(table.entries.size()) * pres * sres > maxCast)
        return 0;

    // The floor of each rotation step, never falling.
    std::vector<quint16> floors(static_cast<size_t>(pres));
    const uint8_t floorKind = in.next();
    quint32 floor = floorKind % 4 == 0 ? 0u
                    : floorKind % 4 == 1 ? 65535u
                    : floorKind % 4 == 2 ? 30000u + 200u * in.next()
                                         : in.next();
    for (quint16& f : floors) {
        f = static_cast<quint16>(std::min<quint32>(floor, 65535u));
        floor += in.next() % 4 == 0 ? in.next() * 64u : 0u;
    }
    // Sometimes few events, so that a rotation step is voted again in order.
    const std::size_t savedEvents = maxVoteEvents;
    if (in.next() % 4 == 0)
        maxVoteEvents = in.next();
    const int rounds = 1 + in.next() % 2;

    Run fast, plain;
    fast.cells.assign(static_cast<size_t>(g.size), 0);
    plain.cells.assign(static_cast<size_t>(g.size), 0);
    for (int round = 0; round < rounds; ++round) {
        g.accu = fast.cells.data();
        g.maxVotes = fast.maxVotes;
        int step = 0;
        g.accumulateVotesAbove(
            table,
            [&](int X, int Y, int sidx, int pidx, quint16 votes, int before) {
                if (votes > floors[static_cast<size_t>(pidx)])
                    fast.above.push_back(Vote{X, Y, sidx, pidx, votes, before});
            },
            [&] { ++fast.pixelsDone; },
            [&] { return floors[static_cast<size_t>(std::min(step++, pres - 1))]; });
        fast.maxVotes = g.maxVotes;

        int before = 0;
        ghtrule::accumulate(
            g, g.grad, table, plain.cells.data(), plain.maxVotes,
            [&](int X, int Y, int sidx, int pidx, quint16 votes) {
                if (votes > floors[static_cast<size_t>(pidx)])
                    plain.above.push_back(Vote{X, Y, sidx, pidx, votes, before});
                ++before;
            },
            [&] {
                ++plain.pixelsDone;
                before = 0;
            });
    }
    maxVoteEvents = savedEvents;
    g.accu = nullptr;

    if (fast.cells != plain.cells)
        fuzz::broken("the fast votes leave other cells than the plain rule");
    if (fast.maxVotes != plain.maxVotes)
        fuzz::broken("the fast votes reach another maxVotes than the plain rule");
    if (fast.pixelsDone != plain.pixelsDone)
        fuzz::broken("the pixel hook runs another number of times");
    if (!(fast.above == plain.above))
        fuzz::broken("other votes above the floor, or in another order");
    return 0;
}
