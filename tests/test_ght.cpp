/*
 * Tests the generalized Hough vote engine (GHTState and GHough) piece by piece and end to end. It
 * covers how raster size and step counts give the accumulator's layout, how gradients are folded
 * and rounded to rotation steps, where single votes land, and which R-table keys a gradient
 * difference meets. It also covers how one plane is drawn as an image, how the 16-bit accumulator
 * is mapped from a file and when that file is refused for a private one, how peaks are searched
 * and scored, and how the shade test averages pixels. Low-level tests drive GHTState in the order
 * setGeometry, quantizeGradients, mapAccumulator, votes, then freeGradients and unmapAccumulator,
 * while GHough's constructor takes edges and gradients and maps the file itself. Engines built by
 * GHough map one shared file path, so tests keep a single engine alive at a time, and cases
 * involving another user fork children that drop to user 65534 and need root.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <linux/fs.h>
#include <poll.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <memory>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "accumulator-file.h"
#include "child_report.h"
#include "ghtengine.h"
#include "imgtransform.h"
#include "match-ght.h"
#include "params.h"
#include "path.h"
#include "rtable.h"

namespace {

// Allocates a one-plane raster with every byte set to NON_EDGE; the caller owns it, and each
// caller here wraps it in a unique_ptr. Engines over it see no edge pixel unless a test writes
// EDGE into rowTables.
Raster* blankEdges(int w, int h)
{
    Raster* r = new Raster(MONO, w, h);
    // Fills plane 0 as one block of w * h bytes, so it relies on that plane being contiguous with
    // no row padding; the product is taken in size_t rather than int.
    memset(r->planes[0], NON_EDGE, static_cast<size_t>(w) * h);
    return r;
}

// A raster whose every pixel is value(x, y).
template <class F>
Raster* shadeRaster(int w, int h, F value)
{
    // Writes through rowTables row by row; value's result is cut to uchar, so a caller wanting
    // values above 255 clamps first, as PlacementAndRounding does with std::min.
    Raster* r = new Raster(MONO, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            r->rowTables[0][y][x] = static_cast<uchar>(value(x, y));
    return r;
}

// Gives an empty array both for a file that cannot be opened and for an empty file, so comparisons
// against it cannot tell these apart.
QByteArray fileBytes(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Truncates, so new bytes replace any longer old contents. The ASSERT only returns from this
// helper: a caller carries on after a failed open.
void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The entry container keeps repeated keys: GhtSearch inserts ten entries under key 0 and its
// scores divide by ten. cx and cy are the model centroid, which meanInside turns and places the
// points about.
RTable tableOf(std::initializer_list<std::pair<float, RTableEntry>> entries, float cx = 0,
               float cy = 0)
{
    RTable t;
    for (const auto& e : entries)
        t.entries.insert(e);
    t.cx = cx;
    t.cy = cy;
    return t;
}

// The shared engine over a blank edge raster, mapped to a private file.
struct SharedEngine : GHTState {
    // A member of the derived class, so it is built before the constructor body hands its pointer
    // to setGeometry and is still alive while the destructor body frees and unmaps.
    std::unique_ptr<Raster> raster;
    // Runs the same setup steps as an engine but over a blank raster with all-zero gradients, so
    // each test decides every vote by calling castVotes itself; ThroughMax is the default scale
    // rule.
    SharedEngine(const QString& file, int w, int h, int pres, int sres, int accs, float smin,
                 float smax, ScaleSteps rule = ScaleSteps::ThroughMax)
        : raster(blankEdges(w, h))
    {
        setGeometry(raster.get(), pres, sres, accs, smin, smax, rule);
        std::vector<short> zero(static_cast<size_t>(w) * h);
        // One short per pixel, passed as both dx and dy: every gradient is zero and quantises to
        // direction 0.
        quantizeGradients(zero.data(), zero.data());
        // Must follow setGeometry, which computes size; the file gets 2 * size bytes, two per
        // 16-bit cell.
        mapAccumulator(file.toLocal8Bit().constData(), size);
    }
    // Frees and unmaps in reverse order of setup, so each case's mapping is gone before the next
    // SharedEngine maps the same path.
    ~SharedEngine()
    {
        freeGradients();
        unmapAccumulator();
    }
    // Flat cell index: scale block, then rotation plane, then cell row of aw cells. With the
    // defaults (aw 160, plane 19200, sstride 307200), cell sidx 1, pidx 2, row 3, col 4 is 307200
    // + 38400 + 480 + 4 = 346084.
    int index(int sidx, int pidx, int row, int col) const
    {
        return sidx * sstride + pidx * plane + row * aw + col;
    }
    // Indices of all nonzero cells in ascending order; tests compare it with one expected index to
    // show that a vote reached exactly one cell.
    std::vector<int> countedCells() const
    {
        std::vector<int> cells;
        for (int i = 0; i < size; ++i)
            if (accu[i])
                cells.push_back(i);
        return cells;
    }
};

// Each test gets a fresh temporary directory, removed with everything in it when the fixture goes;
// path() names files inside it.
class GhtFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(name); }
};

// ---------------------------------------------------------------------------
// Geometry

struct GeometryCase {
    const char* what;
    int w, h, pres, sres, accs;
    float smin, smax;
    ScaleSteps rule;
    // Expected derived fields; a case whose geometry cannot be built expects all of them 0.
    int aw, plane, sstride, size;
    float sstep;
};

// Defaults traced: aw = 640 / 4 = 160, plane = aw * h / accs = 160 * 480 / 4 = 19200, sstride =
// pres * plane = 307200, size = sres * sstride = 3072000, and ThroughMax gives sstep = (1.5 - 0.5)
// / (10 - 1). The second case shows the order: 2 * 10 / 4 = 5, where 2 * (10 / 4) would give 4.
// BelowMax divides by sres instead, 1 / 10, and one ThroughMax step gives sstep 0 rather than a
// division by zero.
TEST(GhtGeometry, DerivedFieldsAndScaleStep)
{
    const GeometryCase cases[] = {
        {"defaults", 640, 480, 16, 10, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 160, 19200, 307200,
         3072000, 1.0f / 9},
        {"product before division", 10, 10, 1, 1, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 2, 5, 5, 5,
         0.0f},
        {"one scale step", 64, 48, 4, 1, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 16, 192, 768, 768,
         0.0f},
        {"below max, 10 steps", 64, 48, 4, 10, 4, 0.5f, 1.5f, ScaleSteps::BelowMax, 16, 192, 768,
         7680, 0.1f},
        {"below max, 1 step", 64, 48, 4, 1, 4, 0.5f, 1.5f, ScaleSteps::BelowMax, 16, 192, 768, 768,
         1.0f},
        {"no rotation step", 64, 48, 0, 10, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 0, 0, 0, 0, 0},
        {"negative rotation steps", 64, 48, -3, 10, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 0, 0, 0,
         0, 0},
        {"no scale step", 64, 48, 16, 0, 4, 0.5f, 1.5f, ScaleSteps::BelowMax, 0, 0, 0, 0, 0},
        {"cell size 0", 64, 48, 16, 10, 0, 0.5f, 1.5f, ScaleSteps::ThroughMax, 0, 0, 0, 0, 0},
        {"negative cell size", 64, 48, 16, 10, -4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 0, 0, 0, 0,
         0},
        {"narrower than a cell", 3, 48, 16, 10, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 0, 0, 0, 0,
         0},
        {"lower than a cell", 64, 3, 16, 10, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax, 0, 0, 0, 0, 0},
        {"too many cells to index", 1000, 1000, 720, 100, 1, 0.5f, 1.5f, ScaleSteps::ThroughMax, 0,
         0, 0, 0, 0},
    };
    // Non-positive pres, sres or accs, a raster narrower or lower than one cell, and a cell count
    // past int (1000 * 1000 * 720 * 100) all leave every derived field at 0; GHough's constructor
    // then exits at its lseek, as NoCellsStopsAtTheSeek shows.
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Raster> edges(blankEdges(c.w, c.h));
        GHTState g;
        g.setGeometry(edges.get(), c.pres, c.sres, c.accs, c.smin, c.smax, c.rule);
        EXPECT_EQ(g.edges, edges.get());
        EXPECT_EQ(g.pres, c.pres);
        EXPECT_EQ(g.sres, c.sres);
        EXPECT_EQ(g.accs, c.accs);
        EXPECT_EQ(g.aw, c.aw);
        EXPECT_EQ(g.plane, c.plane);
        EXPECT_EQ(g.sstride, c.sstride);
        EXPECT_EQ(g.size, c.size);
        EXPECT_FLOAT_EQ(g.sstep, c.sstep);
        // astep is one rotation step, a full turn over pres, computed in double and rounded to
        // float; it stays 0 when there are no cells.
        if (c.size > 0)
            EXPECT_EQ(g.astep, static_cast<float>(2 * M_PI / c.pres));
        else
            EXPECT_EQ(g.astep, 0.0f);
    }
}

// Sums sstep the way the engine walks the scales, by repeated addition from smin; after sres - 1
// additions the float sum must land within 1e-6 of smax.
TEST(GhtGeometry, ThreatScanStepsRunFromMinToMax)
{
    std::unique_ptr<Raster> edges(blankEdges(64, 48));
    GHTState g;
    g.setGeometry(edges.get(), 16, 10, 4, 0.5f, 1.5f, ScaleSteps::ThroughMax);
    float s = g.smin;
    for (int k = 1; k < g.sres; ++k)
        s += g.sstep;
    EXPECT_NEAR(s, 1.5f, 1e-6);
}

// ---------------------------------------------------------------------------
// Gradient quantisation

TEST(GhtGradients, FoldedAndRoundedToTheRotationStep)
{
    struct Case {
        short dx, dy;
        int step;  // expected multiple of astep = pi / 8
    } const cases[] = {
        {0, 0, 0},       // no gradient
        {100, 0, 0},     // along x
        {0, 100, 4},     // pi/2
        {0, -100, 4},    // -pi/2 folds to pi/2
        {100, -100, 6},  // -pi/4 folds to 3pi/4
        {-100, 0, 8},    // pi stays pi
        {100, 40, 1},    // 0.38 rad: nearest step pi/8, not 0
        {100, 19, 0},    // 0.19 rad: just below half a step
        {100, 21, 1},    // 0.21 rad: just above half a step
        {-100, -41, 1},  // -2.75 rad folds to 0.39
    };
    // One raster column per case on a single row, so gradient i belongs to case i.
    const int n = sizeof cases / sizeof cases[0];
    std::unique_ptr<Raster> edges(blankEdges(n, 1));
    std::vector<short> dx, dy;
    for (const Case& c : cases) {
        dx.push_back(c.dx);
        dy.push_back(c.dy);
    }
    GHTState g;
    // pres 16 gives astep pi/8; accs 1 keeps the one-pixel-high raster at least one cell tall,
    // since otherwise the geometry would be all zero and astep 0.
    g.setGeometry(edges.get(), 16, 1, 1, 1, 1, ScaleSteps::ThroughMax);
    g.quantizeGradients(dx.data(), dy.data());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // grad holds one float angle per pixel, here always a whole number of astep.
        EXPECT_NEAR(g.grad[i], cases[i].step * g.astep, 1e-6);
    }
    // Only gradients were set up: no accumulator was mapped, so there is nothing to unmap.
    g.freeGradients();
}

// ---------------------------------------------------------------------------
// Votes

TEST_F(GhtFiles, VoteTruncatesTowardZero)
{
    // Each case casts one vote at scale 1. The cases bear out a vote at x + r * cos and y + r *
    // sin of the angle turned by pidx steps, cut toward zero. float(-pi/2) lies just past -pi/2,
    // so its cosine is about -4.4e-8 and x 3 lands just under 3, in column 2.
    struct Case {
        const char* what;
        int pres, pidx, x, y;
        float r, alpha;
        int col, row;  // -1: not counted
    } const cases[] = {
        {"-0.5 truncates to column 0", 1, 0, 0, 3, -0.5f, 0, 0, 3},
        {"-1 is outside", 1, 0, 0, 3, -1.0f, 0, -1, -1},
        {"w - 0.5 is the last column", 1, 0, 7, 3, 0.5f, 0, 7, 3},
        {"w is outside", 1, 0, 7, 3, 1.0f, 0, -1, -1},
        {"fraction dropped", 1, 0, 2, 3, 2.9f, 0, 4, 3},
        {"-0.5 truncates to row 0", 1, 0, 3, 0, 0.5f, static_cast<float>(-M_PI / 2), 2, 0},
        {"-1.5 is above", 1, 0, 3, 0, 1.5f, static_cast<float>(-M_PI / 2), -1, -1},
        {"h - 0.5 is the last row", 1, 0, 3, 7, 0.5f, static_cast<float>(M_PI / 2), 2, 7},
        // cos(1) in double reaches 1 at this distance; in float it stays below.
        {"cosine in double precision", 1, 0, 0, 0, 1.85081577f, 1.0f, 1, 1},
        // Half a turn: cos is just above -1 and sin just below 0.
        {"rotation step, toward zero not nearest", 16, 8, 5, 5, 1.0f, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 8 x 8 pixels with accs 1, one scale of 1 and pres rotations: every pixel is its own
        // cell, so the expected column and row are pixel coordinates.
        SharedEngine e(path("accu"), 8, 8, c.pres, 1, 1, 1, 1);
        std::vector<std::pair<int, int>> seen;
        // The callback fires once per counted vote with the cell's column and row, its scale and
        // rotation indices and the cell's new count; a vote off the raster calls nothing.
        e.castVotes(c.pidx, c.x, c.y, c.r, c.alpha,
                    [&](int X, int Y, int sidx, int pidx, quint16 votes) {
                        EXPECT_EQ(sidx, 0);
                        EXPECT_EQ(pidx, c.pidx);
                        EXPECT_EQ(votes, 1);
                        seen.push_back({X, Y});
                    });
        // A vote outside leaves no trace: no callback, no cell and maxVotes still 0.
        if (c.col < 0) {
            EXPECT_TRUE(seen.empty());
            EXPECT_TRUE(e.countedCells().empty());
            EXPECT_EQ(e.maxVotes, 0);
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], std::make_pair(c.col, c.row));
            // Only the one expected cell changed, at scale 0 in the case's own plane.
            EXPECT_EQ(e.countedCells(), std::vector<int>{e.index(0, c.pidx, c.row, c.col)});
            EXPECT_EQ(e.maxVotes, 1);
        }
    }
}

TEST_F(GhtFiles, ScaleGrowsByRepeatedAddition)
{
    // sres 10 from 0.5 to 1.5: the ninth addition gives 1.50000024, while
    // 0.5 + 9 * sstep is exactly 1.5.  Just below 2, r times the summed scale
    // reaches 3, the directly computed one does not.
    SharedEngine e(path("accu"), 10, 1, 1, 10, 1, 0.5f, 1.5f);
    // A few float steps below 2, so that only the summed last scale, times 1.50000024, reaches 3.
    // The scales run 0.5, 0.61 and on, and each r * scale is cut toward zero: 0.99999988 gives
    // column 0, 1.22 column 1, 2.11 column 2.
    const float r = 1.99999976f;
    std::vector<int> columns;
    // sres 10 gives ten votes for one call, one per scale in scale order; the raster is 10 pixels
    // wide, so column 3 is still inside.
    e.castVotes(0, 0, 0, r, 0, [&](int X, int, int, int, quint16) { columns.push_back(X); });
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 1, 1, 1, 2, 2, 2, 2, 3}));
}

// Cells are 16-bit and wrap: the 65536th vote for one cell leaves it at 0 and reports 0 to the
// callback. maxVotes keeps the highest count reached, 65535, and does not fall back with the wrap.
TEST_F(GhtFiles, CountersWrapAt65536)
{
    SharedEngine e(path("accu"), 4, 4, 1, 1, 1, 1, 1);
    quint16 last = 0;
    auto one = [&](int, int, int, int, quint16 votes) { last = votes; };
    // r 0 puts every vote on the pixel's own cell, column 1 and row 1 of the only plane.
    for (int k = 0; k < 65535; ++k)
        e.castVotes(0, 1, 1, 0, 0, one);
    EXPECT_EQ(e.accu[e.index(0, 0, 1, 1)], 65535);
    EXPECT_EQ(e.maxVotes, 65535);
    e.castVotes(0, 1, 1, 0, 0, one);
    EXPECT_EQ(e.accu[e.index(0, 0, 1, 1)], 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(e.maxVotes, 65535);
    e.castVotes(0, 1, 1, 0, 0, one);
    EXPECT_EQ(e.accu[e.index(0, 0, 1, 1)], 1);
    EXPECT_EQ(e.maxVotes, 65535);
}

// The engine checks the pixel against the raster but only the flat index against size, so a column
// equal to aw counts in the next cell row. Traced: x 8, y 0 gives column 8 / 4 = 2 and row 0,
// index 0 * 2 + 2 = 2. y 5 gives row 1 and index 4, which equals size with pres 1 and is dropped,
// but with pres 2 is the first cell of plane 1.
TEST_F(GhtFiles, ColumnsPastTheRowSpillAndPastTheEndAreDropped)
{
    // w 10, accs 4: aw 2, pixels 8 and 9 give column 2.  h 8: plane 4.
    struct Case {
        const char* what;
        int pres, x, y;
        float r;
        int expectedIndex;  // -1: dropped
    } const cases[] = {
        {"x 8 lands in the next cell row", 1, 0, 0, 8.0f, 2},
        {"x 9 too", 1, 0, 3, 9.0f, 2},
        {"last row of the last plane", 1, 0, 5, 9.0f, -1},
        {"last row of a plane spills into the next", 2, 0, 5, 8.0f, 4},
        {"an ordinary cell", 2, 0, 5, 5.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 10 x 8 pixels with accs 4: aw is 10 / 4 = 2 and plane is 2 * 8 / 4 = 4, so pixel columns
        // 8 and 9 fall past the last whole cell.
        SharedEngine e(path("accu"), 10, 8, c.pres, 1, 4, 1, 1);
        ASSERT_EQ(e.aw, 2);
        ASSERT_EQ(e.plane, 4);
        int calls = 0;
        // alpha 0: each vote moves only along x, by r pixels.
        e.castVotes(0, c.x, c.y, c.r, 0, [&](int, int, int, int, quint16) { ++calls; });
        if (c.expectedIndex < 0) {
            EXPECT_EQ(calls, 0);
            EXPECT_TRUE(e.countedCells().empty());
            EXPECT_EQ(e.maxVotes, 0);
        } else {
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(e.countedCells(), std::vector<int>{c.expectedIndex});
        }
    }
}

// ---------------------------------------------------------------------------
// Accumulation

// One edge pixel at (4, 4) with gradient direction 0; table entries of
// distance 0 vote for the pixel's own cell.  pres 4: the differences are 0,
// -pi/2, -pi and -3pi/2.
struct FoldSetup {
    // Distance-0 entries vote on the edge pixel's own cell at any rotation, so only which keys a
    // rotation's difference meets decides the counts.
    std::unique_ptr<Raster> edges{blankEdges(8, 8)};
    std::vector<short> dx = std::vector<short>(64, 0);
    std::vector<short> dy = std::vector<short>(64, 0);
    // No key at 3pi/2: the test shows that -pi and -3pi/2 still meet keys once folded.
    RTable table = tableOf({{0.0f, {0, 0}},
                            {static_cast<float>(M_PI / 2), {0, 0}},
                            {static_cast<float>(M_PI), {0, 0}}});
    FoldSetup()
    {
        // The one edge pixel, its gradient straight along x; the other gradients stay zero and
        // their pixels are not edges.
        edges->rowTables[0][4][4] = EDGE;
        dx[4 * 8 + 4] = 100;
    }
};

// The engine's cells, and those the plain rule (ght-rule.h) gives for its
// geometry and gradients: the hand-counted cases below hold both to them.
std::vector<quint16> engineCells(const GHTState& g)
{
    // All cells of every plane and scale, copied so they can be compared after more votes.
    return std::vector<quint16>(g.accu, g.accu + g.size);
}

// Runs ghtrule::accumulate over the engine's geometry and quantised gradients into a fresh zeroed
// vector with its own maxVotes, so the engine's mapped cells are untouched; NoAction discards both
// callbacks.
std::vector<quint16> plainRuleCells(const GHTState& g, const RTable& table, quint16* maxVotes)
{
    std::vector<quint16> cells(static_cast<size_t>(g.size), 0);
    *maxVotes = 0;
    ghtrule::accumulate(g, g.grad, table, cells.data(), *maxVotes, NoAction(), NoAction());
    return cells;
}

// Counts of one cell across the rotation planes of scale 0 only: the index has no sstride term.
std::vector<int> votesPerPlane(const GHTState& g, int row, int col)
{
    std::vector<int> v;
    for (int p = 0; p < g.pres; ++p)
        v.push_back(g.accu[p * g.plane + row * g.aw + col]);
    return v;
}

TEST(GhtAccumulate, DifferencesBelowMinusPiAreFoldedUntilNotNegative)
{
    FoldSetup s;
    // pres 4, one scale of 1, accs 1: astep pi/2 and one cell per pixel.
    GHough g(s.edges.get(), s.dx.data(), s.dy.data(), 4, 1, 1, 1, 1);
    g.accumulate(s.table);
    // -pi (in float just beyond it) takes pi twice and meets key pi; -3pi/2
    // takes it twice and meets key pi/2.
    EXPECT_EQ(votesPerPlane(g, 4, 4), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(g.maxVotes, 1);
    quint16 plainMax;
    // The plain rule must leave the same count in every cell and the same maximum.
    EXPECT_EQ(plainRuleCells(g, s.table, &plainMax), engineCells(g)) << "plain rule";
    EXPECT_EQ(plainMax, 1);
}

TEST_F(GhtFiles, WatchedVotesReachEveryRotation)
{
    FoldSetup s;
    GHTState g;
    // The same geometry as the GHough tests, but built step by step so that accumulateVotes can be
    // given callbacks; BelowMax with one scale has only the scale smin.
    g.setGeometry(s.edges.get(), 4, 1, 1, 1, 1, ScaleSteps::BelowMax);
    g.quantizeGradients(s.dx.data(), s.dy.data());
    // Maps after quantising; g.size comes from setGeometry.
    g.mapAccumulator(path("accu").toLocal8Bit().constData(), g.size);
    std::vector<std::pair<int, int>> counted;  // (pidx, votes)
    int pixels = 0;
    // The first callback sees every counted vote with its cell and indices, the second each pass
    // over an edge pixel.
    g.accumulateVotes(
        s.table,
        [&](int X, int Y, int sidx, int pidx, quint16 votes) {
            EXPECT_EQ(X, 4);
            EXPECT_EQ(Y, 4);
            EXPECT_EQ(sidx, 0);
            counted.push_back({pidx, votes});
        },
        [&] { ++pixels; });
    EXPECT_EQ(votesPerPlane(g, 4, 4), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(pixels, 4);  // one edge pixel, four rotation steps
    // Votes come in plane order, each cell reaching 1.
    EXPECT_EQ(counted, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    g.freeGradients();
    g.unmapAccumulator();
}

TEST(GhtAccumulate, LookupWindowIsAQuarterKeyStep)
{
    // pres 16: astep pi/8, the window reaches astep/8 = pi/64 either side.
    // Each entry votes along x at its own distance, so its column tells it.
    const float w8 = static_cast<float>(2 * M_PI / 16) / 8;
    // Half a rotation step, far outside the pi/64 window, so this entry must not vote.
    const float oddKey = static_cast<float>(M_PI / 16);
    struct Entry {
        float key;
        bool inPlane0;
    } const entries[] = {
        {0.0f, true},
        {w8, true},
        {std::nextafter(w8, 1.0f), false},
        {-w8, true},
        {std::nextafter(-w8, -1.0f), false},
        {oddKey, false},
    };
    RTable table;
    // Entry k gets distance k + 1, so its vote at angle 0 lands k + 1 columns right of the pixel
    // and the column names the entry.
    for (int k = 0; k < 6; ++k)
        table.entries.insert({entries[k].key, RTableEntry{static_cast<float>(k + 1), 0}});

    std::unique_ptr<Raster> edges(blankEdges(16, 4));
    std::vector<short> dx(64, 0), dy(64, 0);
    // The edge pixel at column 2 of row 1, with gradient direction 0.
    edges->rowTables[0][1][2] = EDGE;
    dx[1 * 16 + 2] = 100;
    GHough g(edges.get(), dx.data(), dy.data(), 16, 1, 1, 1, 1);
    g.accumulate(table);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        // Plane 0, scale 0, row 1: column 2 + k + 1 holds entry k's vote, 1 inside the window and
        // 0 outside.
        EXPECT_EQ(g.accu[1 * g.aw + 2 + k + 1], entries[k].inPlane0 ? 1 : 0);
    }
    quint16 plainMax;
    // The plain rule must draw the same window and reach the same maximum.
    EXPECT_EQ(plainRuleCells(g, table, &plainMax), engineCells(g)) << "plain rule";
    EXPECT_EQ(plainMax, g.maxVotes);
}

TEST(GhtAccumulate, EvenRotationCountsMeetOnlyEvenKeys)
{
    // pres 16: every difference is a multiple of astep = 2 pi/16, so keys at
    // odd multiples of pi/16 never fall into a window, whatever the pixel.
    struct Case {
        int firstKey;
        bool votes;
    } const cases[] = {{1, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstKey);
        RTable table;
        // Keys k * pi/16 up to a half turn: odd k from 1 gives 1, 3 and on to 15; even k from 0
        // gives 0, 2 and on to 16.
        for (int k = c.firstKey; k <= 16; k += 2)
            table.entries.insert({static_cast<float>(k * M_PI / 16), RTableEntry{0, 0}});
        std::unique_ptr<Raster> edges(blankEdges(32, 1));
        // 32 edge pixels, one direction each, x * pi/16 for x from 0 to 31, so both halves of the
        // turn are covered.
        std::vector<short> dx(32), dy(32);
        for (int x = 0; x < 32; ++x) {
            edges->rowTables[0][0][x] = EDGE;
            const double a = x * M_PI / 16;  // every direction around the turn
            // Components of a length-1000 vector in direction a, rounded to shorts.
            dx[x] = static_cast<short>(std::lround(1000 * std::cos(a)));
            dy[x] = static_cast<short>(std::lround(1000 * std::sin(a)));
        }
        GHough g(edges.get(), dx.data(), dy.data(), 16, 1, 1, 1, 1);
        g.accumulate(table);
        // maxVotes above 0 means some cell got a vote.
        EXPECT_EQ(g.maxVotes > 0, c.votes);
        quint16 plainMax;
        plainRuleCells(g, table, &plainMax);
        EXPECT_EQ(plainMax > 0, c.votes) << "plain rule";
    }
}

// ---------------------------------------------------------------------------
// Plane rendering

TEST_F(GhtFiles, ImageRendersOnePlane)
{
    // 16 x 14 pixels, accs 4: a 4 x 3 image, plane (4 * 14) / 4 = 14 cells,
    // so the last two cells of a plane are not shown.
    SharedEngine e(path("accu"), 16, 14, 2, 2, 4, 1, 2);
    // aw 4 and plane 4 * 14 / 4 = 14; the image has 14 / 4 = 3 rows, so 12 cells are shown and
    // cells 12 and 13 of each plane are not.
    ASSERT_EQ(e.plane, 14);

    // Reads a pixel that must be opaque grey and returns its level.
    auto grey = [](const QImage& img, int x, int y) {
        const QRgb p = img.pixel(x, y);
        EXPECT_EQ(qAlpha(p), 255);
        EXPECT_EQ(qRed(p), qGreen(p));
        EXPECT_EQ(qRed(p), qBlue(p));
        return qRed(p);
    };

    // The expected greys fit whole-number scaling: plain counts are capped at 255. Normalised with
    // maxVotes 1000, counts are divided by 1000 / 255 = 3 (500 shows 166, 3 shows 1) and capped;
    // with maxVotes 100 they are multiplied by 255 / 100 = 2. maxVotes 0 gives black rather than a
    // division by zero.
    struct Case {
        const char* what;
        bool normalize;
        quint16 maxVotes;
        quint16 cell;
        int grey;
    } const cases[] = {
        {"no vote, plain", false, 0, 0, 0},
        {"no vote, normalised", true, 0, 0, 0},
        {"plain count", false, 300, 7, 7},
        {"plain limit", false, 300, 300, 255},
        {"normalised strongest", true, 1000, 1000, 255},
        {"normalised half", true, 1000, 500, 166},
        {"normalised weak", true, 1000, 3, 1},
        {"whole factor, strongest", true, 100, 100, 200},
        {"whole factor, half", true, 100, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears all cells, two bytes each, so no count left by an earlier case shows.
        memset(e.accu, 0, 2 * static_cast<size_t>(e.size));
        // Set by hand: with a cell of 500 and maxVotes 1000 the grey is not 255, so image
        // normalises by maxVotes rather than by the cells it draws.
        e.maxVotes = c.maxVotes;
        // Plane (pidx 1, sidx 1), cell row 2, column 3: the last shown pixel.
        e.accu[e.index(1, 1, 2, 3)] = c.cell;
        // image takes pidx first and sidx second, the reverse of index; the caller owns the
        // returned QImage.
        std::unique_ptr<QImage> img(e.image(1, 1, c.normalize));
        ASSERT_EQ(img->width(), 4);
        ASSERT_EQ(img->height(), 3);
        EXPECT_EQ(grey(*img, 3, 2), c.grey);
        EXPECT_EQ(grey(*img, 0, 0), 0);
        // The same scale's other plane must stay black, so only the chosen plane is drawn.
        std::unique_ptr<QImage> other(e.image(0, 1, c.normalize));
        EXPECT_EQ(grey(*other, 3, 2), 0);
    }

    // Each plane starts at its own index, past the unshown cells.
    memset(e.accu, 0, 2 * static_cast<size_t>(e.size));
    // Cell 12 of plane 0, not shown; if plane 1 were drawn from cell 12 on, this count would
    // appear at its top-left.
    e.accu[e.index(0, 0, 3, 0)] = 9;  // unshown cell of plane 0
    e.accu[e.index(0, 1, 0, 0)] = 5;
    std::unique_ptr<QImage> p0(e.image(0, 0, false));
    std::unique_ptr<QImage> p1(e.image(1, 0, false));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(grey(*p0, x, y), 0);
    // Plane 1 starts at index 14, one whole plane on.
    EXPECT_EQ(grey(*p1, 0, 0), 5);
}

TEST_F(GhtFiles, ImageIndicesOutOfRangeAreFatal)
{
    SharedEngine e(path("accu"), 16, 16, 2, 3, 4, 1, 2);
    // Regexes matched against the assertion's message, with the signature's parentheses and
    // asterisk escaped; these death tests need assertions compiled in.
    const char* const pidxText =
        "match-ght.cpp:163: class QImage \\* GHough::image\\(int, int, bool\\): "
        "Assertion `pidx >= 0 && pidx < pres' failed";
    const char* const sidxText =
        "match-ght.cpp:164: class QImage \\* GHough::image\\(int, int, bool\\): "
        "Assertion `sidx >= 0 && sidx < sres' failed";
    // Each call dies in its own forked child, so the mapping in the test process is untouched.
    EXPECT_DEATH(e.image(2, 0, false), pidxText);
    EXPECT_DEATH(e.image(-1, 0, true), pidxText);
    EXPECT_DEATH(e.image(2, 3, true), pidxText);  // pidx is tested first
    EXPECT_DEATH(e.image(0, 3, false), sidxText);
    EXPECT_DEATH(e.image(1, -1, false), sidxText);
}

// ---------------------------------------------------------------------------
// The accumulator file

TEST_F(GhtFiles, MappingTruncatesAndSizesTheFile)
{
    const QString name = path("accu");
    // A file much longer than needed, to show that mapping truncates rather than reusing its
    // bytes.
    writeFile(name, QByteArray(100000, 'x'));
    GHTState g;
    g.maxVotes = 17;
    // Ten cells: the file becomes exactly 20 zero bytes and maxVotes is reset to 0.
    g.mapAccumulator(name.toLocal8Bit().constData(), 10);
    EXPECT_EQ(g.maxVotes, 0);
    EXPECT_EQ(fileBytes(name), QByteArray(20, '\0'));
    // Writes through the mapping reach the file without unmapping, as a read through another
    // descriptor shows.
    g.accu[3] = 0x1234;
    g.accu[9] = 2;
    const QByteArray bytes = fileBytes(name);
    ASSERT_EQ(bytes.size(), 20);
    quint16 cells[10];
    // memcpy reads the cells in host byte order, as the engine stores them.
    memcpy(cells, bytes.constData(), 20);
    EXPECT_EQ(cells[3], 0x1234);
    EXPECT_EQ(cells[9], 2);
    EXPECT_EQ(g.size, 10);
    g.unmapAccumulator();
    // Unmapping clears accu and keeps the last counts in the file.
    EXPECT_EQ(g.accu, nullptr);
    EXPECT_EQ(fileBytes(name), bytes);

    // The blocks are reserved, so a full disk shows at the sizing and never
    // as a fault in the middle of the votes.
    const int many = 1 << 20;
    // 2 MiB of cells; st_blocks counts 512-byte units, so the check asks for at least that many
    // bytes allocated rather than a file with holes.
    g.mapAccumulator(name.toLocal8Bit().constData(), many);
    struct stat st;
    ASSERT_EQ(stat(name.toLocal8Bit().constData(), &st), 0);
    EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 2LL * many);
    g.unmapAccumulator();
}

// Whatever happened to the file since the last engine let go of its
// mapping, the next engine starts from 2 * size zero bytes and its counts
// reach the file under the name.
TEST_F(GhtFiles, NextEngineStartsFromAClearedFileUnderTheName)
{
    // Each case maps, writes a count, unmaps, lets something happen to the file, and maps again;
    // the second mapping must start from zeros, and what it writes must be in the file under the
    // name.
    struct Case {
        const char* what;
        void (*meanwhile)(const QString& name);
    } const cases[] = {
        {"nothing", [](const QString&) {}},
        {"bytes written", [](const QString& name) {
             QFile f(name);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(QByteArray(20, 'x'));
         }},
        {"replaced", [](const QString& name) {
             ASSERT_TRUE(QFile::remove(name));
             writeFile(name, QByteArray(20, 'y'));
         }},
        {"truncated", [](const QString& name) { ASSERT_TRUE(QFile::resize(name, 0)); }},
        {"sparse again", [](const QString& name) {
             ASSERT_TRUE(QFile::resize(name, 0));
             ASSERT_TRUE(QFile::resize(name, 20));
         }},
        {"longer", [](const QString& name) { ASSERT_TRUE(QFile::resize(name, 4096)); }},
    };
    const QString name = path("accu");
    const QByteArray bytes = name.toLocal8Bit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GHTState g;
        g.mapAccumulator(bytes.constData(), 10);
        g.accu[1] = 7;
        g.unmapAccumulator();
        // After the first engine has let go, as another process might act in between.
        c.meanwhile(name);

        g.maxVotes = 3;
        // maxVotes is set to 3 so that the mapping's reset to 0 shows.
        g.mapAccumulator(bytes.constData(), 10);
        EXPECT_EQ(g.maxVotes, 0);
        EXPECT_EQ(std::count(g.accu, g.accu + 10, 0), 10);
        EXPECT_EQ(fileBytes(name), QByteArray(20, '\0'));
        g.accu[9] = 0x0102;
        g.unmapAccumulator();
        QByteArray expected(20, '\0');
        // 0x0102 in cell 9 is bytes 18 and 19; the expected order assumes a little-endian host.
        expected[18] = 2;
        expected[19] = 1;
        EXPECT_EQ(fileBytes(name), expected);
    }

    // Another length, then another file: each gets a mapping of its own.
    GHTState g;
    // 3000 cells give 6000 bytes, whatever length the file had.
    g.mapAccumulator(bytes.constData(), 3000);
    EXPECT_EQ(fileBytes(name).size(), 6000);
    g.accu[2999] = 1;
    g.unmapAccumulator();
    const QByteArray other = path("other").toLocal8Bit();
    // A second name: the fresh file is all zero, and the first file keeps its counts.
    g.mapAccumulator(other.constData(), 3000);
    EXPECT_EQ(std::count(g.accu, g.accu + 3000, 0), 3000);
    g.unmapAccumulator();
    // Byte 5998 is the low byte of cell 2999 on a little-endian host.
    EXPECT_EQ(fileBytes(name).at(5998), 1);
}

// While another descriptor holds the file's lock (another process, say),
// the engine votes into a file of its own that has no name and dies with
// it; the locked file keeps its bytes.  Once the lock is free the engine
// takes the named file again.
TEST_F(GhtFiles, ALockedFileIsLeftAloneForAnUnnamedPrivateOne)
{
    const QString name = path("accu");
    const QByteArray nameBytes = name.toLocal8Bit();
    writeFile(name, QByteArray(64, 'x'));
    // A second descriptor on the same file, as another process would hold it.
    const int other = open(nameBytes.constData(), O_RDWR);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file description, so the engine's own open cannot take this
    // lock even in the same process.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    GHTState g;
    // The engine finds the lock taken and votes into a scratch file instead, still starting from
    // zeros.
    g.mapAccumulator(nameBytes.constData(), 1000);
    EXPECT_TRUE(g.scratch);
    EXPECT_EQ(std::count(g.accu, g.accu + 1000, 0), 1000);
    g.accu[999] = 5;
    struct stat st;
    ASSERT_EQ(fstat(g.accuFd, &st), 0);
    // No link: the scratch file has no name and is gone once its last descriptor closes.
    EXPECT_EQ(st.st_nlink, 0u);
    // No group or other permission bits.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(st.st_size, 2000);
    // Only the locked file is in the directory: the scratch file left no entry.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("accu")});
    g.unmapAccumulator();
    // The locked file's 64 bytes are untouched.
    EXPECT_EQ(fileBytes(name), QByteArray(64, 'x'));

    // Closing the only other descriptor releases the lock, so the next mapping takes the named
    // file and sizes it to 2000 zero bytes.
    close(other);
    g.mapAccumulator(nameBytes.constData(), 1000);
    EXPECT_FALSE(g.scratch);
    EXPECT_EQ(fileBytes(name), QByteArray(2000, '\0'));
    g.unmapAccumulator();
}

TEST_F(GhtFiles, NewFileIsPrivate)
{
    const QString name = path("accu");
    GHTState g;
    g.mapAccumulator(name.toLocal8Bit().constData(), 4);
    struct stat st;
    ASSERT_EQ(stat(name.toLocal8Bit().constData(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    // Created with mode 0600, less what the umask removes.
    EXPECT_EQ(st.st_mode & 0777, 0600 & ~mask);
    EXPECT_EQ(st.st_size, 8);
    g.unmapAccumulator();
}

// Without ignoring SIGXFSZ: the engine must turn the limit into its "write"
// failure itself.
void limitFileSize(rlim_t bytes)
{
    // Sets soft and hard limit alike; lowering the hard limit cannot be undone without privilege,
    // which does not matter here since it runs only in an EXPECT_EXIT child.
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = bytes;
    // Past this size a write raises SIGXFSZ, whose default action ends the process rather than
    // returning EFBIG.
    setrlimit(RLIMIT_FSIZE, &lim);
}

// Room for what the process already holds and a little more.
void limitAddressSpaceGrowth(rlim_t bytes)
{
    long pages = 0;
    // The first field of /proc/self/statm is the process's total size in pages; it stays 0 if the
    // file cannot be read.
    std::ifstream("/proc/self/statm") >> pages;
    struct rlimit lim;
    // The limit is the current size plus bytes, so a larger mapping fails with ENOMEM while the
    // process keeps running.
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + bytes;
    setrlimit(RLIMIT_AS, &lim);
}

// Each failing step exits with code 1 after printing the call's name and the system's error text;
// each runs in its own EXPECT_EXIT child, so the limits set there stay in that child.
TEST_F(GhtFiles, FailingCallsExitWithTheirText)
{
    const QByteArray name = path("accu").toLocal8Bit();
    GHTState g;
    // A path under a directory that does not exist, so open fails.
    EXPECT_EXIT(g.mapAccumulator(path("no/such/dir").toLocal8Bit().constData(), 10),
                ::testing::ExitedWithCode(1), "open: No such file or directory");
    // Zero cells: the engine stops at its lseek with EINVAL.
    EXPECT_EXIT(g.mapAccumulator(name.constData(), 0), ::testing::ExitedWithCode(1),
                "lseek: Invalid argument");
    // 4096 bytes allowed and 200000 needed: the engine's write fails with EFBIG instead of the
    // process being ended by the signal.
    EXPECT_EXIT(
        {
            limitFileSize(4096);
            g.mapAccumulator(name.constData(), 100000);
        },
        ::testing::ExitedWithCode(1), "write: File too large");
    // 64 MiB of room for a 512 MiB mapping, 2 bytes for each of 1 << 28 cells.
    EXPECT_EXIT(
        {
            limitAddressSpaceGrowth(64 << 20);
            g.mapAccumulator(name.constData(), 1 << 28);
        },
        ::testing::ExitedWithCode(1), "mmap: Cannot allocate memory");
    // accu moves 2 bytes, one cell, so munmap gets an address off a page boundary; the message
    // names GHough's destructor as the place.
    EXPECT_EXIT(
        {
            g.mapAccumulator(name.constData(), 10);
            g.accu += 1;  // not a page boundary
            g.unmapAccumulator();
        },
        ::testing::ExitedWithCode(1), "GHough::~GHough: munmap: Invalid argument");
}

// ---------------------------------------------------------------------------
// threat-scan's engine

TEST(GhtEngine, ConstructorGeometry)
{
    struct Case {
        int sres;
        float sstep;
    } const cases[] = {{10, 1.0f / 9}, {1, 0.0f}, {2, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sres);
        std::unique_ptr<Raster> edges(blankEdges(64, 48));
        std::vector<short> d(64 * 48, 0);
        // The same zero vector for dx and dy; pres 16, accs 4 and scales from 0.5 to 1.5.
        GHough g(edges.get(), d.data(), d.data(), 16, c.sres, 4, 0.5f, 1.5f);
        // sres 10 gives 1 / 9, sres 1 gives 0, and sres 2 the whole span, 1.
        EXPECT_FLOAT_EQ(g.sstep, c.sstep);
        // aw 64 / 4 = 16 and 16 * 48 / 4 = 192 cells a plane, times 16 planes and sres scales.
        EXPECT_EQ(g.size, 16 * 12 * 16 * c.sres);
        EXPECT_EQ(g.maxVotes, 0);
        EXPECT_EQ(g.edges, edges.get());
        // The new mapping starts with every cell 0.
        for (int i = 0; i < g.size; ++i)
            ASSERT_EQ(g.accu[i], 0);
    }
}

TEST(GhtEngine, NoCellsStopsAtTheSeek)
{
    struct Case {
        const char* what;
        int w, h, pres, sres, accs;
    } const cases[] = {
        {"pres 0", 64, 48, 0, 10, 4},  {"sres 0", 64, 48, 16, 0, 4},
        {"accs 0", 64, 48, 16, 10, 0}, {"accs -4", 64, 48, 16, 10, -4},
        {"narrow", 3, 48, 16, 10, 4},  {"empty image", 0, 0, 16, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Raster> edges(blankEdges(c.w, c.h));
        // One entry more than the pixels, so even the empty image passes non-null data.
        std::vector<short> d(static_cast<size_t>(c.w) * c.h + 1, 0);
        // A geometry with no cells makes the constructor exit at its lseek, before any mapping.
        EXPECT_EXIT(GHough(edges.get(), d.data(), d.data(), c.pres, c.sres, c.accs, 0.5f, 1.5f),
                    ::testing::ExitedWithCode(1), "lseek: Invalid argument");
    }
}

// A model contour: the outline of a 40 x 40 square with one corner cut off,
// one point per pixel step, so that its normals lie on multiples of pi/8.
Path cutSquare()
{
    // Corners in path order; the diagonal from (40, 24) to (24, 40) cuts the corner.
    const int corners[][2] = {{0, 0}, {40, 0}, {40, 24}, {24, 40}, {0, 40}};
    Path p;
    for (int k = 0; k < 5; ++k) {
        const int* a = corners[k];
        const int* b = corners[(k + 1) % 5];
        // Steps are the larger of the two coordinate differences, so each step moves one pixel
        // along an axis or a diagonal: 40 + 24 + 16 + 40 + 40 = 160 points, each side leaving its
        // end corner to the next side.
        const int steps = std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1]));
        for (int i = 0; i < steps; ++i)
            p.push_back({static_cast<float>(a[0] + (b[0] - a[0]) * i / steps),
                         static_cast<float>(a[1] + (b[1] - a[1]) * i / steps)});
    }
    return p;
}

// The contour drawn into an edge raster, turned by quarter turns (clockwise
// on screen) and moved so that its centroid lies at (cx, cy); gradients point
// along the contour normals.
struct Scene {
    int w, h;
    std::unique_ptr<Raster> edges;
    std::vector<short> dx, dy;

    // Points are turned as integers, so quarter turns keep them on whole pixels; w and h default
    // to 160 x 120, and the placed contour must fit inside because nothing is clipped.
    Scene(const Path& model, int quarterTurns, float cx, float cy, int w = 160, int h = 120)
        : w(w), h(h), edges(blankEdges(w, h)), dx(static_cast<size_t>(w) * h, 0),
          dy(static_cast<size_t>(w) * h, 0)
    {
        double mx = 0, my = 0;
        for (const PathPoint& p : model) {
            mx += p.x;
            my += p.y;
        }
        // Centroid of the model points, in double.
        mx /= model.size();
        my /= model.size();
        std::vector<std::pair<int, int>> pts;
        for (const PathPoint& p : model) {
            int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
            // (x, y) goes to (-y, x) per quarter turn: with y growing downward, a clockwise turn
            // on screen.
            for (int t = 0; t < quarterTurns; ++t) {
                const int nx = -y, ny = x;
                x = nx;
                y = ny;
            }
            pts.push_back({x, y});
        }
        // The centroid is turned the same way, so ox and oy move the turned contour's centroid to
        // (cx, cy), rounded to a pixel.
        double rx = mx, ry = my;
        for (int t = 0; t < quarterTurns; ++t) {
            const double nx = -ry, ny = rx;
            rx = nx;
            ry = ny;
        }
        const int ox = static_cast<int>(std::lround(cx - rx));
        const int oy = static_cast<int>(std::lround(cy - ry));
        const int n = static_cast<int>(pts.size());
        for (int j = 0; j < n; ++j) {
            // The points five back and five ahead, wrapping round the closed contour, give the
            // local tangent; adding pi/2 turns it into the normal.
            const auto& a = pts[(j - 5 + n) % n];
            const auto& b = pts[(j + 5) % n];
            const double normal = std::atan2(b.second - a.second, b.first - a.first) + M_PI / 2;
            const int x = pts[j].first + ox, y = pts[j].second + oy;
            // Edge pixel and gradient at the same pixel; the gradient has length 1000 along the
            // normal.
            edges->rowTables[0][y][x] = EDGE;
            dx[y * w + x] = static_cast<short>(std::lround(1000 * std::cos(normal)));
            dy[y * w + x] = static_cast<short>(std::lround(1000 * std::sin(normal)));
        }
    }
};

TEST(GhtEngine, FindsAPlantedContour)
{
    const Path model = cutSquare();
    RTable table;
    // The global rotation count is set to its default before buildRTable, so a value left by
    // another test does not shape the table.
    params::pres = params::defaults::pres;
    buildRTable(model, table);

    struct Case {
        int quarterTurns;
        int pidx;
    } const cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quarterTurns);
        // Centroid in the middle of cell (20, 15).
        Scene scene(model, c.quarterTurns, 82, 62);
        std::unique_ptr<Raster> shade(shadeRaster(scene.w, scene.h, [](int, int) { return 0; }));
        // Scales 0.9, 1 and 1.1.
        GHough g(scene.edges.get(), scene.dx.data(), scene.dy.data(), 16, 3, 4, 0.9f, 1.1f);
        g.accumulate(table);
        std::vector<GHXform> list(8);
        Path contour = model;
        // Up to 8 detections, shade limit 96 and minimum score 0.55; the all-zero shade passes the
        // limit.
        g.findMaxima(&list, &contour, &table, 8, shade.get(), 96, 0.55f);
        ASSERT_EQ(list.size(), 8u);
        const GHXform& best = list[0];
        EXPECT_EQ(best.path, &contour);
        EXPECT_EQ(best.model, &table);
        // Top-left pixel of cell (20, 15): 4 * 20 and 4 * 15.
        EXPECT_EQ(best.x, 80);
        EXPECT_EQ(best.y, 60);
        EXPECT_NEAR(best.scale, 1.0f, 1e-5);
        EXPECT_EQ(best.angle, c.pidx * g.astep);
        EXPECT_EQ(best.intensity, 0);
        EXPECT_GT(best.score, 0.8f);
        // The score is the cell's count divided by the scale and by the number of table entries,
        // read here at sidx 1, scale 1.
        EXPECT_FLOAT_EQ(best.score, g.accu[1 * g.sstride + c.pidx * g.plane + 15 * g.aw + 20] /
                                        best.scale / table.entries.size());
    }
}

TEST(GhtEngine, ObjectTurnedPastHalfATurnGetsItsVotes)
{
    // The same contour turned a quarter turn either way: at 270 degrees every
    // direction difference lies below 0 and half of them below -pi.
    const Path model = cutSquare();
    RTable table;
    params::pres = params::defaults::pres;
    buildRTable(model, table);
    auto votesAtTrueRotation = [&](int quarterTurns, int pidx) {
        Scene scene(model, quarterTurns, 82, 62);
        // One scale of exactly 1, so every vote lands in the one scale block.
        GHough g(scene.edges.get(), scene.dx.data(), scene.dy.data(), 16, 1, 4, 1.0f, 1.0f);
        g.accumulate(table);
        // The count at the centroid's cell in the plane of the true rotation.
        return static_cast<int>(g.accu[pidx * g.plane + 15 * g.aw + 20]);
    };
    const int forward = votesAtTrueRotation(1, 4);
    const int backward = votesAtTrueRotation(3, 12);
    EXPECT_GT(forward, static_cast<int>(table.entries.size()) / 2);
    // The backward turn must gather about as many votes, within a tenth.
    EXPECT_NEAR(backward, forward, forward / 10);
}

TEST(GhtEngine, FileHoldsTheCountsAfterTheRun)
{
    const Path model = cutSquare();
    RTable table;
    params::pres = params::defaults::pres;
    buildRTable(model, table);
    Scene scene(model, 0, 82, 62);

    // Removes any file a former run left, so the file checked below is one this engine created.
    unlink(accumulatorFilePath());
    // Held by pointer so it can be deleted mid-test, before the file on disk is checked.
    auto* g = new GHough(scene.edges.get(), scene.dx.data(), scene.dy.data(), 16, 10, 4, 0.5f, 1.5f);
    g->accumulate(table);
    const int size = g->size;
    // Copied from the mapping before the engine goes, 2 bytes per cell.
    const QByteArray counts(reinterpret_cast<const char*>(g->accu), 2 * size);
    quint16 highest = 0;
    long long total = 0;
    for (int i = 0; i < size; ++i) {
        highest = std::max(highest, g->accu[i]);
        total += g->accu[i];
    }
    // maxVotes must match the true highest cell.
    EXPECT_EQ(g->maxVotes, highest);
    EXPECT_GT(total, 0);
    EXPECT_EQ(fileBytes(accumulatorFilePath()), counts);
    delete g;

    struct stat st;
    ASSERT_EQ(lstat(accumulatorFilePath(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0600 & ~mask);
    // aw 40 times 30 cell rows, 16 planes and 10 scales, 2 bytes each: 384000 bytes.
    EXPECT_EQ(st.st_size, 2 * 160 / 4 * 120 / 4 * 16 * 10);
    EXPECT_EQ(fileBytes(accumulatorFilePath()), counts);

    // The next engine starts from zero again.
    GHough next(scene.edges.get(), scene.dx.data(), scene.dy.data(), 16, 1, 4, 0.5f, 1.5f);
    // Constructing a second engine resets the same file to zeros of its own size.
    EXPECT_EQ(fileBytes(accumulatorFilePath()), QByteArray(2 * next.size, '\0'));
}

// What the engine leaves in its cells for the cut square, voting at name as
// the accumulator file; and whether it voted into a private file, and why.
struct RunAt {
    // Counts and maxVotes copied out of the engine, whether it used a scratch file, and the
    // refusal text, empty when there was none.
    std::vector<quint16> cells;
    quint16 maxVotes = 0;
    bool scratch = false;
    std::string refusal;

    explicit RunAt(const QString& name)
    {
        // Saves the global accumulator path so that it can be restored after the run.
        const std::string own = accumulatorFilePath();
        setAccumulatorFilePath(QFile::encodeName(name).constData());
        const Path model = cutSquare();
        RTable table;
        params::pres = params::defaults::pres;
        buildRTable(model, table);
        Scene scene(model, 0, 82, 62);
        {
            // Scoped so that the engine is destroyed, and its mapping gone, before the path is
            // restored.
            GHough g(scene.edges.get(), scene.dx.data(), scene.dy.data(), 16, 3, 4, 0.9f, 1.1f);
            g.accumulate(table);
            cells.assign(g.accu, g.accu + g.size);
            maxVotes = g.maxVotes;
            scratch = g.scratch;
            // refusal is a C string, null when the named file was used.
            refusal = g.refusal ? g.refusal : "";
        }
        setAccumulatorFilePath(own.c_str());
    }
};

// Where an engine voting at name went, run in a forked child, so that an
// engine that ends its process fails one case only: the refusal of the named
// file, or "the named file"; and whether its counts differ from alone's.
ChildReport runApart(const QString& name, const RunAt& alone)
{
    // inForkedChild runs the lambda in a child and reports its returned text and exit status; an
    // engine that exits or crashes ends only the child.
    return inForkedChild([&] {
        const RunAt run(name);
        // A run into the named file reports that; a scratch run reports its refusal, which each
        // case compares with its expected text.
        std::string went = run.scratch ? run.refusal : "the named file";
        if (run.maxVotes != alone.maxVotes || run.cells != alone.cells)
            went += ", with counts unlike a run alone";
        return went;
    });
}

// What lstat tells of a name, down to its change time, with a link's target
// and a regular file's bytes: "nothing" when there is nothing.
std::string whatIsAt(const QString& name)
{
    // lstat, so a symbolic link is described itself and not followed.
    const QByteArray bytes = QFile::encodeName(name);
    struct stat st;
    if (lstat(bytes.constData(), &st) != 0)
        return "nothing";
    std::ostringstream out;
    // Inode, owner, link count, size and change and modification times to the nanosecond: a
    // truncation, chmod, chown or replacement changes this text.
    out << "mode " << std::oct << st.st_mode << std::dec << " owner " << st.st_uid << ':'
        << st.st_gid << " links " << st.st_nlink << " inode " << st.st_ino << " size "
        << st.st_size << " changed " << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec
        << " modified " << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        // readlink does not terminate the text, so its length n is used; a failure gives an empty
        // target.
        const ssize_t n = readlink(bytes.constData(), to, sizeof to);
        out << " -> " << std::string(to, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        out << " holding " << fileBytes(name).toStdString();
    }
    return out.str();
}

// Whether anything opened what name holds (a link itself, not its target)
// while run ran.
bool openedDuring(const QString& name, const std::function<void()>& run)
{
    // Nonblocking, so the read afterwards returns at once when no event came.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_DONT_FOLLOW watches a link itself; the watch sits on the inode the name holds now, so it
    // follows that object if the name is later swapped.
    const bool watching =
        watch >= 0 &&
        inotify_add_watch(watch, QFile::encodeName(name).constData(), IN_OPEN | IN_DONT_FOLLOW) >= 0;
    EXPECT_TRUE(watching) << strerror(errno);
    run();
    char events[4096];
    // Only IN_OPEN was asked for, so a queued event is taken as an open.
    const bool opened = watching && read(watch, events, sizeof events) > 0;
    if (watch >= 0)
        close(watch);
    return opened;
}

QStringList entriesOf(const QString& dir)
{
    // Hidden and system entries included, so a FIFO, a dot file or a stray scratch file all show.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// Drops this forked process to user 65534 in dir, reached first, so that the
// directories above it need not be open to that user; or says why not.
std::string becomeOtherUser(const char* dir)
{
    // chdir first while still privileged; supplementary groups are dropped and the gid set before
    // the uid, since after setuid the process may no longer change them.
    if (chdir(dir) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return std::string("cannot become user 65534 in ") + dir + ": " + strerror(errno);
    return std::string();
}

// A forked child at work beside the test, as another user holding or
// swapping what the name holds.  work runs in it: it calls ready() once all
// is in place (an exec counts as ready) and returns its report once
// stopping() holds.  Every wait on it is bounded, and however the test ends
// the child is killed and reaped.
class ChildBeside {
public:
    using Work = std::function<std::string(const std::function<void()>& ready,
                                           const std::function<bool()>& stopping)>;
    // Two close-on-exec pipes: report carries the child's ready newline and its report to the
    // parent, while go is never written and its closing tells the child to stop. If a pipe or the
    // fork fails, the ends stay -1 and pid is not positive.
    explicit ChildBeside(const Work& work)
    {
        int report[2], go[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return;
        if (pipe2(go, O_CLOEXEC) != 0) {
            close(report[0]);
            close(report[1]);
            return;
        }
        // Both processes continue from here; the child's branch does not return but ends in _exit.
        pid = fork();
        if (pid == 0) {
            close(report[0]);
            close(go[1]);
            const int out = report[1], in = go[0];
            // ready writes one newline; stopping polls go with no wait and turns true once the
            // parent closes its write end, which shows as a hang-up.
            const std::string text = work([out] { (void)!write(out, "\n", 1); },
                                          [in] {
                                              pollfd p{in, POLLIN, 0};
                                              return poll(&p, 1, 0) != 0;
                                          });
            // _exit skips the exit handlers, which belong to the parent test process; status 0
            // means the whole report was written, 2 that it was not.
            _exit(write(out, text.data(), text.size()) == ssize_t(text.size()) ? 0 : 2);
        }
        // The parent closes the child's ends, so a read on report sees the end once the child
        // exits or execs.
        close(report[1]);
        close(go[0]);
        if (pid < 0) {
            close(report[0]);
            close(go[1]);
            return;
        }
        fromChild = report[0];
        toChild = go[1];
    }
    ~ChildBeside()
    {
        // SIGKILL and a blocking waitpid: a child still running is ended and reaped; stop() sets
        // pid to -1 once it has reaped the child itself.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        closeEnds();
    }
    ChildBeside(const ChildBeside&) = delete;
    ChildBeside& operator=(const ChildBeside&) = delete;

    // Empty once the child is ready; else what it said instead.
    std::string waitReady()
    {
        std::string text;
        // next returns 0 at the end of the pipe, which ends the loop with what was read: a child
        // that execs closes its end and so counts as ready with an empty text.
        for (char c; int got = next(&c);) {
            if (got < 0)
                return "no word from the child in 10 s";
            if (c == '\n')
                return text;
            text += c;
        }
        return text;
    }
    // Tells the child to stop, and takes its report and how it ended.
    ChildReport stop()
    {
        ChildReport report;
        // Closing the go end is the stop signal; the child's report follows until it closes the
        // pipe.
        closeEnd(&toChild);
        for (char c; next(&c) > 0;)
            report.text += c;
        // Waits up to 200 * 10 ms = 2 s for the exit; a child still running then is killed by the
        // destructor.
        for (int i = 0; pid > 0 && i < 200; ++i) {
            if (waitpid(pid, &report.status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(10000);
        }
        closeEnds();
        return report;
    }

private:
    // 1 with a byte, 0 at the end, -1 when nothing came for 10 s.
    int next(char* c)
    {
        // Waits at most 10 s for one byte; a closed end reads as 0, and a timeout or poll failure
        // as -1.
        pollfd p{fromChild, POLLIN, 0};
        if (fromChild < 0 || poll(&p, 1, 10000) != 1)
            return fromChild < 0 ? 0 : -1;
        return read(fromChild, c, 1) == 1 ? 1 : 0;
    }
    // Closes once and marks the end -1, so later calls and the destructor skip it.
    static void closeEnd(int* fd)
    {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    void closeEnds()
    {
        closeEnd(&fromChild);
        closeEnd(&toChild);
    }

    pid_t pid = -1;
    int fromChild = -1, toChild = -1;
};

// The immutable flag (chattr +i) on a file while it lives.
class ImmutableFlag {
public:
    // O_NOFOLLOW so the flag is never set through a link; read-only is enough for the flag ioctls.
    explicit ImmutableFlag(const QString& name)
        : fd(open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))
    {
        // set stays false when the file cannot be opened or the flag cannot be set, for instance
        // without the privilege or on a filesystem without the flag; the test then skips the case.
        set = fd >= 0 && flags(FS_IMMUTABLE_FL, 0);
    }
    ~ImmutableFlag()
    {
        // The flag must come off, or the cleanup cannot unlink the file; failing that is a test
        // failure.
        if (set && !flags(0, FS_IMMUTABLE_FL))
            ADD_FAILURE() << "cannot clear the immutable flag: " << strerror(errno);
        if (fd >= 0)
            close(fd);
    }
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;
    bool set = false;

private:
    // Reads the inode flags, sets on, clears off and writes them back; false if either ioctl
    // fails.
    bool flags(int on, int off)
    {
        int f = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &f) != 0)
            return false;
        f = (f | on) & ~off;
        return ioctl(fd, FS_IOC_SETFLAGS, &f) == 0;
    }
    int fd;
};

// Anything under the name that this user may not vote into: the engine votes
// into a private file, with the counts of a run alone, and says why; the
// name and whatever it points at stay exactly as they were, and nothing
// opens what the name holds (an open of a FIFO or a device may block or act,
// one of another user's leased file breaks the lease).
TEST_F(GhtFiles, WhatTheUserMayNotUseIsLeftAloneForAPrivateFile)
{
    // A baseline run into a plain file of the user's, which each refused run must match cell for
    // cell.
    const RunAt alone(path("alone"));
    ASSERT_FALSE(alone.scratch);
    ASSERT_GT(alone.maxVotes, 0);

    const QByteArray precious("precious contents");
    const QString target = path("target");
    const QString name = path("accu");
    const QByteArray nameBytes = QFile::encodeName(name);
    const QByteArray dirBytes = QFile::encodeName(dir.path());
    // What a row leaves beside the test while the engine runs.
    std::unique_ptr<ChildBeside> child;
    std::unique_ptr<ImmutableFlag> immutable;
    // Gives the name to user 65534 with the given mode; the ASSERTs return only from this lambda.
    auto theirs = [&](mode_t mode) {
        ASSERT_EQ(chown(nameBytes.constData(), 65534, 65534), 0);
        ASSERT_EQ(chmod(nameBytes.constData(), mode), 0);
    };
    struct Case {
        const char* what;
        const char* refusal;
        // Planting another user's file, running a program as them, taking a lease as them or
        // setting the immutable flag takes root.
        bool needsRoot;
        // Plants what the name holds; false where this machine cannot.
        std::function<bool()> plant;
        std::function<void()> check;  // after the run, if anything
    } const cases[] = {
        {"symbolic link", "a symbolic link", false,
         [&] { return symlink(QFile::encodeName(target).constData(), nameBytes.constData()) == 0; },
         nullptr},
        {"dangling symbolic link", "a symbolic link", false,
         [&] {
             // A link to a name that does not exist: following it to create a file would leave
             // nowhere behind, which the test checks.
             return symlink(QFile::encodeName(path("nowhere")).constData(), nameBytes.constData()) == 0;
         },
         nullptr},
        {"second name of a file", "a file with a second name", false,
         [&] { return link(QFile::encodeName(target).constData(), nameBytes.constData()) == 0; },
         nullptr},
        {"fifo", "not a regular file", false, [&] { return mkfifo(nameBytes.constData(), 0600) == 0; },
         nullptr},
        {"directory", "a directory", false, [&] { return mkdir(nameBytes.constData(), 0700) == 0; },
         nullptr},
        {"another user's file", "another user's file", true,
         [&] {
             // Mode 0600 and owned by another user; root could still open it.
             writeFile(name, precious);
             theirs(0600);
             return true;
         },
         nullptr},
        // An open for writing would fail with ETXTBSY.
        {"another user's running program", "another user's file", true,
         [&] {
             // A copy of sleep, made executable and given to the other user.
             writeFile(name, fileBytes(QStringLiteral("/bin/sleep")));
             theirs(0755);
             child.reset(new ChildBeside([&](const auto&, const auto&) {
                 // Opened before dropping privileges; fexecve runs this descriptor, so the program
                 // runs from this very file.
                 const int program = open(nameBytes.constData(), O_RDONLY | O_CLOEXEC);
                 std::string fault = becomeOtherUser(dirBytes.constData());
                 if (fault.empty()) {
                     char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"),
                                           nullptr};
                     // On success nothing after this runs, and the close-on-exec report pipe
                     // closes, which the parent takes as ready.
                     fexecve(program, argv, environ);
                     fault = std::string("fexecve: ") + strerror(errno);
                 }
                 return fault;
             }));
             EXPECT_EQ(child->waitReady(), "");
             // Checks the plant: an open for writing of a running program fails with ETXTBSY.
             const int writable = open(nameBytes.constData(), O_WRONLY | O_CLOEXEC);
             const int error = writable < 0 ? errno : 0;
             if (writable >= 0)
                 close(writable);
             EXPECT_EQ(error, ETXTBSY) << "the program runs from the file";
             return true;
         },
         nullptr},
        // An open for writing would break the lease, with a signal to them.
        {"another user's leased file", "another user's file", true,
         [&] {
             writeFile(name, precious);
             theirs(0666);
             child.reset(new ChildBeside([&](const auto& ready, const auto& stopping) {
                 // static because the handler is a captureless lambda turned into a plain function
                 // pointer; volatile sig_atomic_t so the handler's write is seen afterwards.
                 static volatile sig_atomic_t signalled = 0;
                 // Opened read-only, as a read lease needs, before dropping privileges; after the
                 // drop the process is the file's owner, as F_SETLEASE requires.
                 const int leased = open(nameBytes.constData(), O_RDONLY | O_CLOEXEC);
                 std::string fault = becomeOtherUser(dirBytes.constData());
                 struct sigaction on = {};
                 // SIGIO is the signal a lease break sends the holder by default.
                 on.sa_handler = [](int) { signalled = 1; };
                 if (fault.empty() && (sigaction(SIGIO, &on, nullptr) != 0 ||
                                       fcntl(leased, F_SETLEASE, F_RDLCK) != 0))
                     fault = std::string("cannot take a lease: ") + strerror(errno);
                 if (!fault.empty())
                     return fault;
                 ready();
                 // Holds the lease until the parent closes go.
                 while (!stopping())
                     usleep(1000);
                 if (signalled)
                     return std::string("the lease-break signal reached the holder");
                 // A lease being broken reports a different lease type, so an open for writing
                 // still shows even if the signal went unseen.
                 if (fcntl(leased, F_GETLEASE) != F_RDLCK)
                     return std::string("the lease is being broken");
                 return std::string();
             }));
             EXPECT_EQ(child->waitReady(), "");
             return true;
         },
         [&] {
             // Stops the holder and takes its report: empty text and status 0 mean no open for
             // writing touched the lease.
             const ChildReport holder = child->stop();
             EXPECT_TRUE(WIFEXITED(holder.status) && WEXITSTATUS(holder.status) == 0)
                 << "status " << holder.status;
             EXPECT_EQ(holder.text, "");
         }},
        // The user's own, which even root may not open for writing.
        {"immutable file", "Operation not permitted", true,
         [&] {
             writeFile(name, precious);
             // Held until the case's cleanup, which resets it to clear the flag before unlinking.
             immutable.reset(new ImmutableFlag(name));
             return immutable->set;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root-only cases are passed over without a note.
        if (c.needsRoot && geteuid() != 0)
            continue;
        // A fresh target for each case, the file that the link cases point at.
        writeFile(target, precious);
        if (c.plant()) {
            // Snapshots taken before the run, compared after it to show nothing changed.
            const std::string planted = whatIsAt(name);
            const std::string pointedAt = whatIsAt(target);

            ChildReport run;
            // The engine runs in a forked child while inotify watches what the name holds for
            // opens.
            EXPECT_FALSE(openedDuring(name, [&] { run = runApart(name, alone); }));
            // A refusal is not a failure: the child must exit normally with 0.
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
            EXPECT_EQ(run.text, c.refusal);
            if (c.check)
                c.check();
            EXPECT_EQ(whatIsAt(name), planted);
            EXPECT_EQ(whatIsAt(target), pointedAt);
            // The dangling link's target must not have been created.
            EXPECT_EQ(whatIsAt(path("nowhere")), "nothing");
            // No scratch file or other entry is left behind.
            EXPECT_EQ(entriesOf(dir.path()),
                      (QStringList{QStringLiteral("accu"), QStringLiteral("alone"),
                                   QStringLiteral("target")}));
        } else {
            // Printed in gtest's own style; GTEST_SKIP would end the whole test and its remaining
            // cases.
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot be planted here (" << strerror(errno)
                      << ")\n";
        }
        // Kills and reaps any child before its file is removed, and clears the immutable flag.
        child.reset();
        immutable.reset();
        // rmdir removes the directory case; for anything else it fails and unlink removes the
        // name; ENOENT means nothing was planted.
        if (rmdir(nameBytes.constData()) != 0 && errno != ENOENT) {
            ASSERT_EQ(unlink(nameBytes.constData()), 0);
        }
        ASSERT_EQ(unlink(QFile::encodeName(target).constData()), 0);
    }
}

// Another user swaps the name, as fast as they can, between the user's own
// file and their FIFO, link and directory (renameat2 with RENAME_EXCHANGE)
// while engines run, in a directory of theirs.  No engine ends the process,
// each finds what a run alone finds, and nothing opens their FIFO.
TEST_F(GhtFiles, ANameSwappedWhileEnginesRunNeverLeadsThemElsewhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's swaps take root to set up";
    // Baseline counts, as in the test above.
    const RunAt alone(path("alone"));
    ASSERT_FALSE(alone.scratch);
    const QString theirs = path("theirs");
    const QByteArray theirsBytes = QFile::encodeName(theirs);
    // Their directory: as its owner they may rename within it, and 0755 lets others search it.
    ASSERT_EQ(mkdir(theirsBytes.constData(), 0755), 0);
    ASSERT_EQ(chown(theirsBytes.constData(), 65534, 65534), 0);
    const QString name = theirs + QStringLiteral("/ACCU.ght");
    writeFile(name, QByteArray("the user's own"));
    const QString fifo = theirs + QStringLiteral("/fifo");
    const QByteArray fifoBytes = QFile::encodeName(fifo);
    const QByteArray linkBytes = QFile::encodeName(theirs + QStringLiteral("/link"));
    const QByteArray dirBytes = QFile::encodeName(theirs + QStringLiteral("/dir"));
    // Their FIFO, link and directory, the three things they swap with the user's file.
    ASSERT_EQ(mkfifo(fifoBytes.constData(), 0600), 0);
    ASSERT_EQ(symlink("elsewhere", linkBytes.constData()), 0);
    ASSERT_EQ(mkdir(dirBytes.constData(), 0700), 0);
    // lchown so the link itself changes owner, not a target it points to.
    for (const QByteArray* theirOwn : {&fifoBytes, &linkBytes, &dirBytes})
        ASSERT_EQ(lchown(theirOwn->constData(), 65534, 65534), 0);

    std::ostringstream faults;
    int named = 0;
    ChildReport swaps;
    // Watches the FIFO's inode, whichever name it holds at a given moment.
    EXPECT_FALSE(openedDuring(fifo, [&] {
        ChildBeside swapper([&](const auto& ready, const auto& stopping) {
            // Runs as user 65534 in their directory, so relative names work.
            const std::string fault = becomeOtherUser(theirsBytes.constData());
            if (!fault.empty())
                return fault;
            // RENAME_EXCHANGE swaps two names atomically; a second swap with the same name puts
            // the user's file back.
            auto swap = [](const char* with) {
                return renameat2(AT_FDCWD, "ACCU.ght", AT_FDCWD, with, RENAME_EXCHANGE) == 0;
            };
            // A first pair of swaps shows that exchange works here before the child reports ready.
            if (!swap("fifo") || !swap("fifo"))
                return std::string("renameat2: ") + strerror(errno);
            ready();
            // Keeps swapping until told to stop; after each pair the name holds the user's file
            // again.
            while (!stopping())
                for (const char* with : {"fifo", "link", "dir"})
                    if (!swap(with) || !swap(with))
                        return std::string("renameat2: ") + strerror(errno);
            return std::string();
        });
        const std::string fault = swapper.waitReady();
        ASSERT_EQ(fault, "");
        // 200 engines in turn, each in a forked child; any refusal is accepted, but an abnormal
        // exit or counts unlike the baseline are recorded.
        for (int i = 0; i < 200; ++i) {
            const ChildReport run = runApart(name, alone);
            // Counts runs that voted into the named file, printed only as information.
            named += run.text == "the named file";
            if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 ||
                run.text.find("unlike") != std::string::npos)
                faults << "run " << i << ": " << run.text << " (status " << run.status << "); ";
        }
        // Stops the swapper; its report is empty unless a swap failed.
        swaps = swapper.stop();
    }));
    EXPECT_EQ(faults.str(), "");
    std::cout << "[          ] " << named << " of 200 engines voted into the named file\n";
    EXPECT_TRUE(WIFEXITED(swaps.status) && WEXITSTATUS(swaps.status) == 0) << "status " << swaps.status;
    EXPECT_EQ(swaps.text, "");
}

// A user other than root may not even open a file of their own mode 0000
// (EACCES): the engine runs as such a user in a child, in a directory every
// user may write as in /tmp, and tells the parent what went wrong, if
// anything.
TEST_F(GhtFiles, AFileTheUserMayNotOpenIsLeftAloneForAPrivateFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting the file of a user other than root takes root";
    const RunAt alone(path("alone"));
    ASSERT_FALSE(alone.scratch);
    const QString shared = path("shared");
    const QByteArray sharedBytes = QFile::encodeName(shared);
    // Widened by chmod because mkdir's mode is narrowed by the umask.
    ASSERT_EQ(mkdir(sharedBytes.constData(), 0700), 0);
    ASSERT_EQ(chmod(sharedBytes.constData(), 01777), 0);
    const QString name = shared + QStringLiteral("/ACCU.ght");
    writeFile(name, QByteArray("their own contents"));
    ASSERT_EQ(chown(QFile::encodeName(name).constData(), 65534, 65534), 0);
    // Mode 0000: not even the owner may open it; only root could.
    ASSERT_EQ(chmod(QFile::encodeName(name).constData(), 0), 0);
    const std::string planted = whatIsAt(name);

    const ChildReport child = inForkedChild([&] {
        // The child drops to user 65534 inside shared, so ACCU.ght below names a file there.
        std::string fault = becomeOtherUser(sharedBytes.constData());
        // Checks the user may write and search the directory, so a refusal can only come from the
        // file.
        if (fault.empty() && access(".", W_OK | X_OK) != 0)
            fault = "user 65534 cannot write " + shared.toStdString();
        if (!fault.empty())
            return fault;
        const RunAt run(QStringLiteral("ACCU.ght"));
        if (!run.scratch)
            return std::string("voted into the named file");
        // The file's mode must be the reason: open's EACCES text.
        if (run.refusal != "Permission denied")
            return "refused as " + run.refusal;
        if (run.maxVotes != alone.maxVotes || run.cells != alone.cells)
            return std::string("counts unlike a run alone");
        return std::string();
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << "status " << child.status;
    EXPECT_EQ(child.text, "");
    EXPECT_EQ(whatIsAt(name), planted);
    // Only the planted file: the private file left no name in the directory.
    EXPECT_EQ(entriesOf(shared), QStringList{QStringLiteral("ACCU.ght")});
}

// ---------------------------------------------------------------------------
// Detection search over hand-set counts

// 200 x 160 pixels, accs 4 (50 x 40 cells), pres 2, sres 2 (scales 1 and 2).
// Visited cells: rows 10 to 29, columns 15 to 48.
class GhtSearch : public ::testing::Test {
protected:
    // 200 x 160 with accs 4 gives 50 x 40 cells; pres 2 puts pidx 1 at half a turn.
    static constexpr int W = 200, H = 160;
    std::unique_ptr<Raster> edges{blankEdges(W, H)};
    std::vector<short> d = std::vector<short>(W * H, 0);
    // All-black shade, which passes any positive intensity limit.
    std::unique_ptr<Raster> shade{shadeRaster(W, H, [](int, int) { return 0; })};
    // Points 5 pixels around the centroid: two rows of 11 pixels each.
    Path contour{};
    RTable table{};

    void SetUp() override
    {
        for (const PathPoint& p : {PathPoint{0, 0}, PathPoint{10, 0}, PathPoint{10, 10},
                                   PathPoint{0, 10}})
            contour.push_back(p);
        // Ten entries all under key 0, so scores are count / scale / 10.
        for (int k = 0; k < 10; ++k)
            table.entries.insert({0.0f, RTableEntry{1, 0}});
        // The contour's centroid, which meanInside turns and places the points about.
        table.cx = 5;
        table.cy = 5;
    }

    // Returned in a unique_ptr so a test can drop one engine before making the next, since they
    // map the same file; d is both dx and dy, all zero.
    std::unique_ptr<GHough> engine(float smin = 1, float smax = 2, int accs = 4)
    {
        return std::make_unique<GHough>(edges.get(), d.data(), d.data(), 2, 2, accs, smin, smax);
    }
    // A reference into the mapping, for setting counts by hand; same layout as
    // SharedEngine::index.
    static quint16& cell(GHough& g, int sidx, int pidx, int row, int col)
    {
        return g.accu[sidx * g.sstride + pidx * g.plane + row * g.aw + col];
    }
    void search(GHough& g, std::vector<GHXform>* list, float intens = 96, float len = 0.55f,
                unsigned maxcount = 8)
    {
        // findMaxima fills list in score order, with at most maxcount entries, for this contour
        // and table over the shade raster.
        g.findMaxima(list, &contour, &table, maxcount, shade.get(), intens, len);
    }
    // Positions of the entries whose path is set; a null path marks an empty slot.
    static std::vector<std::pair<float, float>> places(const std::vector<GHXform>& list)
    {
        std::vector<std::pair<float, float>> v;
        for (const GHXform& x : list)
            if (x.path)
                v.push_back({x.x, x.y});
        return v;
    }
};

// Both limits are strict: the score must exceed len and the mean shade must lie below intens. At
// scale 2 the count is halved: 10 / 2 / 10 = 0.5 is not above 0.5, while 11 / 2 / 10 = 0.55 is.
TEST_F(GhtSearch, ScoreAndShadeLimitsAreStrict)
{
    struct Case {
        const char* what;
        int sidx;
        quint16 votes;
        float len;
        int shadeLevel;
        float intens;
        bool found;
    } const cases[] = {
        {"score equal to the minimum", 0, 5, 0.5f, 0, 96, false},
        {"score above the minimum", 0, 5, 0.49f, 0, 96, true},
        {"score divided by the scale", 1, 10, 0.5f, 0, 96, false},
        {"scale 2, above", 1, 11, 0.5f, 0, 96, true},
        {"shade equal to the limit", 0, 20, 0.55f, 96, 96, false},
        {"shade below the limit", 0, 20, 0.55f, 95, 96, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A uniform shade of the case's level at every pixel.
        shade.reset(shadeRaster(W, H, [&](int, int) { return c.shadeLevel; }));
        auto g = engine();
        // Cell row 20, column 30 of plane 1 (half a turn), at the case's scale.
        cell(*g, c.sidx, 1, 20, 30) = c.votes;
        std::vector<GHXform> list(8);
        search(*g, &list, c.intens, c.len);
        ASSERT_EQ(list.size(), 8u);
        if (!c.found) {
            EXPECT_EQ(list[0].path, nullptr);
            continue;
        }
        const GHXform& x = list[0];
        EXPECT_EQ(x.path, &contour);
        EXPECT_EQ(x.model, &table);
        EXPECT_EQ(x.x, 120);  // the cell's top-left pixel
        EXPECT_EQ(x.y, 80);
        // sidx 0 is scale 1 and sidx 1 scale 2: smin plus sidx whole steps.
        EXPECT_EQ(x.scale, 1.0f + c.sidx);
        // pidx 1 times astep, pi for two rotation steps.
        EXPECT_EQ(x.angle, g->astep);
        EXPECT_EQ(x.intensity, c.shadeLevel);
        EXPECT_FLOAT_EQ(x.score, c.votes / (1.0f + c.sidx) / 10);
        // Only one detection: every other slot stays empty.
        EXPECT_EQ(list[1].path, nullptr);
    }
}

// A count high enough to pass in each case, so only whether the search visits the cell decides;
// the cases sit on either side of each margin.
TEST_F(GhtSearch, MarginsBoundTheVisitedCells)
{
    struct Case {
        int row, col;
        bool visited;
    } const cases[] = {
        {10, 15, true}, {9, 20, false},  {29, 20, true}, {30, 20, false},
        {20, 14, false}, {20, 48, true}, {20, 49, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << "," << c.col);
        auto g = engine();
        cell(*g, 0, 0, c.row, c.col) = 100;
        std::vector<GHXform> list(8);
        search(*g, &list);
        EXPECT_EQ(list[0].path != nullptr, c.visited);
    }
}

// Each of the eight neighbours in turn holds one vote more than the centre, and then only that
// neighbour is reported: a cell is a maximum only when no neighbour is higher.
TEST_F(GhtSearch, LocalMaximumOfEightNeighbours)
{
    const int around[8][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (const auto& n : around) {
        SCOPED_TRACE(::testing::Message() << n[0] << "," << n[1]);
        auto g = engine();
        cell(*g, 0, 0, 20, 20) = 50;
        cell(*g, 0, 0, 20 + n[0], 20 + n[1]) = 51;
        std::vector<GHXform> list(8);
        // n[0] moves the row and n[1] the column, so x is 4 * column and y 4 * row.
        search(*g, &list);
        EXPECT_EQ(places(list), (std::vector<std::pair<float, float>>{
                                    {4.0f * (20 + n[1]), 4.0f * (20 + n[0])}}));
    }

    // A plateau: every equal cell is a maximum, in search order.
    auto g = engine();
    // Equal neighbours do not suppress each other, so all three cells are maxima.
    cell(*g, 0, 0, 20, 20) = 50;
    cell(*g, 0, 0, 20, 21) = 50;
    cell(*g, 0, 0, 21, 20) = 50;
    std::vector<GHXform> list(8);
    search(*g, &list);
    // Row-major search order: (20, 20), then (20, 21), then the next row's (21, 20).
    EXPECT_EQ(places(list), (std::vector<std::pair<float, float>>{{80, 80}, {84, 80}, {80, 84}}));
}

// Detections are merged into the list by descending score; a later detection with an equal score
// goes after the earlier one.
TEST_F(GhtSearch, MergeKeepsScoreOrderAndTheEarlierOfEqualScores)
{
    auto g = engine();
    cell(*g, 0, 0, 12, 20) = 20;  // score 2.0, found first
    cell(*g, 0, 0, 15, 20) = 15;  // 1.5
    cell(*g, 0, 0, 18, 20) = 15;  // 1.5, found last
    std::vector<GHXform> list(8);
    search(*g, &list);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(places(list), (std::vector<std::pair<float, float>>{{80, 48}, {80, 60}, {80, 72}}));
    EXPECT_FLOAT_EQ(list[0].score, 2.0f);
    EXPECT_FLOAT_EQ(list[1].score, 1.5f);
    EXPECT_FLOAT_EQ(list[2].score, 1.5f);
    // Unused slots keep score 0.
    for (int k = 3; k < 8; ++k)
        EXPECT_EQ(list[k].score, 0);

    // Equal scores that float rounds down (13 / 10 = 1.3): still the earlier
    // one first.
    {
        // Drops the first engine before the next is made; the first cells are set again afterwards
        // on a new engine.
        g.reset();
        auto e = engine();
        cell(*e, 0, 0, 15, 20) = 13;
        cell(*e, 0, 0, 18, 20) = 13;
        // Confirms that the float 1.3f is below the decimal 1.3, the rounding this case depends
        // on.
        ASSERT_LT(1.3f, 1.3);
        std::vector<GHXform> ties(8);
        search(*e, &ties);
        EXPECT_EQ(places(ties), (std::vector<std::pair<float, float>>{{80, 60}, {80, 72}}));
        e.reset();
        g = engine();
        cell(*g, 0, 0, 12, 20) = 20;
        cell(*g, 0, 0, 15, 20) = 15;
        cell(*g, 0, 0, 18, 20) = 15;
    }

    // The list's length limit.
    std::vector<GHXform> three(3);
    // maxcount 2: only the two best, and the list comes back with two entries though three were
    // given.
    search(*g, &three, 96, 0.55f, 2);
    EXPECT_EQ(places(three), (std::vector<std::pair<float, float>>{{80, 48}, {80, 60}}));
    EXPECT_EQ(three.size(), 2u);
    g.reset();  // one engine at a time: they share the file

    // A full list of real detections: an equal score stays out, a higher one
    // goes in and pushes the lowest out.
    Path other;
    struct Case {
        quint16 votes;
        bool inserted;
    } const cases[] = {{10, false}, {11, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.votes);
        auto e = engine();
        cell(*e, 0, 0, 20, 20) = c.votes;
        std::vector<GHXform> full;
        // Seven detections scored 3 and a last one scored 1, each with x k; the third constructor
        // argument shows up as x.
        for (int k = 0; k < 8; ++k)
            full.push_back(GHXform(&other, &table, k, 0, 1, 0, 0, k == 7 ? 1.0f : 3.0f));
        search(*e, &full);
        ASSERT_EQ(full.size(), 8u);
        // A count of 10 scores 1.0, equal to the lowest, and stays out; 11 scores 1.1 and replaces
        // it.
        EXPECT_EQ(full[7].path == &contour, c.inserted);
        // The entry before the last is not shifted.
        EXPECT_EQ(full[6].x, 6);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(full[k].path, &other);
    }
}

TEST_F(GhtSearch, CasesWithoutAMeaningfulScoreFindNothing)
{
    {
        // A list with no slots gets nothing.
        SCOPED_TRACE("empty list");
        auto g = engine();
        cell(*g, 0, 0, 20, 20) = 50;
        std::vector<GHXform> list;
        search(*g, &list);
        EXPECT_TRUE(list.empty());
    }
    {
        SCOPED_TRACE("table without entries");
        auto g = engine();
        cell(*g, 0, 0, 20, 20) = 50;
        // With no entries there is nothing to divide the score by, and nothing is reported; the
        // entries are restored for the blocks that follow.
        table.entries.clear();
        std::vector<GHXform> list(8);
        search(*g, &list);
        EXPECT_EQ(places(list).size(), 0u);
        for (int k = 0; k < 10; ++k)
            table.entries.insert({0.0f, RTableEntry{1, 0}});
    }
    {
        SCOPED_TRACE("scale 0");
        // Scales 0 and 1: the scale-0 cell is skipped and only the scale-1 cell at (22, 22) is
        // found.
        auto g = engine(0, 1);  // scales 0 and 1
        cell(*g, 0, 0, 20, 20) = 50;
        cell(*g, 1, 0, 22, 22) = 50;
        std::vector<GHXform> list(8);
        search(*g, &list);
        EXPECT_EQ(places(list), (std::vector<std::pair<float, float>>{{88, 88}}));
        EXPECT_EQ(list[0].scale, 1.0f);
    }
    {
        SCOPED_TRACE("no two points on one row");
        // Two points on different rows give the shade test no pixel to average, so its mean is NaN
        // and the detection is dropped.
        contour = Path();
        contour.push_back({0, 0});
        contour.push_back({10, 10});
        auto g = engine();
        cell(*g, 0, 0, 20, 20) = 50;
        std::vector<GHXform> list(8);
        search(*g, &list);
        EXPECT_EQ(places(list).size(), 0u);
    }
}

// With accs 64 the margins leave almost nothing to visit; the cases show that neighbours are
// compared by row and column within the plane, and that cells outside the visited part still count
// as neighbours.
TEST_F(GhtSearch, CellsBeyondTheMarginsCompareOnlyExistingNeighbours)
{
    // accs 64: 3 x 2 cells (plane 7, one cell of a third row); rows from 0
    // while below 1, columns from 0 while below 2.
    auto g = engine(1, 2, 64);
    // Cells at the raster's corner: a contour that stays inside there, also
    // when turned by half a turn.
    contour = Path();
    for (const PathPoint& p : {PathPoint{0, 0}, PathPoint{10, 0}, PathPoint{-10, 0}})
        contour.push_back(p);
    table.cx = 0;
    table.cy = 0;
    // aw 200 / 64 = 3 and plane 3 * 160 / 64 = 7: two full cell rows and one cell of a third.
    ASSERT_EQ(g->aw, 3);
    ASSERT_EQ(g->plane, 7);
    struct Case {
        const char* what;
        std::vector<std::pair<int, quint16>> cells;  // index, count
        std::vector<std::pair<float, float>> found;
    } const cases[] = {
        {"first cell of the accumulator", {{0, 50}}, {{0, 0}}},
        {"its neighbour below right", {{0, 50}, {4, 51}}, {}},
        {"first cell of the second plane, previous plane high", {{7, 50}, {4, 900}, {6, 900}},
         {{0, 0}}},
        {"right neighbour of the last visited column", {{1, 50}, {2, 60}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Flat indices: 4 is row 1, column 1 of plane 0, 6 is the third row's lone cell, and 7 is
        // plane 1's first cell, whose flat predecessors are not its neighbours.
        memset(g->accu, 0, 2 * static_cast<size_t>(g->size));
        for (const auto& [i, v] : c.cells)
            g->accu[i] = v;
        std::vector<GHXform> list(8);
        search(*g, &list, 96, 0.55f);
        EXPECT_EQ(places(list), c.found);
    }
}

// ---------------------------------------------------------------------------
// Shade test

TEST(GhtShade, PointOrder)
{
    // A point comes first when its y is smaller or, with equal y, when its x is; equal points
    // order neither way, as std::sort needs.
    struct Case {
        PathPoint a, b;
        bool before;
    } const cases[] = {
        {{5, 1}, {2, 3}, true},  {{2, 3}, {5, 1}, false}, {{2, 3}, {5, 3}, true},
        {{5, 3}, {2, 3}, false}, {{2, 3}, {2, 3}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(comparePathPoints(c.a, c.b), c.before);
    std::vector<PathPoint> pts = {{5, 3}, {2, 3}, {4, 1}};
    // Sorted by row first: (4, 1), then (2, 3) before (5, 3).
    std::sort(pts.begin(), pts.end(), comparePathPoints);
    EXPECT_EQ(pts[0].x, 4);
    EXPECT_EQ(pts[1].x, 2);
    EXPECT_EQ(pts[2].x, 5);
}

// Points sorted by row and x; each neighbouring pair on one row spans its pixels with both ends
// included. Scale 1, no turn, centroid and placement at 0, 0 keep the points where they are.
TEST(GhtShade, NeighbourPairsSpanTheirRow)
{
    // Three points on a row at 10, 20 and 30: pixels 10..20 and 20..30, 20
    // twice, 22 in all.  Only pixel 20 is bright.
    std::unique_ptr<Raster> shade(shadeRaster(64, 16, [](int x, int) { return x == 20 ? 220 : 0; }));
    Path p;
    for (float x : {30.0f, 10.0f, 20.0f})
        p.push_back({x, 5});
    p.push_back({40, 9});  // alone on its row
    RTable t = tableOf({}, 0, 0);
    // The bright pixel counted twice gives 2 * 220 over 22 pixels, 20.
    EXPECT_EQ(GHough::meanInside(shade.get(), &p, &t, 1, 0, 0, 0), 440 / 22);
}

// meanInside turns points about the centroid, scales them, places the centroid at (x, y), rounds
// halves away from zero, and returns the whole-number mean over the spans lying wholly inside the
// raster.
TEST(GhtShade, PlacementAndRounding)
{
    // Shade x, but x * x on row 10 and 200 + x, 100 + x on rows 9 and 11.
    std::unique_ptr<Raster> shade(shadeRaster(200, 160, [](int x, int y) {
        // Row 10 is x * x up to 255, and rows 9 and 11 are offset so that each case's row shows in
        // the mean.
        const int v = y == 10 ? x * x : y == 9 ? 200 + x : y == 11 ? 100 + x : x;
        return std::min(v, 255);
    }));
    const float quarter = static_cast<float>(M_PI / 2);
    // First case traced: (0, 0) and (10, 0) at (50, 40) span pixels 50 to 60, mean 55, and (0, 5)
    // is alone on row 45. The quarter turn sends (0, 5) to (-5, 0), so row 40 spans 45 to 50, mean
    // 47.5, cut to 47.
    struct Case {
        const char* what;
        std::vector<PathPoint> points;
        float cx, cy, s, angle, x, y;
        float mean;  // NaN: no pixel counted
    } const cases[] = {
        {"placed as is", {{0, 0}, {10, 0}, {0, 5}}, 0, 0, 1, 0, 50, 40, 55},
        {"centroid moved to the point", {{0, 0}, {10, 0}, {0, 5}}, 5, 0, 1, 0, 50, 40, 50},
        // (10, 0) turns to (0, 10) and (0, 5) to (-5, 0): span 45..50.
        {"quarter turn toward the y axis", {{0, 0}, {10, 0}, {0, 5}}, 0, 0, 1, quarter, 50, 40, 47},
        {"scaled after turning", {{0, 0}, {10, 0}, {0, 5}}, 0, 0, 2, quarter, 50, 40, 45},
        {"turned about the centroid", {{0, 0}, {10, 0}, {0, 5}}, 5, 0, 1, quarter, 50, 40, 47},
        {"whole grey levels", {{0, 10}, {1, 10}}, 0, 0, 1, 0, 0, 0, 0},
        // 0.5 and 3.5 go to 1 and 4: (1 + 4 + 9 + 16) / 4.
        {"x halves up", {{0, 10}, {3, 10}}, -0.5f, 0, 1, 0, 0, 0, 7},
        // -0.5 goes to -1, outside; 2.5 stays alone.
        {"negative x halves away from zero", {{0, 10}, {3, 10}}, 0.5f, 0, 1, 0, 0, 0, NAN},
        {"y 10.5 goes to row 11", {{0, 10}, {3, 10}}, 0, -0.5f, 1, 0, 0, 0, 101},
        {"y 9.5 goes to row 10", {{0, 10}, {3, 10}}, 0, 0.5f, 1, 0, 0, 0, 3},
        // A turn of 1e-13 lifts the points left of the centroid by under
        // 1e-11: 10.5 less that is row 10, not row 11, however small.
        {"a tiny turn still counts", {{0, 10}, {5, 10}, {9, 10}}, 10, 0, 1, 1e-13f, 10, 0.5f, 28},
        {"partly outside", {{0, 0}, {5, 0}, {10, 0}}, 0, 0, 1, 0, 192, 40, 194},
        {"other point outside", {{0, 0}, {10, 0}}, 0, 0, 1, 0, 195, 40, NAN},
        {"below the raster", {{0, 0}, {10, 0}}, 0, 0, 1, 0, 50, 160, NAN},
        {"no points", {}, 0, 0, 1, 0, 50, 40, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Path p;
        for (const PathPoint& q : c.points)
            p.push_back(q);
        RTable t = tableOf({}, c.cx, c.cy);
        // Static: it needs no engine, only the shade, the points, the table's centroid and the
        // pose.
        const float mean = GHough::meanInside(shade.get(), &p, &t, c.s, c.angle, c.x, c.y);
        // NaN never compares equal, so no-pixel cases check isnan instead.
        if (std::isnan(c.mean)) {
            EXPECT_TRUE(std::isnan(mean)) << mean;
        } else {
            EXPECT_EQ(mean, c.mean);
        }
    }
}

// ---------------------------------------------------------------------------
// The shipped scenes end to end

struct Planted {
    std::string image, model;
    float x, y, scale, degrees;
};

// Lines of truth.txt hold image, model, x, y, scale and degrees; blank and # lines are skipped, as
// are images with model -, which hold no planted object.
std::vector<Planted> plantedObjects()
{
    std::vector<Planted> v;
    std::ifstream truth(TD_SOURCE_DIR "/data/images/truth.txt");
    std::string line;
    while (std::getline(truth, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        Planted p;
        // A line that does not parse fully is dropped.
        if (in >> p.image >> p.model >> p.x >> p.y >> p.scale >> p.degrees && p.model != "-")
            v.push_back(p);
    }
    return v;
}

// Segmented shade raster, edges and gradients of a shipped image, as the
// open pipeline makes them.
struct Prepared {
    // shade and edges are owned here; dx and dy are arrays Canny allocates through the pointers
    // given to it, freed with delete[].
    std::unique_ptr<Raster> shade;
    std::unique_ptr<Raster> edges;
    short* dx = nullptr;
    short* dy = nullptr;
    ~Prepared()
    {
        delete[] dx;
        delete[] dy;
    }
};

// Segments the image with the shipped network, finds edges and runs Canny to produce edges and
// gradients in out.
void prepare(const std::string& file, Prepared* out)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // The network file is copied into a fresh working directory, which is current while the
    // segmentation is built and applied.
    ASSERT_TRUE(QFile::copy(TD_SOURCE_DIR "/data/run/nwork-16", work.filePath("nwork-16")));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.path().toLocal8Bit().constData()), 0);
    QImage image(QString(TD_SOURCE_DIR "/data/images/") + file.c_str());
    ASSERT_FALSE(image.isNull());
    out->shade.reset(new Raster(image.convertToFormat(QImage::Format_RGB32)));
    NetworkSegmentation seg(CLASSIFY);
    const bool usable = seg.usable();
    if (usable)
        seg.apply(*out->shade);
    // Restores the directory before asserting that the network was usable, so that failure does
    // not leave the process in the removed temporary directory.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(usable);
    EdgeFind(false).apply(*out->shade);
    // Default sigma and thresholds; Canny sets dx and dy.
    Canny canny(params::defaults::sigma, params::defaults::tlow, params::defaults::thigh, &out->dx,
                &out->dy);
    // An edges raster with the shade's channel count and size.
    out->edges.reset(new Raster(out->shade->c, out->shade->w, out->shade->h));
    canny.apply(*out->edges, *out->shade);
}

TEST(GhtScene, BestDetectionIsThePlantedObject)
{
    const std::vector<Planted> objects = plantedObjects();
    ASSERT_FALSE(objects.empty());
    // The global rotation count back at its default for buildRTable.
    params::pres = params::defaults::pres;
    for (const Planted& o : objects) {
        SCOPED_TRACE(o.image + " " + o.model);
        Prepared p;
        prepare(o.image, &p);
        ASSERT_TRUE(p.edges && p.dx && p.dy);
        Path model;
        std::ifstream(TD_SOURCE_DIR "/data/models/" + o.model) >> model;
        // A real model has over 100 points; fewer means the file did not read.
        ASSERT_GT(model.size(), 100u);
        RTable table;
        buildRTable(model, table);

        // Every engine parameter at its default, as the shipped pipeline runs.
        GHough g(p.edges.get(), p.dx, p.dy, params::defaults::pres, params::defaults::sres,
                 params::defaults::accs, params::defaults::smin, params::defaults::smax);
        g.accumulate(table);
        std::vector<GHXform> list(8);
        g.findMaxima(&list, &model, &table, 8, p.shade.get(), params::defaults::intens,
                     params::defaults::len);
        // The strongest detection must be this model, within 4 pixels of the truth once the cell's
        // top-left pixel is moved 2 pixels toward its centre, and its scale and angle within 1e-3.
        const GHXform& best = list[0];
        ASSERT_EQ(best.path, &model);
        // The cell's top-left pixel, within a cell of the centroid.
        EXPECT_NEAR(best.x + 2, o.x, 4);
        EXPECT_NEAR(best.y + 2, o.y, 4);
        EXPECT_NEAR(best.scale, o.scale, 1e-3);
        EXPECT_NEAR(best.angle * 180 / M_PI, o.degrees, 1e-3);
        // The shade under the placed contour must pass the intensity limit.
        EXPECT_LT(best.intensity, params::defaults::intens);
    }
}

}  // namespace
