// ght-explore's candidate-keeping engine against the plain votes, bit for
// bit: every accumulator cell, maxVotes and the candidate heap in array
// order, under the parameter sets of the threat-scan engine's test.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "accumulator-file.h"
#include "fast_paths_support.h"
#include "ghough.h"
#include "reference_pipeline.h"

namespace {

using namespace fastpaths;

std::string firstDifference(const quint16* got, const quint16* want, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return "cell " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                   std::to_string(want[i]);
    return "";
}

void expectSameCandidates(const std::vector<GHCandidate>& got,
                          const std::vector<reference::Candidate>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("candidate " + std::to_string(i));
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].sidx, want[i].sidx);
        EXPECT_EQ(got[i].pidx, want[i].pidx);
        EXPECT_EQ(got[i].votes, want[i].votes);
    }
}

// The engine owns its edge raster: hand it a copy.
Raster* copyOf(const Raster& r)
{
    Raster* c = new Raster(MONO, r.w, r.h);
    std::memcpy(c->planes[0], r.planes[0], (size_t)r.w * r.h);
    return c;
}

// held: candidates both sides hold before the run.
void compareRun(const EdgeScene& s, RTable table, const GhtCase& c, unsigned keep,
                bool windowEnds, const std::vector<reference::Candidate>& held = {})
{
    GHough g(copyOf(*s.edges), s.dx.data(), s.dy.data(), c.pres, c.sres, c.accs, c.smin, c.smax,
             accumulatorFilePath());
    ASSERT_GT(g.size, 0);
    if (windowEnds)
        addWindowEnds(&table, g, 23);
    std::vector<float> grad((size_t)s.edges->w * s.edges->h);
    reference::quantizeGradients(g, s.dx.data(), s.dy.data(), grad.data());
    ASSERT_EQ(std::memcmp(g.grad, grad.data(), grad.size() * sizeof(float)), 0) << "directions";

    for (const reference::Candidate& h : held)
        g.candidates.push_back(GHCandidate{h.x, h.y, h.sidx, h.pidx, h.votes});
    g.accumulate(table, keep);
    std::vector<quint16> cells(g.size, 0);
    quint16 maxVotes = 0;
    std::vector<reference::Candidate> candidates = held;
    reference::accumulateCandidates(g, table, keep, cells.data(), &maxVotes, &candidates);
    EXPECT_EQ(firstDifference(g.accu, cells.data(), cells.size()), "");
    EXPECT_EQ(g.maxVotes, maxVotes);
    expectSameCandidates(g.candidates, candidates);
}

TEST(FastExplorerGht, cellsMaxVotesAndCandidatesMatchThePlainVotes)
{
    quietRasters();
    Path knife = loadModel("2-knife.path");
    ASSERT_FALSE(knife.empty());
    unsigned seed = 101;
    for (const SceneCase& sc : sceneCases())
        for (const GhtCase& c : ghtCases()) {
            EdgeScene s = makeScene(sc, seed++);
            RTable model = modelTable(knife, c.pres);
            RTable random = randomTable(120, c.pres, seed++);
            // The open's 8 and a long heap with the model, one with the
            // random table.
            const std::pair<const RTable*, unsigned> runs[] = {
                {&model, 8u}, {&model, 50u}, {&random, 1u}};
            for (const auto& run : runs) {
                const RTable* t = run.first;
                const unsigned keep = run.second;
                SCOPED_TRACE(std::string(sc.what) + ", " + c.what +
                             (t == &model ? ", knife" : ", random table") + ", keep " +
                             std::to_string(keep));
                compareRun(s, *t, c, keep, t == &random);
            }
        }
}

// Keeps from none to more than the heap ever holds, over an empty array,
// over a heap already longer than the keep, and over an array that is no
// heap: a cell beyond the first two holds more votes than its parent, and
// stops the first pixel's climbs through it.
TEST(FastExplorerGht, heldCandidatesAndEveryKeepMatchThePlainRun)
{
    quietRasters();
    const GhtCase& c = ghtCases().front();
    // One edge pixel of direction 0 and a few entries of that key: every
    // count stays 1, so whatever its first votes leave in the array stays.
    EdgeScene s = randomScene(200, 200, 7, 0);
    s.edges->planes[0][100 * 200 + 100] = EDGE;
    s.dx[100 * 200 + 100] = 100;
    s.dy[100 * 200 + 100] = 0;
    RTable table;
    for (int k = 0; k < 4; ++k)
        table.entries.insert({0.0f, RTableEntry{10.0f + 15 * k, 0.7f * k}});
    std::vector<reference::Candidate> heap;
    for (int k = 0; k < 12; ++k)
        heap.push_back(reference::Candidate{k, 2 * k, k % 3, k % 5, quint16(900 - 70 * k)});
    const std::vector<reference::Candidate> notHeap = {
        {1, 1, 0, 0, 5}, {2, 2, 0, 0, 0}, {3, 3, 0, 0, 0}, {4, 4, 0, 0, 60000}, {5, 5, 0, 0, 0}};
    const struct {
        const char* what;
        const std::vector<reference::Candidate>* held;
    } helds[] = {{"nothing held", nullptr}, {"a heap of 12", &heap}, {"no heap", &notHeap}};
    for (const auto& h : helds)
        for (unsigned keep : {0u, 1u, 2u, 8u, 64u, 65u, 300u}) {
            SCOPED_TRACE(std::string(h.what) + ", keep " + std::to_string(keep));
            compareRun(s, table, c, keep, true,
                       h.held ? *h.held : std::vector<reference::Candidate>());
        }
}

// Every pixel a direction-0 edge pixel, entries of r 0 (each vote lands on
// its pixel) and one 16 x 16 cell per plane: rotation steps 0 and 2 take 156
// votes per pixel, 1 and 3 take 300 and carry the cell past 65535.  The
// kept candidates hold about 39936 votes by then, more than the wrapped
// cell ends with, though the votes on the way to 65535 climb past them.
RTable wrappingTable()
{
    RTable table;
    for (int k = 0; k < 156; ++k)
        table.entries.insert({0.0f, RTableEntry{0.0f, 0.01f * k}});
    for (int k = 0; k < 300; ++k)
        table.entries.insert({static_cast<float>(M_PI / 2), RTableEntry{0.0f, 0.01f * k}});
    return table;
}

TEST(FastExplorerGht, aCellThatWrapsAboveTheKeptCandidatesMatches)
{
    quietRasters();
    compareRun(allEdgesScene(16, 16), wrappingTable(), {"one cell", 4, 2, 16, 0.5f, 1.5f}, 8,
               false);
}

// More votes above the kept candidates than a rotation step may hold as
// events: the step is taken back and voted again in order.  The scene is the
// one above, whose wrapping steps push some 25000 votes past the floor.
TEST(FastExplorerGht, stepsWithTooManyVotesAboveTheFloorMatch)
{
    quietRasters();
    struct Restore {
        std::size_t limit = maxVoteEvents;
        ~Restore() { maxVoteEvents = limit; }
    } restore;
    const EdgeScene s = allEdgesScene(16, 16);
    const RTable table = wrappingTable();
    for (std::size_t limit : {0u, 1u, 500u}) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " events");
        maxVoteEvents = limit;
        compareRun(s, table, {"one cell", 4, 2, 16, 0.5f, 1.5f}, 8, false);
    }
}

// With one rotation step and a spill column, a plane's votes reach into the
// next scale step's plane: a 5 x 4 raster of 4 x 4 cells has one cell per
// plane, and the column x = 4 votes into the next plane's cell.  Candidates
// held from before fill the heap, so the floor is above 0 from the start.
TEST(FastExplorerGht, planesSharingACellWithinOneRotationStepMatch)
{
    quietRasters();
    EdgeScene s = allEdgesScene(5, 4);
    RTable table;
    for (int k = 0; k < 3; ++k)
        table.entries.insert({0.0f, RTableEntry{0.0f, 0.5f * k}});
    std::vector<reference::Candidate> held;
    for (int k = 0; k < 12; ++k)
        held.push_back(reference::Candidate{k, k, 0, 0, 1});
    compareRun(s, table, {"spill", 1, 3, 4, 0.5f, 1.5f}, 8, false, held);
}

// A cell at the row seam that collects two rows' columns and wraps: 31 x 32
// pixels of 16 x 16 cells, 150 entries of r 0 at key 0.  Only its votes
// climb past the 40000 of the candidates held from before; the second
// rotation step casts nothing.  Against the plain run, and against the same
// engine fed vote by vote through vote(), in an accumulator file of its own.
TEST(FastExplorerGht, aSeamCellThatWrapsMatches)
{
    quietRasters();
    RTable table;
    for (int k = 0; k < 150; ++k)
        table.entries.insert({0.0f, RTableEntry{0.0f, 0.01f * k}});
    std::vector<reference::Candidate> held;
    for (int k = 0; k < 8; ++k)
        held.push_back(reference::Candidate{k, k, 0, 0, 40000});
    const EdgeScene s = allEdgesScene(31, 32);
    const GhtCase c{"seam", 2, 1, 16, 1.0f, 1.0f};
    compareRun(s, table, c, 8, false, held);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray ownFile = QFile::encodeName(dir.filePath("ACCU.ght"));
    GHough fast(copyOf(*s.edges), s.dx.data(), s.dy.data(), c.pres, c.sres, c.accs, c.smin, c.smax,
                accumulatorFilePath());
    GHough byVote(copyOf(*s.edges), s.dx.data(), s.dy.data(), c.pres, c.sres, c.accs, c.smin,
                  c.smax, ownFile.constData());
    for (GHough* g : {&fast, &byVote})
        for (const reference::Candidate& h : held)
            g->candidates.push_back(GHCandidate{h.x, h.y, h.sidx, h.pidx, h.votes});
    fast.accumulate(table, 8);
    const int w = s.edges->w;
    float rot = 0;
    for (int pidx = 0; pidx < c.pres; ++pidx, rot = rot + byVote.astep)
        for (int at = 0; at < w * s.edges->h; ++at) {
            if (s.edges->planes[0][at] != EDGE)
                continue;
            const ghtrule::KeyWindow win = ghtrule::keyWindow(byVote.grad[at], rot, byVote.astep);
            for (auto it = table.entries.lower_bound(win.lo);
                 it != table.entries.end() && !(win.hi < it->first); ++it)
                byVote.vote(pidx, at % w, at / w, it->second.r, it->second.alpha);
            if (byVote.candidates.size() > 8)
                byVote.candidates.resize(8);
        }
    EXPECT_EQ(firstDifference(fast.accu, byVote.accu, fast.size), "");
    EXPECT_EQ(fast.maxVotes, byVote.maxVotes);
    std::vector<reference::Candidate> voted;
    for (const GHCandidate& b : byVote.candidates)
        voted.push_back(reference::Candidate{b.x, b.y, b.sidx, b.pidx, b.votes});
    expectSameCandidates(fast.candidates, voted);
}

// Two pixels whose votes all go to their own cells (entries of r 0): each
// pixel's last votes climb above the candidates the pixels before left.
TEST(FastExplorerGht, votesIntoThePixelsOwnCellsMatch)
{
    quietRasters();
    EdgeScene s = randomScene(40, 40, 3, 0);
    for (int at : {10 * 40 + 10, 30 * 40 + 30}) {
        s.edges->planes[0][at] = EDGE;
        s.dx[at] = 100;
        s.dy[at] = 0;
    }
    RTable table;
    for (int k = 0; k < 6; ++k)
        table.entries.insert({0.0f, RTableEntry{0.0f, 0.3f * k}});
    for (unsigned keep : {1u, 2u, 3u}) {
        SCOPED_TRACE("keep " + std::to_string(keep));
        compareRun(s, table, {"own cell", 2, 1, 4, 0.5f, 1.5f}, keep, false);
    }
}

// The open's run: the desk scene's edges (plain Canny over the plain
// segmentation), a shipped model, the defaults and 8 candidates.
TEST(FastExplorerGht, theDeskSceneWithEachModelMatchesThePlainRun)
{
    quietRasters();
    std::unique_ptr<Raster> r = loadImage("1-desk.png");
    ASSERT_TRUE(r);
    KohonenNetwork net;
    ASSERT_TRUE(net.read(TD_SOURCE_DIR "/data/run/nwork-16"));
    reference::classify(net, *r);
    EdgeFind(false).apply(*r);
    std::vector<uchar> grey(r->planes[0], r->planes[0] + (size_t)r->w * r->h);
    EdgeScene s = cannyScene(grey, r->w, r->h);
    using namespace params::defaults;
    for (const char* name : {"1-pistol.path", "2-knife.path", "3-grenade.path"}) {
        SCOPED_TRACE(name);
        const Path path = loadModel(name);
        ASSERT_FALSE(path.empty());
        compareRun(s, modelTable(path, pres), {"defaults", pres, sres, accs, smin, smax}, 8,
                   false);
    }
}

}  // namespace
