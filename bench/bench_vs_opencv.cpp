// threat-scan's stages against OpenCV's (one thread), side by side on the
// shipped sample images under the default parameters, with the three ratios
// and their targets at the end:
//
// - canny: the detector with its gradients, against GaussianBlur(11 x 11,
//   1.6) + Canny(50, 100);
// - GHT per model: an engine made, its votes, its detection search, its
//   deletion, against GeneralizedHoughGuil::detect on OpenCV's own edges and
//   gradients, for every model on every image;
// - whole open: loading the image, segmentation, recolouring, Canny, the
//   model loop and the views' images, against Guil's detect for each model.
//
// The models are the three shipped ones and the pistol and the knife
// mirrored: five outlines.  Each side's templates (R-tables, Guil's
// features) are made once, outside the timing, as the programs make the
// R-tables at start-up.
//
// Run it in a private /tmp, since the engines recreate "/tmp/ACCU.ght":
//   unshare -m sh -c 'mount -t tmpfs tmpfs /tmp && ./bench_vs_opencv'
// Without arguments it runs 9 randomly interleaved repetitions of each case
// on the CPU it started on and reports their medians.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>

#include "match-ght.h"
#include "open_support.h"
#include "params.h"

namespace {

using namespace openbench;
using namespace params::defaults;

const char* const sceneFiles[] = {"1-desk.png",  "2-bag.ppm",    "3-shelf.png",
                                  "4-table.ppm", "5-locker.ppm", "6-empty.png"};

std::string scenePath(const char* name)
{
    return std::string(TD_SOURCE_DIR "/data/images/") + name;
}

// One image as both sides see it: the recoloured classes (the detectors'
// input), our edges and gradients, OpenCV's edges and gradients.
struct Prepared {
    std::unique_ptr<Raster> shade;
    Edges ours;
    cv::Mat edges;
    cv::Mat dx;
    cv::Mat dy;
};

cv::Mat asMat(const Raster& r)
{
    return cv::Mat(r.h, r.w, CV_8UC1, r.planes[0]);
}

void cvCanny(const cv::Mat& shade, cv::Mat* blurred, cv::Mat* edges)
{
    cv::GaussianBlur(shade, *blurred, cv::Size(11, 11), 1.6);
    cv::Canny(*blurred, *edges, 50, 100);
}

std::vector<Prepared>& prepared()
{
    static std::vector<Prepared>* all = nullptr;
    if (!all) {
        enterWorkingDir();
        all = new std::vector<Prepared>(std::size(sceneFiles));
        for (size_t i = 0; i < all->size(); ++i) {
            Prepared& p = (*all)[i];
            p.shade = std::move(load(scenePath(sceneFiles[i]).c_str()).working);
            segmentFast(*p.shade);
            cannyFast(*p.shade, &p.ours);
            cv::Mat blurred;
            cvCanny(asMat(*p.shade), &blurred, &p.edges);
            cv::Sobel(blurred, p.dx, CV_32F, 1, 0);
            cv::Sobel(blurred, p.dy, CV_32F, 0, 1);
        }
    }
    return *all;
}

// The five outlines: the shipped models, then two of them mirrored.
struct Outline {
    Path path;
    RTable table;
    cv::Ptr<cv::GeneralizedHoughGuil> guil;
};

Path mirrored(const Path& p)
{
    Path m = p;
    for (PathPoint& q : m)
        q.x = -q.x;
    return m;
}

// The outline filled dark on a light ground, as the scenes show the
// objects; Guil finds its template's edges with its own Canny.
cv::Ptr<cv::GeneralizedHoughGuil> guilFor(const Path& p)
{
    float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    double cx = 0, cy = 0;
    for (const PathPoint& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
        cx += q.x;
        cy += q.y;
    }
    const int margin = 8;
    std::vector<cv::Point> polygon;
    for (const PathPoint& q : p)
        polygon.emplace_back(cvRound(q.x - x0) + margin, cvRound(q.y - y0) + margin);
    cv::Mat templ(cvCeil(y1 - y0) + 2 * margin + 1, cvCeil(x1 - x0) + 2 * margin + 1, CV_8UC1,
                  cv::Scalar(220));
    cv::fillPoly(templ, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(30));

    cv::Ptr<cv::GeneralizedHoughGuil> g = cv::createGeneralizedHoughGuil();
    // The search our engines make: all rotations in steps of 360 / pres,
    // scales smin to smax in sres steps, cells of accs pixels.
    g->setMinAngle(0);
    g->setMaxAngle(360);
    g->setAngleStep(360.0 / pres);
    g->setMinScale(smin);
    g->setMaxScale(smax);
    g->setScaleStep((smax - smin) / (sres - 1));
    g->setDp(accs);
    g->setTemplate(templ, cv::Point(cvRound(cx / p.size() - x0) + margin,
                                    cvRound(cy / p.size() - y0) + margin));
    return g;
}

std::vector<Outline>& outlines()
{
    static std::vector<Outline>* all = nullptr;
    if (!all) {
        all = new std::vector<Outline>;
        const std::vector<Model>& shipped = models();
        for (const Model& m : shipped)
            all->push_back(Outline{m.path, RTable(), nullptr});
        all->push_back(Outline{mirrored(shipped[0].path), RTable(), nullptr});
        all->push_back(Outline{mirrored(shipped[1].path), RTable(), nullptr});
        for (Outline& o : *all) {
            buildRTable(o.path, o.table);
            o.guil = guilFor(o.path);
        }
    }
    return *all;
}

// threat-scan's model loop: one engine per outline, sharing the gradient
// directions, one detection list.
void modelLoop(const Raster& shade, Edges& e, std::vector<GHXform>* detections)
{
    detections->assign(8, GHXform());
    std::shared_ptr<const GradientDirections> directions;
    for (Outline& o : outlines()) {
        std::unique_ptr<GHough> g(
            new GHough(e.edges.get(), e.dx, e.dy, pres, sres, accs, smin, smax, directions));
        directions = g->directions;
        g->accumulate(o.table);
        g->findMaxima(detections, &o.path, &o.table, 8, const_cast<Raster*>(&shade), intens, len);
    }
}

void guilLoop(const cv::Mat& edges, const cv::Mat& dx, const cv::Mat& dy,
              std::vector<cv::Vec4f>* positions)
{
    for (Outline& o : outlines()) {
        o.guil->detect(edges, dx, dy, *positions);
        benchmark::DoNotOptimize(positions->data());
    }
}

void BM_CannyOurs(benchmark::State& st)
{
    std::vector<Prepared>& all = prepared();
    for (auto _ : st)
        for (Prepared& p : all) {
            Edges e;
            cannyFast(*p.shade, &e);
            benchmark::DoNotOptimize(e.edges->planes[0][0]);
        }
}

void BM_CannyOpenCV(benchmark::State& st)
{
    std::vector<Prepared>& all = prepared();
    cv::Mat blurred, edges;
    for (auto _ : st)
        for (Prepared& p : all) {
            cvCanny(asMat(*p.shade), &blurred, &edges);
            benchmark::DoNotOptimize(edges.data);
        }
}

void BM_GhtOurs(benchmark::State& st)
{
    std::vector<Prepared>& all = prepared();
    outlines();
    std::vector<GHXform> detections;
    for (auto _ : st)
        for (Prepared& p : all) {
            modelLoop(*p.shade, p.ours, &detections);
            benchmark::DoNotOptimize(detections.data());
        }
}

void BM_GhtOpenCV(benchmark::State& st)
{
    std::vector<Prepared>& all = prepared();
    outlines();
    std::vector<cv::Vec4f> positions;
    for (auto _ : st)
        for (Prepared& p : all)
            guilLoop(p.edges, p.dx, p.dy, &positions);
}

// Steps 5 to 16 of the open, as bench_open_threatscan times them, on every
// image.
void BM_OpenOurs(benchmark::State& st)
{
    prepared();
    outlines();
    for (auto _ : st)
        for (const char* name : sceneFiles) {
            Loaded l;
            Edges e;
            QImage segmented;
            QImage edges;
            openFront<true>(&l, &e, &segmented, &edges, scenePath(name).c_str());
            std::vector<GHXform> detections;
            modelLoop(*l.working, e, &detections);
            benchmark::DoNotOptimize(detections.data());
            benchmark::DoNotOptimize(segmented.constBits());
            benchmark::DoNotOptimize(edges.constBits());
        }
}

const char cannyStage[] = "canny (6 images)";
const char ghtStage[] = "GHT per model (5 models x 6 images)";
const char openStage[] = "whole open, 5 models (6 images)";

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    keepFreedMemory();

    // One CPU, and the medians of interleaved repetitions unless told otherwise.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    std::vector<char*> args(argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1)
        args.insert(args.end(), {reps, interleave, aggregates});
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    registerStage(cannyStage, BM_CannyOurs, BM_CannyOpenCV, "ours", "OpenCV");
    registerStage(ghtStage, BM_GhtOurs, BM_GhtOpenCV, "ours", "OpenCV");
    registerStage(openStage, BM_OpenOurs, BM_GhtOpenCV, "ours", "OpenCV");

    RatioReporter::Columns columns;
    columns.fast = "ours";
    columns.reference = "OpenCV";
    columns.fastOverReference = true;
    RatioReporter reporter(columns);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-44s %10s %10s\n", "ours / OpenCV (one thread)", "ratio", "target");
    const struct {
        const char* stage;
        double target;
    } targets[] = {{cannyStage, 1.5}, {ghtStage, 0.5}, {openStage, 0.6}};
    for (const auto& t : targets) {
        const double r = reporter.ratio(t.stage);
        if (r > 0)
            std::printf("%-44s %9.2fx %8.2fx  %s\n", t.stage, r, t.target,
                        r <= t.target ? "met" : "missed");
    }
    return 0;
}
