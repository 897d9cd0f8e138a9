// ght-explore's candidate-keeping engine: the heap of counted votes, its cut
// after every edge pixel, the scale step below smax, the repeated direction
// fold, ownership of the edge raster and the accumulator file.

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "explorer.h"
#include "ghough.h"
#include "imgtransform.h"
#include "rtable.h"

namespace {

Raster* blankEdges(int w, int h)
{
    Raster* r = new Raster(MONO, w, h);
    memset(r->planes[0], NON_EDGE, static_cast<size_t>(w) * h);
    return r;
}

// An edge raster with the given edge pixels, all with the gradient (1, 0),
// so their quantised direction is 0.
struct Edges {
    int w, h;
    Raster* raster;  // handed to the engine, which frees it
    std::vector<short> dx, dy;
    Edges(int w, int h, std::vector<QPoint> pixels)
        : w(w), h(h), raster(blankEdges(w, h)), dx(size_t(w) * h, 0), dy(size_t(w) * h, 0)
    {
        for (QPoint p : pixels) {
            raster->rowTables[0][p.y()][p.x()] = EDGE;
            dx[size_t(p.y()) * w + p.x()] = 1;
        }
    }
};

RTable tableOf(std::initializer_list<std::pair<float, RTableEntry>> entries)
{
    RTable t;
    for (const auto& e : entries)
        t.entries.insert(e);
    return t;
}

bool sameCandidate(const GHCandidate& a, const GHCandidate& b)
{
    return a.x == b.x && a.y == b.y && a.sidx == b.sidx && a.pidx == b.pidx && a.votes == b.votes;
}

void expectSameCandidates(const std::vector<GHCandidate>& got, const std::vector<GHCandidate>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(sameCandidate(got[i], want[i]))
            << "at " << i << ": got (" << got[i].x << "," << got[i].y << ") s" << got[i].sidx
            << " p" << got[i].pidx << " v" << got[i].votes << ", want (" << want[i].x << ","
            << want[i].y << ") s" << want[i].sidx << " p" << want[i].pidx << " v" << want[i].votes;
}

void expectMaxHeap(const std::vector<GHCandidate>& c)
{
    for (size_t k = 1; k < c.size(); ++k)
        EXPECT_GE(c[(k - 1) / 2].votes, c[k].votes) << "element " << k;
}

// A raster that reports its own destruction.
struct TrackedRaster : Raster {
    bool* gone;
    TrackedRaster(int w, int h, bool* gone) : Raster(MONO, w, h), gone(gone)
    {
        memset(planes[0], NON_EDGE, size_t(w) * h);
    }
    ~TrackedRaster() override { *gone = true; }
};

}  // namespace

// ------------------------------------------------------------- the heap

TEST(CandidateHeap, pushesSiftUpPastFewerVotesOnlyAndStopBelowEqualOnes)
{
    // sres 1 and r 0: each vote() counts exactly the cell of (x, y).
    Edges e(64, 64, {});
    GHough g(e.raster, e.dx.data(), e.dy.data(), 1, 1, 4, 1.0f, 2.0f, accumulatorFilePath());
    const QPoint P(10, 10), Q(20, 20), R(30, 30);
    auto at = [&](QPoint p) { g.vote(0, p.x(), p.y(), 0, 0); };
    at(P);
    at(Q);
    at(R);
    // Equal counts: nothing moves.
    expectSameCandidates(g.candidates, {{10, 10, 0, 0, 1}, {20, 20, 0, 0, 1}, {30, 30, 0, 0, 1}});
    at(Q);  // climbs past Q1 and P1 to the top
    expectSameCandidates(g.candidates,
                         {{20, 20, 0, 0, 2}, {10, 10, 0, 0, 1}, {30, 30, 0, 0, 1}, {20, 20, 0, 0, 1}});
    at(R);  // passes P1 but stops below Q2
    expectSameCandidates(g.candidates, {{20, 20, 0, 0, 2},
                                        {30, 30, 0, 0, 2},
                                        {30, 30, 0, 0, 1},
                                        {20, 20, 0, 0, 1},
                                        {10, 10, 0, 0, 1}});
    EXPECT_EQ(g.maxVotes, 2);
}

TEST(CandidateHeap, arrayOrderIsThatOfTheStandardHeapPush)
{
    Edges e(64, 64, {});
    GHough g(e.raster, e.dx.data(), e.dy.data(), 1, 1, 1, 1.0f, 2.0f, accumulatorFilePath());
    std::mt19937 random(7);
    std::vector<GHCandidate> reference;
    for (int i = 0; i < 400; ++i) {
        const int x = int(random() % 6);
        const int y = int(random() % 3);
        g.vote(0, x, y, 0, 0);
        // The reference: the cell's new count through std::push_heap.
        reference.push_back(GHCandidate{x, y, 0, 0, g.accu[y * g.aw + x]});
        std::push_heap(reference.begin(), reference.end());
    }
    expectSameCandidates(g.candidates, reference);
    expectMaxHeap(g.candidates);
}

TEST(CandidateHeap, aPixelPushingThirtyLeavesEightWithTheHighestFirst)
{
    // One edge pixel, one rotation step, three entries, ten scales: 30 votes.
    const RTable table = tableOf({{0.0f, {10, 0}}, {0.0f, {10, float(M_PI / 2)}}, {0.0f, {20, float(M_PI)}}});
    auto run = [&](unsigned n, std::vector<QPoint> pixels) {
        Edges e(64, 64, pixels);
        auto g = std::make_unique<GHough>(e.raster, e.dx.data(), e.dy.data(), 1, 10, 4, 0.5f, 1.5f,
                                          accumulatorFilePath());
        g->accumulate(table, n);
        return g;
    };
    std::vector<GHCandidate> all = run(1000, {{32, 32}})->candidates;
    ASSERT_EQ(all.size(), 30u);
    auto kept = run(8, {{32, 32}});
    ASSERT_EQ(kept->candidates.size(), 8u);
    // The cut keeps the first eight of the heap array, not the eight highest.
    expectSameCandidates(kept->candidates, std::vector<GHCandidate>(all.begin(), all.begin() + 8));
    EXPECT_EQ(kept->candidates[0].votes, kept->maxVotes);

    // Pushes between cuts are not limited: vote() adds all 30 to the 8.
    for (const auto& entry : table.entries)
        kept->vote(0, 40, 40, entry.second.r, entry.second.alpha);
    EXPECT_EQ(kept->candidates.size(), 38u);
    expectMaxHeap(kept->candidates);

    // Several pixels: after each one the array is cut back to its first n.
    const std::vector<QPoint> pixels = {{32, 32}, {33, 32}, {32, 33}, {40, 20}, {33, 33}};
    for (unsigned n : {0u, 1u, 8u}) {
        auto g = run(n, pixels);
        // The reference: every counted vote through std::push_heap, cut per pixel.
        Edges e(64, 64, pixels);
        GHTState s;
        s.setGeometry(e.raster, 1, 10, 4, 0.5f, 1.5f, ScaleSteps::BelowMax);
        s.quantizeGradients(e.dx.data(), e.dy.data());
        std::vector<quint16> cells(size_t(s.size), 0);
        s.accu = cells.data();
        std::vector<GHCandidate> reference;
        s.accumulateVotes(
            table,
            [&](int X, int Y, int sidx, int pidx, quint16 votes) {
                reference.push_back({X, Y, sidx, pidx, votes});
                std::push_heap(reference.begin(), reference.end());
            },
            [&] {
                if (reference.size() > n)
                    reference.resize(n);
            });
        s.accu = nullptr;
        s.freeGradients();
        delete e.raster;
        SCOPED_TRACE(n);
        expectSameCandidates(g->candidates, reference);
        if (n > 0) {
            EXPECT_EQ(g->candidates[0].votes, g->maxVotes);
            EXPECT_GT(g->maxVotes, 1) << "the pixels share cells";
        }
    }
}

TEST(CandidateHeap, twoCountsOfOneCellMayBothStay)
{
    // Six entries pointing at the pixel itself: its cell counts 1 to 6.
    RTable table;
    for (int k = 0; k < 6; ++k)
        table.entries.insert({0.0f, RTableEntry{0, 0}});
    Edges e(16, 16, {{5, 7}});
    GHough g(e.raster, e.dx.data(), e.dy.data(), 1, 1, 4, 1.0f, 2.0f, accumulatorFilePath());
    g.accumulate(table, 8);
    ASSERT_EQ(g.candidates.size(), 6u);
    std::vector<int> counts;
    for (const GHCandidate& c : g.candidates) {
        EXPECT_EQ(c.x, 5);
        EXPECT_EQ(c.y, 7);
        EXPECT_EQ(c.sidx, 0);
        EXPECT_EQ(c.pidx, 0);
        counts.push_back(c.votes);
    }
    EXPECT_EQ(g.candidates[0].votes, 6);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// ------------------------------------------------------ steps and folds

TEST(ExplorerEngine, scaleStepsRunFromSminBelowSmax)
{
    struct Case {
        int sres;
        float smin, smax;
        float sstep;
        float lastScale;
    } const cases[] = {
        {10, 0.5f, 1.5f, 0.1f, 1.4f},
        {1, 0.5f, 1.5f, 1.0f, 0.5f},
        {4, 1.0f, 2.0f, 0.25f, 1.75f},
        {2, 1.0f, 1.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sres);
        // One vote per scale step, 100 pixels to the right of (0, 0).
        Edges e(256, 8, {});
        GHough g(e.raster, e.dx.data(), e.dy.data(), 1, c.sres, 1, c.smin, c.smax, accumulatorFilePath());
        EXPECT_EQ(g.sstep, (c.smax - c.smin) / c.sres);
        EXPECT_FLOAT_EQ(g.sstep, c.sstep);
        g.vote(0, 0, 0, 100, 0);
        ASSERT_EQ(int(g.candidates.size()), c.sres);
        int lastX = -1;
        int lastSidx = -1;
        for (const GHCandidate& k : g.candidates)
            if (k.sidx > lastSidx) {
                lastSidx = k.sidx;
                lastX = k.x;
            }
        EXPECT_EQ(lastSidx, c.sres - 1);
        EXPECT_NEAR(lastX, 100 * c.lastScale, 1.0);
        EXPECT_NEAR(lastSidx * g.sstep + g.smin, c.lastScale, 1e-5);
    }
}

TEST(ExplorerEngine, aDifferenceBelowMinusPiStillFindsEntries)
{
    // Direction 0 at every rotation step of four: the differences 0, -pi/2,
    // -pi and -3pi/2.  The key pi/2 is met at -pi/2 + pi and at -3pi/2 + 2pi.
    const RTable table = tableOf({{float(M_PI / 2), {0, 0}}});
    Edges e(16, 16, {{8, 8}});
    GHough g(e.raster, e.dx.data(), e.dy.data(), 4, 1, 1, 1.0f, 2.0f, accumulatorFilePath());
    g.accumulate(table, 8);
    std::vector<int> perPlane;
    for (int p = 0; p < 4; ++p)
        perPlane.push_back(g.accu[p * g.plane + 8 * g.aw + 8]);
    EXPECT_EQ(perPlane, (std::vector<int>{0, 1, 0, 1}));
    ASSERT_EQ(g.candidates.size(), 2u);
    std::vector<int> rotations = {g.candidates[0].pidx, g.candidates[1].pidx};
    std::sort(rotations.begin(), rotations.end());
    EXPECT_EQ(rotations, (std::vector<int>{1, 3}));
}

// ---------------------------------------------------- ownership and file

TEST(ExplorerEngine, ownsTheEdgeRasterAndLeavesTheFileSized)
{
    bool gone = false;
    auto* raster = new TrackedRaster(40, 24, &gone);
    std::vector<short> zero(40 * 24, 0);
    auto* g = new GHough(raster, zero.data(), zero.data(), 16, 10, 4, 0.5f, 1.5f, accumulatorFilePath());
    EXPECT_TRUE(g->candidates.empty());
    EXPECT_EQ(g->edges, raster);
    EXPECT_EQ(g->size, 10 * 6 * 16 * 10);
    EXPECT_EQ(QFileInfo(QString::fromLatin1(accumulatorFilePath())).size(), 2 * g->size);
    g->vote(0, 4, 4, 0, 0);
    delete g;
    EXPECT_TRUE(gone);
    EXPECT_EQ(QFileInfo(QString::fromLatin1(accumulatorFilePath())).size(), 2 * 10 * 6 * 16 * 10);
}

TEST(ExplorerEngineDeath, noScaleStepsStopsAtTheSeek)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Edges e(16, 16, {});
            GHough g(e.raster, e.dx.data(), e.dy.data(), 16, 0, 4, 0.5f, 1.5f, accumulatorFilePath());
        },
        ::testing::ExitedWithCode(1), "lseek");
}
