#ifndef OPEN_SUPPORT_H
#define OPEN_SUPPORT_H

// The open pipeline's stages on a shipped 640 x 480 scene under the default
// parameters, each in its fast form (core/) and in its plain form
// (tests/reference_pipeline), and a console reporter that ends the run with
// a table of both times per stage and their ratio.
//
// Stages are registered as "<program>/<stage>/fast" and
// "<program>/<stage>/plain".  The table uses the median of the repetitions
// when there are several (--benchmark_repetitions=N), and CPU time, which
// the load of other processes on the machine disturbs less than wall time.
// Its ratio is the quotient of the two times as the table prints them, so
// that a reader can check it from the row.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "heaptuning.h"
#include "imgtransform.h"
#include "kohonen.h"
#include "params.h"
#include "path.h"
#include "reference_pipeline.h"
#include "refcnt.h"
#include "rtable.h"

namespace openbench {

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

inline const char* sceneFile() { return TD_SOURCE_DIR "/data/images/1-desk.png"; }

// A working directory holding a copy of the shipped "nwork-16"; the rasters'
// trace lines are switched off.
inline void enterWorkingDir()
{
    static QTemporaryDir* dir = nullptr;
    if (dir)
        return;
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    dir = new QTemporaryDir;
    if (!dir->isValid() ||
        !QFile::copy(QStringLiteral(TD_SOURCE_DIR "/data/run/nwork-16"), dir->filePath("nwork-16")) ||
        chdir(QFile::encodeName(dir->path()).constData()) != 0)
        fail("cannot prepare a working directory with nwork-16");
}

// Step 5 of the open: the image and the raster built from it.
struct Loaded {
    std::unique_ptr<QImage> image;
    std::unique_ptr<Raster> working;
};

inline Loaded load(const char* file = sceneFile())
{
    Loaded l;
    l.image.reset(new QImage(QString::fromLocal8Bit(file)));
    if (l.image->isNull())
        fail("cannot read a shipped sample image");
    l.working.reset(new Raster(*l.image));
    return l;
}

// Step 7: classes, then the recolouring (EdgeFind is the same in both forms).
inline void segmentFast(Raster& r)
{
    NetworkSegmentation seg(CLASSIFY);
    if (!seg.usable())
        fail("nwork-16 is not usable");
    seg.apply(r);
    EdgeFind(false).apply(r);
}

inline void segmentReference(Raster& r)
{
    KohonenNetwork net;
    if (!net.read("nwork-16"))
        fail("nwork-16 is not usable");
    reference::classify(net, r);
    EdgeFind(false).apply(r);
}

// Step 10: the edge raster and the gradients.
struct Edges {
    std::unique_ptr<Raster> edges;
    short* dx = nullptr;
    short* dy = nullptr;
    Edges() = default;
    Edges(const Edges&) = delete;
    Edges& operator=(const Edges&) = delete;
    ~Edges()
    {
        delete[] dx;
        delete[] dy;
    }
};

inline void cannyFast(const Raster& shade, Edges* e)
{
    using namespace params::defaults;
    Raster out(shade.c, shade.w, shade.h);
    Canny(sigma, tlow, thigh, &e->dx, &e->dy).apply(out, shade);
    e->edges.reset(new Raster(out));
}

inline void cannyReference(const Raster& shade, Edges* e)
{
    using namespace params::defaults;
    Raster out(shade.c, shade.w, shade.h);
    std::vector<short> dx;
    std::vector<short> dy;
    reference::cannyEdges(shade.planes[0], shade.h, shade.w, sigma, tlow, thigh, out.planes[0],
                          &dx, &dy);
    // Handed on as the chain hands them: arrays the caller frees.
    e->dx = new short[dx.size()];
    e->dy = new short[dy.size()];
    std::copy(dx.begin(), dx.end(), e->dx);
    std::copy(dy.begin(), dy.end(), e->dy);
    e->edges.reset(new Raster(out));
}

// Steps 5 to 10 in one form: the loaded image segmented and recoloured, its
// segmented picture, the edges and their picture.
template <bool fast>
void openFront(Loaded* l, Edges* e, QImage* segmented, QImage* edges,
               const char* file = sceneFile())
{
    *l = load(file);
    if (fast)
        segmentFast(*l->working);
    else
        segmentReference(*l->working);
    *segmented = l->working->toQImage();
    if (fast)
        cannyFast(*l->working, e);
    else
        cannyReference(*l->working, e);
    *edges = e->edges->toQImage();
}

// The recoloured classes and the edges of the scene, made once.
struct Scene {
    Loaded loaded;
    Edges edges;
};

inline const Scene& scene()
{
    static Scene* s = nullptr;
    if (!s) {
        enterWorkingDir();
        s = new Scene;
        s->loaded = load();
        segmentFast(*s->loaded.working);
        cannyFast(*s->loaded.working, &s->edges);
    }
    return *s;
}

// The shipped models, quantised with the default pres.
struct Model {
    std::string name;
    Path path;
    RTable table;
};

inline std::vector<Model>& models()
{
    static std::vector<Model>* m = nullptr;
    if (!m) {
        m = new std::vector<Model>;
        params::pres = params::defaults::pres;
        for (const char* name : {"1-pistol.path", "2-knife.path", "3-grenade.path"}) {
            m->push_back(Model{name, Path(), RTable()});
            std::ifstream(std::string(TD_SOURCE_DIR "/data/models/") + name) >> m->back().path;
            if (m->back().path.empty())
                fail("cannot read a shipped model");
        }
        for (Model& model : *m)
            buildRTable(model.path, model.table);
    }
    return *m;
}

// Stage names in the order they were registered, for the table.
inline std::vector<std::string>& stages()
{
    static std::vector<std::string> names;
    return names;
}

// Registers "<name>/fast" and "<name>/plain", or the forms named so.
template <class Fast, class Reference>
void registerStage(const std::string& name, Fast fast, Reference reference,
                   const std::string& fastForm = "fast", const std::string& referenceForm = "plain")
{
    stages().push_back(name);
    benchmark::RegisterBenchmark((name + "/" + fastForm).c_str(), fast)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/" + referenceForm).c_str(), reference)
        ->Unit(benchmark::kMillisecond);
}

// The front's two stages for either program.
inline void registerFront(const std::string& program)
{
    // The image is loaded anew for each run, outside the timing: the stage
    // works in place.
    const auto segmentation = [](void (*segment)(Raster&)) {
        return [segment](benchmark::State& st) {
            enterWorkingDir();
            for (auto _ : st) {
                st.PauseTiming();
                Loaded l = load();
                st.ResumeTiming();
                segment(*l.working);
                benchmark::DoNotOptimize(l.working->planes[0][0]);
            }
        };
    };
    const auto canny = [](void (*detect)(const Raster&, Edges*)) {
        return [detect](benchmark::State& st) {
            const Raster& shade = *scene().loaded.working;
            for (auto _ : st) {
                Edges e;
                detect(shade, &e);
                benchmark::DoNotOptimize(e.edges->planes[0][0]);
            }
        };
    };
    registerStage(program + "/segmentation", segmentation(segmentFast),
                  segmentation(segmentReference));
    registerStage(program + "/canny", canny(cannyFast), canny(cannyReference));
}

// The console output, keeping each benchmark's CPU time: the median of its
// repetitions when there are several, otherwise its last run.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate;
            if (median && run.aggregate_name != "median")
                continue;
            Time& t = times[run.run_name.function_name];
            if (median || !t.median) {
                t.cpu = run.GetAdjustedCPUTime();
                t.median = median;
            }
        }
    }

    // The benchmark's time in its unit; 0 when it did not run.
    double cpuTime(const std::string& name) const
    {
        const auto t = times.find(name);
        return t == times.end() ? 0 : t->second.cpu;
    }

private:
    struct Time {
        double cpu = 0;
        bool median = false;
    };
    std::map<std::string, Time> times;
};

// The console output, then one line per stage: fast, plain, ratio.
class RatioReporter : public MedianReporter {
public:
    struct Columns {
        // The forms' names: the stages' last name part and the table's columns.
        const char* fast = "fast";
        const char* reference = "plain";
        // reference / fast by default; fast / reference when set.
        bool fastOverReference = false;
    };
    RatioReporter() = default;
    explicit RatioReporter(Columns columns) : columns(columns) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        MedianReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            for (const char* f : {columns.fast, columns.reference}) {
                const std::string suffix = std::string("/") + f;
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    const std::string stage = name.substr(0, name.size() - suffix.size());
                    if (std::find(order.begin(), order.end(), stage) == order.end())
                        order.push_back(stage);
                }
            }
        }
    }

    void Finalize() override
    {
        benchmark::ConsoleReporter::Finalize();
        const std::string quotient = columns.fastOverReference
                                         ? std::string(columns.fast) + " / " + columns.reference
                                         : std::string(columns.reference) + " / " + columns.fast;
        std::printf("\n%-44s %14s %14s %14s\n", "stage (CPU time, median)", columns.fast,
                    columns.reference, quotient.c_str());
        for (const std::string& name : stages().empty() ? order : stages()) {
            const double fast = time(name, columns.fast);
            const double reference = time(name, columns.reference);
            if (fast == 0 && reference == 0)
                continue;  // filtered out
            std::printf("%-44s %11.2f ms %11.2f ms %13.2fx\n", name.c_str(), fast, reference,
                        ratio(name));
        }
        std::fflush(stdout);
    }

    // The quotient of the stage's two times as the table prints them; 0
    // when a time is missing.
    double ratio(const std::string& name) const
    {
        const double fast = time(name, columns.fast);
        const double reference = time(name, columns.reference);
        if (fast <= 0 || reference <= 0)
            return 0;
        return columns.fastOverReference ? fast / reference : reference / fast;
    }

private:
    // The median in ms as printed, to two decimals.
    double time(const std::string& stage, const char* form) const
    {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.2f", cpuTime(stage + "/" + form));
        return std::strtod(shown, nullptr);
    }

    Columns columns;
    std::vector<std::string> order;
};

// Both forms run under the programs' allocator setting.
inline int runWithRatios(int argc, char** argv)
{
    keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace openbench

#endif
