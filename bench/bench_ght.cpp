// threat-scan's GHT on a shipped 640 x 480 scene under the default
// parameters: accumulate, the detection search, and both as one model's run.
//
// Two edge images of the desk scene: the one the open pipeline makes (Canny
// over the recoloured segmentation) and a denser one (Canny over the grey
// picture itself), for a cluttered photograph.

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

#include "imgtransform.h"
#include "match-ght.h"
#include "params.h"
#include "rtable.h"

namespace {

// One prepared input per edge choice: the recoloured class image, Canny's edges and gradients, the
// pistol's outline and its R-table, with the edge count reported beside every result.
struct Scene {
    std::unique_ptr<Raster> shade;
    std::unique_ptr<Raster> edges;
    short* dx = nullptr;
    short* dy = nullptr;
    Path model;
    RTable table;
    int edgePixels = 0;
};

// Setup errors end the process with status 1, so no benchmark runs on an incomplete scene.
void fail(const char* what)
{
    fprintf(stderr, "bench_ght: %s\n", what);
    exit(1);
}

Scene* makeScene(bool segmented)
{
    // Turns off every Qt debug category, so setup prints only warnings and above.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    auto* s = new Scene;
    QImage image(TD_SOURCE_DIR "/data/images/1-desk.png");
    if (image.isNull())
        fail("cannot read data/images/1-desk.png");
    s->shade.reset(new Raster(image.convertToFormat(QImage::Format_RGB32)));
    char old[4096];
    // Segmentation is built inside data/run, where nwork-16 is read; the starting directory is
    // saved first so it can be restored.
    if (!getcwd(old, sizeof old) || chdir(TD_SOURCE_DIR "/data/run") != 0)
        fail("cannot enter data/run");
    {
        NetworkSegmentation seg(CLASSIFY);
        if (!seg.usable())
            fail("data/run/nwork-16 is not usable");
        // The block ends before the directory changes back, so the segmentation object is gone by
        // then.
        seg.apply(*s->shade);
    }
    if (chdir(old) != 0)
        fail("cannot return to the working directory");
    // The class image is recoloured in place; shade is then Canny's source when segmented and the
    // image findMaxima reads.
    EdgeFind(false).apply(*s->shade);

    Raster grey(image.convertToFormat(QImage::Format_RGB32));
    Grayscale().apply(grey);
    // Argument 1 takes the recoloured segmentation; 0 takes the grey picture, whose texture gives
    // more edges.
    const Raster& source = segmented ? *s->shade : grey;
    // Canny hands its gradients out through dx and dy, which the engines read; nothing here frees
    // them.
    Canny canny(params::defaults::sigma, params::defaults::tlow, params::defaults::thigh, &s->dx,
                &s->dy);
    s->edges.reset(new Raster(MONO, source.w, source.h));
    canny.apply(*s->edges, source);
    // Counts EDGE pixels over all w x h cells, 307200 for a 640 x 480 image.
    for (int i = 0; i < s->edges->w * s->edges->h; ++i)
        s->edgePixels += s->edges->planes[0][i] == EDGE;

    std::ifstream(TD_SOURCE_DIR "/data/models/1-pistol.path") >> s->model;
    if (s->model.empty())
        fail("cannot read data/models/1-pistol.path");
    // The global is set before the R-table is built, so building sees the default.
    params::pres = params::defaults::pres;
    buildRTable(s->model, s->table);
    return s;
}

Scene& scene(bool segmented)
{
    // Each scene is built on first use, inside the benchmark function but before its timed loop,
    // and kept until exit.
    static Scene* s[2] = {nullptr, nullptr};
    if (!s[segmented])
        s[segmented] = makeScene(segmented);
    return *s[segmented];
}

GHough* newEngine(Scene& s)
{
    using namespace params::defaults;
    return new GHough(s.edges.get(), s.dx, s.dy, pres, sres, accs, smin, smax);
}

void label(benchmark::State& state, const Scene& s)
{
    state.counters["edge_pixels"] = s.edgePixels;
    state.counters["model_points"] = static_cast<double>(s.model.size());
}

// Each iteration times a fresh engine plus its votes.
void BM_Accumulate(benchmark::State& state)
{
    Scene& s = scene(state.range(0) != 0);
    for (auto _ : state) {
        std::unique_ptr<GHough> g(newEngine(s));
        g->accumulate(s.table);
        benchmark::DoNotOptimize(g->maxVotes);
    }
    label(state, s);
}

void BM_FindMaxima(benchmark::State& state)
{
    Scene& s = scene(state.range(0) != 0);
    // The votes are cast once outside the timing; each iteration then searches the same
    // accumulator with a fresh list of 8.
    std::unique_ptr<GHough> g(newEngine(s));
    g->accumulate(s.table);
    for (auto _ : state) {
        std::vector<GHXform> list(8);
        g->findMaxima(&list, &s.model, &s.table, 8, s.shade.get(), params::defaults::intens,
                      params::defaults::len);
        benchmark::DoNotOptimize(list.data());
    }
    label(state, s);
}

// One model's share of the open pipeline: engine, votes, search, unmapping.
void BM_AccumulateAndFindMaxima(benchmark::State& state)
{
    Scene& s = scene(state.range(0) != 0);
    for (auto _ : state) {
        std::unique_ptr<GHough> g(newEngine(s));
        g->accumulate(s.table);
        std::vector<GHXform> list(8);
        g->findMaxima(&list, &s.model, &s.table, 8, s.shade.get(), params::defaults::intens,
                      params::defaults::len);
        benchmark::DoNotOptimize(list.data());
    }
    label(state, s);
}

// Argument 1: the pipeline's edges over the segmentation; 0: the denser
// edges of the grey picture.
BENCHMARK(BM_Accumulate)->ArgName("segmented")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindMaxima)->ArgName("segmented")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccumulateAndFindMaxima)
    ->ArgName("segmented")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
