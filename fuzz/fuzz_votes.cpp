// The fast vote path against the plain rule (ght-rule.h): both start from
// the same cells and the same maxVotes, and must leave the same cells and
// maxVotes, hand on the same votes above the floor (point, steps, count,
// place among the pixel's votes) in the same order, and call the pixel hook
// at the same places among them.  Votes the fast path hands on below the
// floor must be real ones, in order.
//
// The cells start near 65535, so that a wrap takes a few votes, not 65536:
// most often just short of it by the votes the busiest cell of a plane gets
// (counted by a pass of the plain rule), so that the busiest cell wraps
// while maxVotes leaves the least room a correct bound allows.
//
// Each byte is one parameter (below), a byte of 0 the densest, simplest
// choice; past the input's end every byte reads 0.  Works on cells of its
// own: no accumulator file.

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

// Upper bound of the votes of one input, times the passes: keeps an input
// well within a millisecond.
const long long maxCast = 10000;
// Cells, at most: each form keeps a copy, and every one is compared.
const int maxCells = 30000;
// Pixels, at most: a raster of 64 x 64, one cell at the largest side.
const int maxPixels = 4096;

// A vote handed on, or (pidx -1) a call of the pixel hook.
struct Record {
    int X, Y, sidx, pidx;
    int votes;
    int before;
    bool operator==(const Record& o) const
    {
        return X == o.X && Y == o.Y && sidx == o.sidx && pidx == o.pidx && votes == o.votes &&
               before == o.before;
    }
};
const Record pixelMark{0, 0, 0, -1, 0, 0};

struct Run {
    std::vector<quint16> cells;
    quint16 maxVotes = 0;
    std::vector<Record> log;
};

// Rotation and scale steps: mostly few, now and then up to the dialogs'
// limits (720 and 100).
int rotationSteps(uint8_t b)
{
    static const int many[16] = {16, 24, 36, 45, 60, 72, 90, 120, 180, 240, 360, 480, 540, 600, 719, 720};
    return b < 240 ? 1 + b % 12 : many[b - 240];
}
int scaleSteps(uint8_t b)
{
    static const int many[16] = {8, 10, 12, 16, 20, 25, 32, 40, 50, 60, 64, 75, 80, 90, 99, 100};
    return b < 240 ? 1 + b % 6 : many[b - 240];
}

// A scale above 0 (eighths, tiny, large) and a spread to smax.
float smallestScale(uint8_t b)
{
    if (b < 128)
        return 0.125f * static_cast<float>(1 + b % 32);
    if (b < 192)
        return std::ldexp(1.0f, -(b - 127));
    return 4.0f + 0.5f * static_cast<float>(b - 191);
}
float scaleSpread(uint8_t b)
{
    if (b < 128)
        return 0.125f * static_cast<float>(b % 32);
    if (b < 192)
        return std::ldexp(1.0f, -(b - 127));
    return 4.0f * static_cast<float>(b - 191);
}

// r: 0, eighths, halves, whole numbers, or tiny.
float distance(uint8_t b)
{
    const int v = b % 64;
    switch (b >> 6) {
    case 0:
        return 0.125f * static_cast<float>(v);
    case 1:
        return 0.5f * static_cast<float>(v);
    case 2:
        return static_cast<float>(v);
    default:
        return std::ldexp(static_cast<float>(v + 1), -40);
    }
}

// alpha: a 64th of a turn, a quarter turn a few 1e-8 off, or tiny.
float angle(uint8_t b, std::minstd_rand& rng)
{
    const int v = b % 64;
    switch (b >> 6) {
    case 0:
        return static_cast<float>(v * (2 * M_PI / 64) - M_PI);
    case 1: {
        static const float quarter[4] = {0.0f, static_cast<float>(M_PI / 2),
                                         static_cast<float>(M_PI), static_cast<float>(-M_PI / 2)};
        return quarter[v & 3] + 1.5e-8f * static_cast<float>((v >> 2) - 8);
    }
    case 2:
        return 1e-8f * static_cast<float>(v - 32);
    default:
        return static_cast<float>(static_cast<double>(rng() % 62832) / 10000.0 - M_PI);
    }
}

// An edge of its own for each value of v in [0, 40]: libFuzzer then keeps
// inputs that raise a measure no branch of the code under test tells apart.
volatile int reached;
template <int N>
void reach(int v)
{
    if constexpr (N > 0) {
        if (v >= N) {
            reached = N;
            return;
        }
        reach<N - 1>(v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);

    // The geometry: every value the dialogs accept for accs, pres and sres;
    // rasters up to 63 pixels past one cell, 4096 pixels in all.
    const int accs = 1 + in.next() % 64;
    const int w = accs + in.next() % 64;
    const int h = accs + in.next() % 64;
    const int pres = rotationSteps(in.next());
    const int sres = scaleSteps(in.next());
    const float smin = smallestScale(in.next());
    const float smax = smin + scaleSpread(in.next());
    const ScaleSteps rule = in.next() & 1 ? ScaleSteps::BelowMax : ScaleSteps::ThroughMax;
    // Half of each range below is the densest choice: every pixel an edge,
    // one direction, few entries, the busiest cell wrapping by a few votes.
    // That is where the fast path's bounds are tight.
    const uint8_t sparse = in.next();     // below 128 every pixel an edge; else 1 in 128 to all
    const uint8_t gradients = in.next();  // below 64 one direction, below 128 2 to 8,
                                          // below 192 any, else none (all 0)
    std::minstd_rand rng(1 + in.next());
    const uint8_t entryBy = in.next();
    const int entryCount = entryBy < 128 ? 1 + entryBy % 3 : 1 + entryBy % 24;
    const int copies = 1 + in.next() % 8;  // each entry this many times
    const uint8_t startByte = in.next();  // kind 0 below 128, else 1 + b % 4
    const uint8_t startBy = in.next();
    const uint8_t spread = in.next();
    const uint8_t extra = in.next();
    const uint8_t floorByte = in.next();  // kind 0 below 128, else 1 + b % 5
    const uint8_t floorBy = in.next();
    const uint8_t rise = in.next();
    const uint8_t events = in.next();
    const int rounds = 1 + in.next() % 2;
    const int startKind = startByte < 128 ? 0 : 1 + startByte % 4;
    const int floorKind = floorByte < 128 ? 0 : 1 + floorByte % 5;
    if (w * h > maxPixels)
        return 0;

    Raster edges(MONO, w, h);
    for (int i = 0; i < w * h; ++i)
        edges.planes[0][i] = sparse < 128 || static_cast<int>(rng() % 128) >= sparse - 128 ? EDGE : NON_EDGE;
    std::vector<short> dx(static_cast<size_t>(w) * h), dy(dx.size());
    std::vector<short> palette;
    for (int k = 0; k < 2 * (gradients < 64 ? 1 : 2 + gradients % 7); ++k)
        palette.push_back(static_cast<short>(static_cast<int>(rng() % 4001) - 2000));
    for (size_t i = 0; i < dx.size(); ++i) {
        if (gradients >= 192) {
            dx[i] = dy[i] = 0;
        } else if (gradients >= 128) {
            dx[i] = static_cast<short>(static_cast<int>(rng() % 65536) - 32768);
            dy[i] = static_cast<short>(static_cast<int>(rng() % 65536) - 32768);
        } else {
            const size_t k = 2 * (rng() % (palette.size() / 2));
            dx[i] = palette[k];
            dy[i] = palette[k + 1];
        }
    }

    GHTState g;
    g.setGeometry(&edges, pres, sres, accs, smin, smax, rule);
    if (g.size <= 0 || g.size > maxCells)
        return 0;
    g.quantizeGradients(dx.data(), dy.data());

    // The distinct directions of the edge pixels, which the keys are made
    // from.
    std::vector<float> directions;
    long long edgeCount = 0;
    for (int i = 0; i < w * h; ++i)
        if (edges.planes[0][i] == EDGE) {
            ++edgeCount;
            directions.push_back(g.grad[i]);
        }
    std::sort(directions.begin(), directions.end());
    directions.erase(std::unique(directions.begin(), directions.end()), directions.end());
    if (directions.empty())
        directions.push_back(0.0f);

    // Entries, three bytes each.  The key: a direction (b & 7), the rotation
    // step whose window it is put in (first, second, last, middle), and
    // where in or at the window (b >> 5): its middle, its ends, just past
    // them, inside, or the keys 0 and pi.
    RTable table;
    for (int e = 0; e < entryCount; ++e) {
        const uint8_t kb = in.next();
        const float d = directions[(kb & 7) % directions.size()];
        const int stepsIn[4] = {0, 1, pres - 1, pres / 2};
        const int turns = stepsIn[(kb >> 3) & 3] % pres;
        float rot = 0;
        for (int k = 0; k < turns; ++k)
            rot = rot + g.astep;
        const ghtrule::KeyWindow win = ghtrule::keyWindow(d, rot, g.astep);
        const float middle = ghtrule::keyWindow(d, rot, 0.0f).lo;
        float key = 0;
        switch (kb >> 5) {
        case 0: key = middle; break;
        case 1: key = win.lo; break;
        case 2: key = win.hi; break;
        case 3: key = std::nextafter(win.lo, -INFINITY); break;
        case 4: key = std::nextafter(win.hi, INFINITY); break;
        case 5: key = middle + g.astep / 16; break;
        case 6: key = 0.0f; break;
        default: key = static_cast<float>(M_PI); break;
        }
        const float r = distance(in.next());
        const float alpha = angle(in.next(), rng);
        for (int c = 0; c < copies; ++c)
            table.entries.insert({key, RTableEntry{r, alpha}});
    }

    // The votes the plain rule casts (an upper bound: some fall outside).
    std::vector<long long> perDirection(directions.size(), 0);
    for (int i = 0; i < w * h; ++i)
        if (edges.planes[0][i] == EDGE)
            ++perDirection[static_cast<size_t>(
                std::lower_bound(directions.begin(), directions.end(), g.grad[i]) - directions.begin())];
    long long cast = 0;
    float turned = 0;
    for (int pidx = 0; pidx < pres; ++pidx) {
        for (size_t k = 0; k < directions.size(); ++k) {
            const ghtrule::KeyWindow win = ghtrule::keyWindow(directions[k], turned, g.astep);
            const auto first = table.entries.lower_bound(win.lo);
            const auto last = table.entries.upper_bound(win.hi);
            if (first != table.entries.end() && !(win.hi < first->first))
                cast += perDirection[k] * static_cast<long long>(std::distance(first, last)) * sres;
        }
        turned = turned + g.astep;
    }
    const int passes = startKind <= 1 ? 3 : 2;
    if ((cast + edgeCount * pres) * passes * rounds > maxCast)
        return 0;

    const int aw = g.aw;
    const int lastCell = (w - 1) / accs + ((h - 1) / accs) * aw;

    // The most votes one cell gets from one plane: of every plane, and of
    // the first voted.
    unsigned busiest = 0, busiestFirst = 0;
    if (startKind <= 1) {
        std::vector<quint16> scratch(static_cast<size_t>(g.size), 0);
        std::vector<unsigned> perPlane(static_cast<size_t>(sres) * (lastCell + 1), 0);
        std::vector<size_t> touched;
        quint16 ignored = 0;
        int at = 0;
        auto flush = [&] {
            for (size_t i : touched) {
                busiest = std::max(busiest, perPlane[i]);
                if (at == 0 && i <= static_cast<size_t>(lastCell))
                    busiestFirst = std::max(busiestFirst, perPlane[i]);
                perPlane[i] = 0;
            }
            touched.clear();
        };
        ghtrule::accumulate(
            g, g.grad, table, scratch.data(), ignored,
            [&](int X, int Y, int sidx, int pidx, quint16) {
                if (pidx != at) {
                    flush();
                    at = pidx;
                }
                const size_t i = static_cast<size_t>(sidx) * (lastCell + 1) + X / accs + (Y / accs) * aw;
                if (perPlane[i]++ == 0)
                    touched.push_back(i);
            },
            NoAction{});
        flush();
        // How many cells' worth of pixels the busiest cell collects, in
        // eighths: the more, the closer the votes come to the bounds the
        // fast path rests on.
        reach<40>(static_cast<int>(busiest * 8 / (static_cast<unsigned>(accs) * accs)));
    }

    // The start, both forms alike: every cell at level, or (spread from
    // 128) below it by up to 1 to 128; maxVotes at the largest cell, or
    // (extra from 224) 1 to 32 above it.  Kinds: 0 and 1 level 65535 less
    // the votes of the busiest cell (of every plane, of the first) plus d,
    // 1 + b % 4 below 128, else b - 128: the busiest cell wraps by d votes;
    // 2 level 65535 - 16 b; 3 level 256 b; 4 every cell 0.
    const int d = startBy < 128 ? 1 + startBy % 4 : startBy - 128;
    int level = 0;
    switch (startKind) {
    case 0: level = 65535 - static_cast<int>(busiest) + d; break;
    case 1: level = 65535 - static_cast<int>(busiestFirst) + d; break;
    case 2: level = 65535 - 16 * startBy; break;
    case 3: level = 256 * startBy; break;
    default: level = 0; break;
    }
    level = std::max(0, std::min(65535, level));
    std::vector<quint16> start(static_cast<size_t>(g.size));
    for (quint16& c : start)
        c = static_cast<quint16>(spread < 128 ? level : std::max(0, level - static_cast<int>(rng() % (spread - 126u))));
    quint16 startMax = start.empty() ? 0 : *std::max_element(start.begin(), start.end());
    startMax = static_cast<quint16>(std::min(65535, startMax + (extra < 224 ? 0 : extra - 223)));

    // The floor of each rotation step, never falling.  Kinds: 0 near the
    // start (startMax - b), 1 none watched, 2 none and no hooks at all,
    // 3 every vote watched, 4 low (b), 5 anywhere (256 b).
    int floor0 = 0;
    switch (floorKind) {
    case 0: floor0 = startMax - floorBy; break;
    case 1: case 2: floor0 = 65535; break;
    case 3: floor0 = 0; break;
    case 4: floor0 = floorBy; break;
    default: floor0 = 256 * floorBy; break;
    }
    const bool unwatched = floorKind == 2;
    std::vector<quint16> floors(static_cast<size_t>(pres));
    long long floor = std::max(0, std::min(65535, floor0));
    for (quint16& f : floors) {
        f = static_cast<quint16>(std::min<long long>(floor, 65535));
        floor += rise < 128 ? rise : 512LL * (rise - 127);
    }

    // Sometimes few events, so that a rotation step is voted again in order.
    const std::size_t savedEvents = maxVoteEvents;
    if (events != 0)
        maxVoteEvents = events - 1u;

    // Kept from input to input: fresh pages cost more than the votes.
    static Run fast, plain;
    fast.log.clear();
    plain.log.clear();
    fast.cells = plain.cells = start;
    fast.maxVotes = plain.maxVotes = startMax;
    for (int round = 0; round < rounds; ++round) {
        g.accu = fast.cells.data();
        g.maxVotes = fast.maxVotes;
        if (unwatched) {
            g.accumulateVotes(table, NoAction{}, NoAction{});
        } else {
            int step = 0;
            g.accumulateVotesAbove(
                table,
                [&](int X, int Y, int sidx, int pidx, quint16 votes, int before) {
                    fast.log.push_back(Record{X, Y, sidx, pidx, votes, before});
                },
                [&] { fast.log.push_back(pixelMark); },
                [&] {
                    if (step >= pres)
                        fuzz::broken("the floor asked for more often than there are rotation steps");
                    return floors[static_cast<size_t>(step++)];
                });
            if (step != pres)
                fuzz::broken("the floor not asked for once per rotation step");
        }
        fast.maxVotes = g.maxVotes;
        g.accu = nullptr;

        int before = 0;
        ghtrule::accumulate(
            g, g.grad, table, plain.cells.data(), plain.maxVotes,
            [&](int X, int Y, int sidx, int pidx, quint16 votes) {
                if (!unwatched)
                    plain.log.push_back(Record{X, Y, sidx, pidx, votes, before});
                ++before;
            },
            [&] {
                if (!unwatched)
                    plain.log.push_back(pixelMark);
                before = 0;
            });

        if (fast.cells != plain.cells)
            fuzz::broken("the fast votes leave other cells than the plain rule");
        if (fast.maxVotes != plain.maxVotes)
            fuzz::broken("the fast votes reach another maxVotes than the plain rule");

        // Pixel by pixel: the fast votes a part of the plain ones, in order,
        // with every plain vote above the floor among them.
        size_t f = 0, p = 0;
        while (p < plain.log.size()) {
            size_t pEnd = p;
            while (plain.log[pEnd].pidx != -1)
                ++pEnd;
            int lastBefore = -1;
            for (; f < fast.log.size() && fast.log[f].pidx != -1; ++f) {
                const Record& v = fast.log[f];
                if (v.before <= lastBefore || v.before >= static_cast<int>(pEnd - p))
                    fuzz::broken("a fast vote out of order, or one the plain rule does not cast");
                if (!(v == plain.log[p + static_cast<size_t>(v.before)]))
                    fuzz::broken("a fast vote other than the plain rule's");
                for (int k = lastBefore + 1; k < v.before; ++k)
                    if (plain.log[p + k].votes > floors[static_cast<size_t>(plain.log[p + k].pidx)])
                        fuzz::broken("a vote above the floor missing");
                lastBefore = v.before;
            }
            for (size_t k = p + lastBefore + 1; k < pEnd; ++k)
                if (plain.log[k].votes > floors[static_cast<size_t>(plain.log[k].pidx)])
                    fuzz::broken("a vote above the floor missing");
            if (f == fast.log.size())
                fuzz::broken("the pixel hook runs fewer times");
            ++f;  // the pixel marks meet
            p = pEnd + 1;
        }
        if (f != fast.log.size())
            fuzz::broken("the pixel hook runs more times, or votes after the last call");
        fast.log.clear();
        plain.log.clear();
    }
    maxVoteEvents = savedEvents;
    return 0;
}
