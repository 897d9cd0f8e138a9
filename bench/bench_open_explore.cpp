// ght-explore's open on the desk scene with one shipped model (the pistol)
// under the default parameters: every stage and the whole open, fast and
// plain side by side, with the table of ratios at the end.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ghough.h"
#include "open_support.h"
#include "params.h"
#include "reference_pipeline.h"

namespace {

using namespace openbench;
using namespace params::defaults;

Raster* copyOf(const Raster& r)
{
    Raster* c = new Raster(MONO, r.w, r.h);
    std::memcpy(c->planes[0], r.planes[0], (size_t)r.w * r.h);
    return c;
}

// An engine of plain parts that, like the explorer's, owns its edges.
struct PlainEngine : reference::Engine {
    std::vector<reference::Candidate> candidates;
    PlainEngine(Raster* edges, const short* dx, const short* dy)
        : reference::Engine(edges, dx, dy, params::defaults::pres, params::defaults::sres,
                            params::defaults::accs, params::defaults::smin,
                            params::defaults::smax, ScaleSteps::BelowMax, accumulatorFilePath())
    {
    }
    ~PlainEngine() { delete edges; }
};

// Steps 12 and 13: the engine over the edges, its votes keeping 8
// candidates; then its deletion at close.
template <bool fast>
void run(Raster* edges, const short* dx, const short* dy, const RTable& table)
{
    if (fast) {
        std::unique_ptr<GHough> g(
            new GHough(edges, dx, dy, pres, sres, accs, smin, smax, accumulatorFilePath()));
        g->accumulate(table, 8);
        benchmark::DoNotOptimize(g->candidates.data());
    } else {
        std::unique_ptr<PlainEngine> g(new PlainEngine(edges, dx, dy));
        reference::accumulateCandidates(*g, table, 8, g->accu, &g->maxVotes, &g->candidates);
        benchmark::DoNotOptimize(g->candidates.data());
    }
}

template <bool fast>
void BM_Ght(benchmark::State& st)
{
    const Scene& s = scene();
    const RTable& table = models()[0].table;
    for (auto _ : st) {
        st.PauseTiming();
        Raster* edges = copyOf(*s.edges.edges);
        st.ResumeTiming();
        run<fast>(edges, s.edges.dx, s.edges.dy, table);
    }
}

// The votes alone, into an accumulator whose pages are mapped already,
// cleared before each run outside the timing.
template <bool fast>
void BM_AccumulateMapped(benchmark::State& st)
{
    const Scene& s = scene();
    const RTable& table = models()[0].table;
    std::unique_ptr<GHough> g(
        new GHough(copyOf(*s.edges.edges), s.edges.dx, s.edges.dy, pres, sres, accs, smin, smax,
                   accumulatorFilePath()));
    std::vector<reference::Candidate> candidates;
    for (auto _ : st) {
        st.PauseTiming();
        std::fill(g->accu, g->accu + g->size, 0);
        g->maxVotes = 0;
        st.ResumeTiming();
        if (fast) {
            g->candidates.clear();
            g->accumulate(table, 8);
        } else {
            candidates.clear();
            reference::accumulateCandidates(*g, table, 8, g->accu, &g->maxVotes, &candidates);
        }
        benchmark::DoNotOptimize(g->maxVotes);
    }
}

// Steps 6 to 16: load, segment, recolour, Canny, the engine and its votes,
// the images for the views; the engine goes at close.
template <bool fast>
void BM_Open(benchmark::State& st)
{
    enterWorkingDir();
    const RTable& table = models()[0].table;
    for (auto _ : st) {
        Loaded l;
        Edges e;
        QImage segmented;
        QImage edges;
        openFront<fast>(&l, &e, &segmented, &edges);
        run<fast>(new Raster(*e.edges), e.dx, e.dy, table);
        benchmark::DoNotOptimize(segmented.constBits());
        benchmark::DoNotOptimize(edges.constBits());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    registerFront("ght-explore");
    registerStage("ght-explore/ght, 1 model, 8 candidates", BM_Ght<true>, BM_Ght<false>);
    registerStage("ght-explore/accumulate, pages mapped",
                  BM_AccumulateMapped<true>, BM_AccumulateMapped<false>);
    registerStage("ght-explore/whole open", BM_Open<true>, BM_Open<false>);
    return openbench::runWithRatios(argc, argv);
}
