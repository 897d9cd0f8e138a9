// threat-scan's open on the desk scene with the shipped models under the
// default parameters: every stage and the whole open, fast and plain side by
// side, with the table of ratios at the end.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "match-ght.h"
#include "open_support.h"
#include "params.h"
#include "reference_pipeline.h"

namespace {

using namespace openbench;
using namespace params::defaults;

// Step 13: one engine per model, its votes, its search, its deletion; one
// detection list over all models.
template <bool fast>
void modelLoop(const Raster& shade, Edges& e, std::vector<GHXform>* detections)
{
    detections->assign(8, GHXform());
    std::shared_ptr<const GradientDirections> directions;
    for (Model& m : models()) {
        if (fast) {
            std::unique_ptr<GHough> g(
                new GHough(e.edges.get(), e.dx, e.dy, pres, sres, accs, smin, smax, directions));
            directions = g->directions;
            g->accumulate(m.table);
            g->findMaxima(detections, &m.path, &m.table, 8, const_cast<Raster*>(&shade), intens, len);
        } else {
            std::unique_ptr<reference::Engine> g(new reference::Engine(
                e.edges.get(), e.dx, e.dy, pres, sres, accs, smin, smax, ScaleSteps::ThroughMax,
                accumulatorFilePath()));
            reference::accumulate(*g, m.table, g->accu, &g->maxVotes);
            reference::findMaxima(*g, g->accu, detections, &m.path, &m.table, 8,
                                  const_cast<Raster*>(&shade), intens, len, reference::meanInside);
        }
    }
}

template <bool fast>
void BM_Ght(benchmark::State& st)
{
    Scene& s = const_cast<Scene&>(scene());
    std::vector<GHXform> detections;
    for (auto _ : st) {
        modelLoop<fast>(*s.loaded.working, s.edges, &detections);
        benchmark::DoNotOptimize(detections.data());
    }
}

// The votes of one model (the pistol) into the accumulator of an engine just
// made (made and deleted outside the timing): the plain engine maps the file
// afresh, so the votes touch its pages for the first time; the program's
// engine takes over the mapping the previous one released ...
template <bool fast>
void BM_AccumulateFresh(benchmark::State& st)
{
    Scene& s = const_cast<Scene&>(scene());
    Model& m = models()[0];
    for (auto _ : st) {
        st.PauseTiming();
        if (fast) {
            std::unique_ptr<GHough> g(new GHough(s.edges.edges.get(), s.edges.dx, s.edges.dy, pres,
                                                 sres, accs, smin, smax));
            st.ResumeTiming();
            g->accumulate(m.table);
            benchmark::DoNotOptimize(g->maxVotes);
            st.PauseTiming();
        } else {
            std::unique_ptr<reference::Engine> g(
                new reference::Engine(s.edges.edges.get(), s.edges.dx, s.edges.dy, pres, sres, accs,
                                      smin, smax, ScaleSteps::ThroughMax, accumulatorFilePath()));
            st.ResumeTiming();
            reference::accumulate(*g, m.table, g->accu, &g->maxVotes);
            benchmark::DoNotOptimize(g->maxVotes);
            st.PauseTiming();
        }
        st.ResumeTiming();
    }
}

// ... and into an accumulator whose pages are mapped already, cleared
// before each run outside the timing: the vote loop alone.
template <bool fast>
void BM_AccumulateMapped(benchmark::State& st)
{
    Scene& s = const_cast<Scene&>(scene());
    Model& m = models()[0];
    std::unique_ptr<GHough> g(
        new GHough(s.edges.edges.get(), s.edges.dx, s.edges.dy, pres, sres, accs, smin, smax));
    for (auto _ : st) {
        st.PauseTiming();
        std::fill(g->accu, g->accu + g->size, 0);
        g->maxVotes = 0;
        st.ResumeTiming();
        if (fast)
            g->accumulate(m.table);
        else
            reference::accumulate(*g, m.table, g->accu, &g->maxVotes);
        benchmark::DoNotOptimize(g->maxVotes);
    }
}

// Steps 5 to 16: load, segment, recolour, Canny, the model loop, the
// images for the views.
template <bool fast>
void BM_Open(benchmark::State& st)
{
    enterWorkingDir();
    models();
    for (auto _ : st) {
        Loaded l;
        Edges e;
        QImage segmented;
        QImage edges;
        openFront<fast>(&l, &e, &segmented, &edges);
        std::vector<GHXform> detections;
        modelLoop<fast>(*l.working, e, &detections);
        benchmark::DoNotOptimize(detections.data());
        benchmark::DoNotOptimize(segmented.constBits());
        benchmark::DoNotOptimize(edges.constBits());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    registerFront("threat-scan");
    registerStage("threat-scan/ght+findMaxima, 3 models", BM_Ght<true>, BM_Ght<false>);
    registerStage("threat-scan/accumulate, engine just made",
                  BM_AccumulateFresh<true>, BM_AccumulateFresh<false>);
    registerStage("threat-scan/accumulate, pages mapped",
                  BM_AccumulateMapped<true>, BM_AccumulateMapped<false>);
    registerStage("threat-scan/whole open", BM_Open<true>, BM_Open<false>);
    return openbench::runWithRatios(argc, argv);
}
