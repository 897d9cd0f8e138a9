// ght-explore's candidate-keeping engine against the plain votes, bit for
// bit: every accumulator cell, maxVotes and the candidate heap in array
// order, under the parameter sets of the threat-scan engine's test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fast_paths_support.h"
#include "ghough.h"
#include "reference_pipeline.h"

namespace {

using namespace fastpaths;

const char* const accuFile = "/tmp/ACCU.ght";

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

void compareRun(const EdgeScene& s, RTable table, const GhtCase& c, unsigned keep,
                bool windowEnds)
{
    GHough g(copyOf(*s.edges), s.dx.data(), s.dy.data(), c.pres, c.sres, c.accs, c.smin, c.smax,
             accuFile);
    ASSERT_GT(g.size, 0);
    if (windowEnds)
        addWindowEnds(&table, g, 23);
    std::vector<float> grad((size_t)s.edges->w * s.edges->h);
    reference::quantizeGradients(g, s.dx.data(), s.dy.data(), grad.data());
    ASSERT_EQ(std::memcmp(g.grad, grad.data(), grad.size() * sizeof(float)), 0) << "directions";

    g.accumulate(table, keep);
    std::vector<quint16> cells(g.size, 0);
    quint16 maxVotes = 0;
    std::vector<reference::Candidate> candidates;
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
