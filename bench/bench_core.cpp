// Segmentation and edge detection on a 640 x 480 colour image, as the open
// pipelines run them.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "imgtransform.h"

namespace {

const int width = 640;
const int height = 480;

// The rasters print a trace line per copy and allocation; keep warnings only.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

// A deterministic scene: a sky-to-sand background with grass, a skin-coloured
// disc, light clutter and dark objects, with a few levels of noise.
struct Scene {
    uint8_t rgb[3][width * height];

    Scene()
    {
        uint32_t seed = 12345;
        auto noise = [&seed]() {
            seed = seed * 1664525u + 1013904223u;
            return (int)(seed >> 29) - 4;  // -4 .. 3
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int r, g, b;
                if (y < height / 2) {
                    r = 135 + y / 8, g = 190 + y / 16, b = 235 - y / 12;   // sky
                } else if (y < height * 3 / 4) {
                    r = 90, g = 170, b = 80;                               // grass
                } else {
                    r = 230, g = 210, b = 140;                             // sand
                }
                const int dx = x - 480, dy = y - 150;
                if (dx * dx + dy * dy < 70 * 70)
                    r = 225, g = 180, b = 150;                             // skin
                if (x > 60 && x < 200 && y > 300 && y < 420)
                    r = 190, g = 190, b = 190;                             // light box
                if (x > 250 && x < 420 && y > 260 && y < 300)
                    r = 40, g = 50, b = 60;                                // gunmetal bar
                if (x > 300 && x < 330 && y > 300 && y < 380)
                    r = 45, g = 45, b = 45;                                // dark grip
                if ((x - 100) * (x - 100) + (y - 100) * (y - 100) < 40 * 40)
                    r = 10, g = 10, b = 12;                                // black disc
                const int n = noise();
                rgb[0][y * width + x] = (uint8_t)qBound(0, r + n, 255);
                rgb[1][y * width + x] = (uint8_t)qBound(0, g + n, 255);
                rgb[2][y * width + x] = (uint8_t)qBound(0, b + n, 255);
            }
    }

    std::unique_ptr<Raster> colour() const
    {
        std::unique_ptr<Raster> r(new Raster(COLOR, width, height));
        for (int k = 0; k < 3; ++k)
            std::memcpy(r->planes[k], rgb[k], sizeof rgb[k]);
        return r;
    }
};

// A working directory holding the shipped "nwork-16".
struct WorkingDir {
    QTemporaryDir dir;
    WorkingDir()
    {
        qInstallMessageHandler(quiet);
        QFile::copy(QStringLiteral(TD_SOURCE_DIR "/data/run/nwork-16"), dir.filePath("nwork-16"));
        if (::chdir(dir.path().toLocal8Bit().constData()) != 0)
            std::abort();
    }
};

const Scene& scene()
{
    static const Scene* s = new Scene;
    static WorkingDir* wd = new WorkingDir;
    (void)wd;
    return *s;
}

std::unique_ptr<Raster> segmented()
{
    std::unique_ptr<Raster> r = scene().colour();
    NetworkSegmentation seg(CLASSIFY);
    seg.apply(*r);
    EdgeFind(false).apply(*r);
    return r;
}

// Reading "nwork-16" and classifying every pixel, as in each open.
void BM_NetworkSegmentation(benchmark::State& state)
{
    const Scene& s = scene();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Raster> r = s.colour();
        state.ResumeTiming();
        NetworkSegmentation seg(CLASSIFY);
        if (!seg.usable()) {
            state.SkipWithError("nwork-16 not usable");
            break;
        }
        seg.apply(*r);
        benchmark::DoNotOptimize(r->planes[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_NetworkSegmentation)->Unit(benchmark::kMillisecond);

void BM_EdgeFind(benchmark::State& state)
{
    const Scene& s = scene();
    std::unique_ptr<Raster> classes = s.colour();
    NetworkSegmentation(CLASSIFY).apply(*classes);
    Raster r(MONO, width, height);
    for (auto _ : state) {
        std::memcpy(r.planes[0], classes->planes[0], (size_t)width * height);
        EdgeFind(false).apply(r);
        benchmark::DoNotOptimize(r.planes[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_EdgeFind)->Unit(benchmark::kMillisecond);

// Canny with the default parameters on the recoloured class image, gradients
// handed out and freed as the pipelines do.
void BM_CannySegmented(benchmark::State& state)
{
    std::unique_ptr<Raster> src = segmented();
    Raster dst(MONO, width, height);
    for (auto _ : state) {
        short *dx = nullptr, *dy = nullptr;
        Canny(1.6f, 0.25f, 0.4f, &dx, &dy).apply(dst, *src);
        delete[] dx;
        delete[] dy;
        benchmark::DoNotOptimize(dst.planes[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_CannySegmented)->Unit(benchmark::kMillisecond);

// Canny on the grey image of the scene (more texture, more candidates), for
// a range of sigma.
void BM_CannyGrey(benchmark::State& state)
{
    std::unique_ptr<Raster> src = scene().colour();
    Grayscale().apply(*src);
    Raster dst(MONO, width, height);
    const float sigma = state.range(0) / 10.0f;
    for (auto _ : state) {
        Canny(sigma, 0.25f, 0.4f, nullptr, nullptr).apply(dst, *src);
        benchmark::DoNotOptimize(dst.planes[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_CannyGrey)->Arg(16)->Arg(40)->Unit(benchmark::kMillisecond);

// The whole front of the open pipeline: segmentation, recolouring, Canny.
void BM_SegmentAndDetect(benchmark::State& state)
{
    const Scene& s = scene();
    Raster dst(MONO, width, height);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Raster> r = s.colour();
        state.ResumeTiming();
        NetworkSegmentation seg(CLASSIFY);
        seg.apply(*r);
        EdgeFind(false).apply(*r);
        short *dx = nullptr, *dy = nullptr;
        Canny(1.6f, 0.25f, 0.4f, &dx, &dy).apply(dst, *r);
        delete[] dx;
        delete[] dy;
        benchmark::DoNotOptimize(dst.planes[0][0]);
    }
}
BENCHMARK(BM_SegmentAndDetect)->Unit(benchmark::kMillisecond);

}  // namespace
