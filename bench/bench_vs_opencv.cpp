// threat-scan's stages against OpenCV's (one thread), side by side on the
// shipped sample images under the default parameters, with the three ratios
// and their targets at the end:
//
// - canny: the detector with its gradients, against GaussianBlur(11 x 11,
//   1.6) + Canny(50, 100);
// - GHT per model: an engine made, its votes, its detection search, its
//   deletion, against GeneralizedHoughGuil::detect on OpenCV's own edges and
//   gradients, for every model on every image, Guil set to find the planted
//   objects (the fastest setting of the search below that finds the most);
// - whole open: loading the image, segmentation, recolouring, Canny, the
//   model loop and the views' images, against Guil's detect for each model.
//
// The models are the three shipped ones and the pistol and the knife
// mirrored: five outlines.  Each side's templates (R-tables, Guil's
// features) are made once, outside the timing, as the programs make the
// R-tables at start-up.
//
// It ends with the planted objects of data/images/truth.txt each side finds.
// With --guil-search it runs, instead of the stages, Guil's detects at each
// setting of a small search, and ends with a table of the objects each
// setting finds and its time per detect.
//
// Without other arguments it runs 9 randomly interleaved repetitions of each
// case on the CPU it started on and reports their medians.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>

#include "match-ght.h"
#include "open_support.h"
#include "params.h"
#include "shipped_data.h"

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

// The five outlines: the shipped models, then two of them mirrored, which
// are planted nowhere.
struct Outline {
    std::string model;  // the shipped model's file name; empty when mirrored
    Path path;
    RTable table;
};

Path mirrored(const Path& p)
{
    Path m = p;
    for (PathPoint& q : m)
        q.x = -q.x;
    return m;
}

std::vector<Outline>& outlines()
{
    static std::vector<Outline>* all = nullptr;
    if (!all) {
        all = new std::vector<Outline>;
        const std::vector<Model>& shipped = models();
        for (const Model& m : shipped)
            all->push_back(Outline{m.name, m.path, RTable()});
        all->push_back(Outline{"", mirrored(shipped[0].path), RTable()});
        all->push_back(Outline{"", mirrored(shipped[1].path), RTable()});
        for (Outline& o : *all)
            buildRTable(o.path, o.table);
    }
    return *all;
}

// What Guil is told besides the search our engines make.
struct GuilSetting {
    int levels;
    double angleEpsilon;  // degrees
    double xi;            // degrees
    double dp;            // cell size, pixels
    double minDist;       // pixels
    int maxBufferSize;
    int angleThresh;
    int scaleThresh;
    int posThresh;
};

// OpenCV's defaults, but for the cells, of our engines' size.
constexpr GuilSetting guilDefaults = {360, 1, 90, accs, 1, 1000, 15000, 1000, 100};

// The settings the search tries (--guil-search).  The thresholds of all but
// the first and the third come from the votes of Guil's detections at
// thresholds of 1: of the triples that keep the most planted objects found,
// the one that lets the fewest rotations and scales on to the later passes,
// with the position threshold just below the weakest object's votes.
const GuilSetting searched[] = {
    guilDefaults,
    // Only the thresholds lowered, to the most objects this shape finds.
    {360, 1, 90, 4, 1, 1000, 532, 2, 1},
    // A setting that found about half the objects on scenes like these.
    {180, 8, 60, 3, 20, 1000, 6930, 632, 469},
    // Wider angle tolerances; pairs of points 60 degrees apart.
    {360, 4, 90, 4, 1, 1000, 2383, 79, 5},
    {360, 8, 60, 4, 1, 1000, 5031, 345, 245},
    {360, 12, 60, 4, 1, 1000, 9848, 1036, 535},
    {180, 8, 60, 4, 1, 1000, 10352, 651, 450},
    {90, 12, 60, 4, 1, 1000, 39185, 4226, 2144},
    // Fewer features kept per level.
    {360, 8, 60, 4, 1, 250, 5031, 345, 245},
    {360, 8, 60, 4, 1, 100, 7466, 290, 55},
    {360, 8, 60, 4, 1, 50, 6899, 282, 55},
    {360, 8, 60, 4, 1, 25, 3768, 264, 165},
    {360, 8, 60, 4, 1, 15, 2104, 84, 78},
    {360, 8, 60, 4, 1, 10, 672, 26, 18},
    // Around the last: other angle tolerances, levels, cells, distances.
    {360, 6, 60, 4, 1, 25, 2119, 177, 125},
    {360, 12, 60, 4, 1, 25, 6147, 322, 177},
    {180, 8, 60, 4, 1, 25, 2237, 122, 59},
    {720, 8, 60, 4, 1, 15, 2572, 117, 29},
    {360, 8, 60, 3, 1, 15, 2104, 84, 56},
    {360, 8, 60, 6, 1, 15, 2104, 84, 87},
    {360, 8, 60, 4, 20, 15, 2104, 84, 78},
};

// The setting the other cases use: of those that find the most planted
// objects, the fastest (bench/README.md).
constexpr size_t chosen = 12;

// One Guil per outline, its template made from the outline filled dark on a
// light ground, as the scenes show the objects (Guil finds the template's
// edges with its own Canny).
using Guils = std::vector<cv::Ptr<cv::GeneralizedHoughGuil>>;

cv::Ptr<cv::GeneralizedHoughGuil> guilFor(const Path& p, const GuilSetting& s)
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
    // scales smin to smax in sres steps.
    g->setMinAngle(0);
    g->setMaxAngle(360);
    g->setAngleStep(360.0 / pres);
    g->setMinScale(smin);
    g->setMaxScale(smax);
    g->setScaleStep((smax - smin) / (sres - 1));
    g->setLevels(s.levels);
    g->setAngleEpsilon(s.angleEpsilon);
    g->setXi(s.xi);
    g->setDp(s.dp);
    g->setMinDist(s.minDist);
    g->setMaxBufferSize(s.maxBufferSize);
    g->setAngleThresh(s.angleThresh);
    g->setScaleThresh(s.scaleThresh);
    g->setPosThresh(s.posThresh);
    // The template's reference point is the outline's centroid, where the
    // ground truth places the objects.
    g->setTemplate(templ, cv::Point(cvRound(cx / p.size() - x0) + margin,
                                    cvRound(cy / p.size() - y0) + margin));
    return g;
}

Guils guilsFor(const GuilSetting& s)
{
    Guils g;
    for (const Outline& o : outlines())
        g.push_back(guilFor(o.path, s));
    return g;
}

const Guils& chosenGuils()
{
    static const Guils g = guilsFor(searched[chosen]);
    return g;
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

void guilLoop(const Guils& guils, const Prepared& p, std::vector<cv::Vec4f>* positions)
{
    for (const cv::Ptr<cv::GeneralizedHoughGuil>& g : guils) {
        g->detect(p.edges, p.dx, p.dy, *positions);
        benchmark::DoNotOptimize(positions->data());
    }
}

// What a detector finds on all images, against data/images/truth.txt.  A
// planted object is found when a detection of its model (not a mirrored
// outline) has its reference point within foundWithin pixels of the
// object's centroid; found with its pose when that detection's scale is
// within one scale step and its angle within one rotation step.  Any
// detection near no planted object of its model is another one.
constexpr double foundWithin = 8;

struct Detection {
    size_t outline;  // index into outlines()
    double x;
    double y;
    double scale;
    double degrees;
};

struct Tally {
    int planted = 0;
    int found = 0;
    int posed = 0;
    int others = 0;
};

// detect(i) gives the detections on image i.
template <class Detect>
Tally tally(Detect detect)
{
    const std::vector<shipped::SampleImage> truth = shipped::readTruth();
    if (truth.empty())
        fail("cannot read data/images/truth.txt");
    const double scaleStep = (smax - smin) / (sres - 1);
    const double angleStep = 360.0 / pres;
    Tally t;
    for (size_t i = 0; i < prepared().size(); ++i) {
        std::vector<shipped::Planted> planted;
        for (const shipped::SampleImage& s : truth)
            if (s.file == sceneFiles[i])
                planted = s.objects;
        t.planted += (int)planted.size();
        std::vector<int> found(planted.size(), 0);  // 1 found, 2 with its pose
        for (const Detection& d : detect(i)) {
            bool near = false;
            for (size_t k = 0; k < planted.size(); ++k) {
                const shipped::Planted& p = planted[k];
                if (p.model.toStdString() != outlines()[d.outline].model ||
                    std::hypot(d.x - p.x, d.y - p.y) > foundWithin)
                    continue;
                near = true;
                const bool posed = std::fabs(d.scale - p.scale) <= scaleStep + 1e-3 &&
                                   shipped::angleApart(d.degrees, p.degrees) <= angleStep + 1e-3;
                found[k] = std::max(found[k], posed ? 2 : 1);
            }
            t.others += !near;
        }
        for (int f : found) {
            t.found += f > 0;
            t.posed += f == 2;
        }
    }
    return t;
}

// Guil reports its reference point, the outline's centroid.
Tally tally(const Guils& guils)
{
    return tally([&guils](size_t i) {
        const Prepared& p = prepared()[i];
        std::vector<Detection> list;
        for (size_t o = 0; o < guils.size(); ++o) {
            std::vector<cv::Vec4f> positions;
            guils[o]->detect(p.edges, p.dx, p.dy, positions);
            for (const cv::Vec4f& d : positions)
                list.push_back(Detection{o, d[0], d[1], d[2], d[3]});
        }
        return list;
    });
}

// Our engines report the top left corner of the centroid's cell.
Tally tallyOurs()
{
    return tally([](size_t i) {
        Prepared& p = prepared()[i];
        std::vector<GHXform> detections;
        modelLoop(*p.shade, p.ours, &detections);
        std::vector<Detection> list;
        for (const GHXform& d : detections)
            for (size_t o = 0; o < outlines().size(); ++o)
                if (d.score > 0 && d.model == &outlines()[o].table)
                    list.push_back(Detection{o, d.x + accs / 2.0, d.y + accs / 2.0, d.scale,
                                             d.angle * 180 / M_PI});
        return list;
    });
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

// Guil's detect for every outline on every image.
auto guilStage(const Guils& guils)
{
    return [&guils](benchmark::State& st) {
        std::vector<Prepared>& all = prepared();
        std::vector<cv::Vec4f> positions;
        for (auto _ : st)
            for (const Prepared& p : all)
                guilLoop(guils, p, &positions);
    };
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

// Each setting's objects found and its time per detect, in one table.
void guilSearch()
{
    std::vector<Guils> guils;
    std::vector<Tally> tallies;
    for (const GuilSetting& s : searched) {
        guils.push_back(guilsFor(s));
        tallies.push_back(tally(guils.back()));
    }
    for (size_t k = 0; k < guils.size(); ++k)
        benchmark::RegisterBenchmark(("guil setting " + std::to_string(k + 1)).c_str(),
                                     guilStage(guils[k]))
            ->Unit(benchmark::kMillisecond);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double detects = double(prepared().size() * outlines().size());
    std::printf("\n%4s %6s %5s %4s %3s %4s %6s %7s %6s %6s  %5s %5s %6s %8s\n", "#", "levels",
                "eps", "xi", "dp", "dist", "buffer", "angle", "scale", "pos", "found", "posed",
                "others", "ms/detect");
    for (size_t k = 0; k < guils.size(); ++k) {
        const GuilSetting& s = searched[k];
        const Tally& t = tallies[k];
        const double ms = reporter.cpuTime("guil setting " + std::to_string(k + 1)) / detects;
        char time[16] = "-";  // filtered out
        if (ms > 0)
            std::snprintf(time, sizeof time, "%.2f", ms);
        std::printf("%3zu%c %6d %5g %4g %3g %4g %6d %7d %6d %6d  %2d/%-2d %5d %6d %8s\n", k + 1,
                    k == chosen ? '*' : ' ', s.levels, s.angleEpsilon, s.xi, s.dp, s.minDist,
                    s.maxBufferSize, s.angleThresh, s.scaleThresh, s.posThresh, t.found,
                    t.planted, t.posed, t.others, time);
    }
    std::fflush(stdout);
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
    const auto flag = std::find(args.begin() + 1, args.end(), std::string("--guil-search"));
    const bool search = flag != args.end();
    if (search)
        args.erase(flag);
    static char reps[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (args.size() == 1)
        args.insert(args.end(), {reps, interleave, aggregates});
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    if (search) {
        guilSearch();
        benchmark::Shutdown();
        return 0;
    }

    registerStage(cannyStage, BM_CannyOurs, BM_CannyOpenCV, "ours", "OpenCV");
    registerStage(ghtStage, BM_GhtOurs, guilStage(chosenGuils()), "ours", "OpenCV");
    registerStage(openStage, BM_OpenOurs, guilStage(chosenGuils()), "ours", "OpenCV");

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

    // What each side finds at these settings, counted as the search counts.
    const Tally found[] = {tallyOurs(), tally(chosenGuils())};
    std::printf("\n%-44s %7s %6s %7s\n", "planted objects (--guil-search's count)", "found",
                "posed", "others");
    for (int k = 0; k < 2; ++k)
        std::printf("%-44s %4d/%-2d %6d %7d\n", k == 0 ? "ours" : "OpenCV", found[k].found,
                    found[k].planted, found[k].posed, found[k].others);
    return 0;
}
