// Image bytes through the front of the open pipeline: toolkit decoding, the
// raster, Kohonen classification with the shipped network, recolouring,
// Canny with the default parameters and, on small images, one GHT run of a
// small model (its parameters from the input's last byte) with its maximum
// search and one rendered plane.
//
// The GHT votes into an accumulator file in the process's scratch directory,
// never into the programs' one.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "accumulator-file.h"
#include "fuzz_support.h"
#include "imgtransform.h"
#include "match-ght.h"
#include "params.h"
#include "path.h"
#include "refcnt.h"
#include "rtable.h"
#include "openfront.h"

namespace {

// Decoded images stay small so that each input takes milliseconds; the
// toolkit's own allocation limit backs the size check up for formats whose
// header says less than the decoder allocates.
const int maxSide = 512;
const long long maxPixels = 256 * 256;
const int allocationLimitMB = 16;
// The GHT runs on images up to this many pixels.
const long long maxGhtPixels = 128 * 128;

Path model;
RTable modelTable;
std::unique_ptr<NetworkSegmentation> segmentation;

void copyNetwork()
{
    std::ifstream in(TD_SOURCE_DIR "/data/run/nwork-16", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (bytes.empty())
        fuzz::broken("the shipped network " TD_SOURCE_DIR "/data/run/nwork-16 is missing");
    fuzz::writeScratch("nwork-16", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A ring of radius 6 around (10, 10): 24 points, so every R-table key of the
// default quantisation can occur.
void buildModel()
{
    for (int i = 0; i < 24; ++i) {
        const double a = 2 * M_PI * i / 24;
        model.push_back(PathPoint{float(int(10 + 6 * std::cos(a))), float(int(10 + 6 * std::sin(a)))});
    }
    buildRTable(model, modelTable);
}

bool onlyLevels(const Raster& r, std::initializer_list<int> levels)
{
    const size_t n = size_t(r.w) * size_t(r.h);
    for (size_t i = 0; i < n; ++i) {
        bool found = false;
        for (int l : levels)
            found = found || r.planes[0][i] == l;
        if (!found)
            return false;
    }
    return true;
}

bool borderIsNonEdge(const Raster& r)
{
    for (int x = 0; x < r.w; ++x)
        if (r.rowTables[0][0][x] != NON_EDGE || r.rowTables[0][r.h - 1][x] != NON_EDGE)
            return false;
    for (int y = 0; y < r.h; ++y)
        if (r.rowTables[0][y][0] != NON_EDGE || r.rowTables[0][y][r.w - 1] != NON_EDGE)
            return false;
    return true;
}

// The GHT parameters come from the input's last byte: cells of 1 to 8
// pixels, 1 to 16 rotation steps, 1 to 4 scale steps (the defaults for 0),
// so that rasters of every width and height modulo the cell meet the engine.
void runGht(Raster& edges, const short* dx, const short* dy, Raster& shade, uint8_t knob)
{
    using namespace params::defaults;
    const int a = knob == 0 ? accs : 1 + (knob & 7);
    const int p = knob == 0 ? pres : 1 + ((knob >> 3) & 15);
    const int s = knob == 0 ? sres : 1 + (knob >> 7) * 3;
    if ((long long)edges.w * edges.h > maxGhtPixels)
        return;
    // The programs' own gate: an engine it lets through must not stop the
    // process.
    if (!workbench::accumulatorProblem(QString(), edges.w, edges.h, p, s, a).isEmpty())
        return;

    GHough engine(&edges, dx, dy, p, s, a, smin, smax);
    engine.accumulate(modelTable);
    std::vector<GHXform> list(8);
    engine.findMaxima(&list, &model, &modelTable, 8, &shade, intens, len);
    if (list.size() > 8)
        fuzz::broken("more than 8 detections");
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i - 1].score < list[i].score)
            fuzz::broken("detections out of score order");
    for (const GHXform& d : list)
        if (d.score > 0 && !(d.intensity < intens))
            fuzz::broken("a detection above the shade limit");

    std::unique_ptr<QImage> plane(engine.image(p - 1, s - 1, true));
    if (plane->width() != edges.w / a || plane->height() != edges.h / a)
        fuzz::broken("a rendered plane of the wrong size");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceQt();
    QImageReader::setAllocationLimit(allocationLimitMB);
    copyNetwork();
    const std::string accumulator = fuzz::scratchDir() + "/ACCU.ght";
    fuzz::scratchFiles().push_back(accumulator);
    setAccumulatorFilePath(accumulator.c_str());
    if (chdir(fuzz::scratchDir().c_str()) != 0)
        fuzz::broken("cannot enter the scratch directory");
    buildModel();
    segmentation.reset(new NetworkSegmentation(CLASSIFY));
    if (!segmentation->usable())
        fuzz::broken("the shipped network cannot classify");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize s = reader.size();
        if (!s.isValid() || s.width() > maxSide || s.height() > maxSide
            || (long long)s.width() * s.height() > maxPixels)
            return 0;
    }
    QImage image;
    if (!image.loadFromData(bytes))
        return 0;
    if (image.width() > maxSide || image.height() > maxSide
        || (long long)image.width() * image.height() > maxPixels)
        return 0;

    Raster working(image);
    if (working.w != image.width() || working.h != image.height())
        fuzz::broken("raster and image differ in size");
    if ((working.c == MONO) != (working.planes[1] == nullptr && working.planes[2] == nullptr))
        fuzz::broken("planes that do not match the colour space");
    const QImage shown = working.toQImage();
    if (shown.width() != working.w || shown.height() != working.h)
        fuzz::broken("toQImage of another size");

    segmentation->apply(working);
    if (working.c != MONO)
        fuzz::broken("classification left a colour raster");
    EdgeFind recolour(false);
    recolour.apply(working);
    if (!onlyLevels(working, {0, 128, 255}))
        fuzz::broken("a recoloured level other than 0, 128 and 255");

    using namespace params::defaults;
    short* dx = nullptr;
    short* dy = nullptr;
    Canny canny(sigma, tlow, thigh, &dx, &dy);
    Raster edges(working.c, working.w, working.h);
    if (!Canny::accepts(edges, working, sigma))
        return 0;
    canny.apply(edges, working);
    if (!dx || !dy)
        fuzz::broken("Canny handed out no gradients");
    if (!onlyLevels(edges, {EDGE, NON_EDGE}))
        fuzz::broken("an edge code other than 0 and 255");
    if (!borderIsNonEdge(edges))
        fuzz::broken("an edge on the border");

    runGht(edges, dx, dy, working, data[size - 1]);
    delete[] dx;
    delete[] dy;
    return 0;
}
