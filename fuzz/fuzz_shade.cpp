// The shade test without its sort (GHough::meanInside) against the sorted
// spans of the plain form (tests/reference_pipeline.cpp), bit for bit, on a
// shade raster, a contour and a placement made from the input: crowded and
// repeated points, placements partly or wholly outside, scales and angles
// down to the size where a matrix term is all but zero.

#include <cmath>
#include <cstring>
#include <random>

#include "fuzz_support.h"
#include "match-ght.h"
#include "path.h"
#include "reference_pipeline.h"
#include "refcnt.h"
#include "rtable.h"

namespace {

// A float from four bytes when the kind says so, else one of the values
// where placements are delicate.
float pick(fuzz::Bytes& in, std::minstd_rand& rng, float lo, float hi)
{
    const uint8_t kind = in.next();
    switch (kind % 8) {
    case 0: {
        const uint32_t bits = in.next32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return std::isfinite(f) && std::fabs(f) < 1e6f ? f : 0.0f;
    }
    case 1: return 0.0f;
    case 2: return std::ldexp(1.0f, -static_cast<int>(in.next() % 60));  // down to 1e-18
    case 3: return static_cast<float>(M_PI) * static_cast<float>(in.next() % 5) / 2;
    case 4: return static_cast<float>(static_cast<int>(in.next()) - 100) + 0.5f;
    default: return lo + (hi - lo) * static_cast<float>(rng() % 100001) / 100000.0f;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    const int w = 1 + in.next() % 64;
    const int h = 1 + in.next() % 64;
    std::minstd_rand rng(in.next32());
    Raster shade(MONO, w, h);
    for (int i = 0; i < w * h; ++i)
        shade.planes[0][i] = static_cast<uchar>(rng() & 255);

    // Points on few rows or anywhere, some repeated.
    const int points = in.next() % 128;
    const int rows = 1 + in.next() % 16;
    const float spread = static_cast<float>(1 + in.next());
    Path path;
    for (int k = 0; k < points; ++k) {
        if (k > 0 && rng() % 8 == 0) {
            path.push_back(path[rng() % path.size()]);
            continue;
        }
        const float x = spread * static_cast<float>(rng() % 10001) / 10000.0f - spread / 4;
        const float y = static_cast<float>(static_cast<int>(rng() % static_cast<unsigned>(rows)));
        path.push_back(PathPoint{x, y * spread / static_cast<float>(rows)});
    }
    RTable table;
    table.cx = pick(in, rng, -50, 150);
    table.cy = pick(in, rng, -50, 150);
    const float s = pick(in, rng, 0.25f, 2.0f);
    const float angle = pick(in, rng, 0, 6.3f);
    const float x = pick(in, rng, -60, 120);
    const float y = pick(in, rng, -60, 120);

    const float fast = GHough::meanInside(&shade, &path, &table, s, angle, x, y);
    const float plain = reference::meanInside(&shade, &path, &table, s, angle, x, y);
    if (std::memcmp(&fast, &plain, sizeof fast) != 0) {
        std::fprintf(stderr, "mean %.9g instead of %.9g: s %.9g angle %.9g at (%.9g, %.9g), "
                     "centroid (%.9g, %.9g)\n", fast, plain, s, angle, x, y, table.cx, table.cy);
        fuzz::broken("the shade test differs from the sorted spans");
    }
    return 0;
}
