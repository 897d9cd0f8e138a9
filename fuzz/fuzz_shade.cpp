// The shade test without its sort (GHough::meanInside) against the sorted
// spans of the plain form (tests/reference_pipeline.cpp): everything both
// compute, not just the mean.  Each point's place before rounding must have
// the same value (the fast form multiplies the world matrix out, the plain
// one composes it step by step: the same roundings, so zero's sign alone
// may differ), the pixels kept the same in path order, the sum and the
// count the same, and the mean the same bits.
//
// The input in a fixed layout, so that a changed byte changes one parameter:
//   0, 1    raster width - 1, height - 1 (mod 64)
//   2-5     the raster's seed
//   6, 7    point x and y shift: coordinates are the signed bytes shifted
//           right by b % 8, so a large shift crowds the points on few
//           columns or rows
//   8-37    centroid x, y, scale, angle, placement x, y: five bytes each,
//           a kind, then four bytes (see pick)
//   38-47   the contour's offset x, y: five bytes each (pick again)
//   48..    the contour's points, two bytes each (x, y), up to 255
// Past the input's end every byte reads 0.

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

// A float from a kind byte and four more, all five always read:
//   kind % 8 = 0  the bits of the four bytes, when finite
//              1  an integer: the first two bytes, signed
//              2  a half: that integer plus a half
//              3  2^-k, k the first byte % 160: down to subnormals
//              4  k quarter turns (k the first byte % 8)
//              5  k degrees (k the first two bytes, signed)
//   otherwise the four bytes as a fraction of 2^32, times span, from lo.
float pick(fuzz::Bytes& in, float lo, float span)
{
    const uint8_t kind = in.next();
    const uint32_t bits = in.next32();
    const int whole = static_cast<int16_t>(bits >> 16);
    switch (kind % 8) {
    case 0: {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return std::isfinite(f) ? f : 0.0f;
    }
    case 1: return static_cast<float>(whole);
    case 2: return static_cast<float>(whole) + 0.5f;
    case 3: return std::ldexp(1.0f, -static_cast<int>((bits >> 24) % 160));
    case 4: return static_cast<float>(M_PI) * static_cast<float>((bits >> 24) % 8) / 2;
    case 5: return static_cast<float>(whole * M_PI / 180);
    default: return lo + span * static_cast<float>(bits / 4294967296.0);
    }
}

bool sameValues(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k]))))
            return false;
    return true;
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
    const int shiftX = in.next() % 8;
    const int shiftY = in.next() % 8;

    RTable table;
    table.cx = pick(in, -20, 100);
    table.cy = pick(in, -20, 100);
    const float s = pick(in, 0, 3);
    const float angle = pick(in, 0, 6.3f);
    const float x = pick(in, -10, 80);
    const float y = pick(in, -10, 80);
    const float offsetX = pick(in, -20, 100);
    const float offsetY = pick(in, -20, 100);

    Path path;
    for (size_t k = 48; k + 1 < size && path.size() < 255; k += 2) {
        const int px = static_cast<int8_t>(data[k]) >> shiftX;
        const int py = static_cast<int8_t>(data[k + 1]) >> shiftY;
        path.push_back(PathPoint{offsetX + static_cast<float>(px),
                                 offsetY + static_cast<float>(py)});
    }

    ShadeTrace fast;
    ShadeTrace plain;
    const float fastMean = GHough::traceMeanInside(&shade, &path, &table, s, angle, x, y, &fast);
    const float plainMean =
        reference::traceMeanInside(&shade, &path, &table, s, angle, x, y, &plain);
    const char* broken = nullptr;
    if (!sameValues(fast.placed, plain.placed))
        broken = "the points placed differ";
    else if (fast.pixels != plain.pixels)
        broken = "the pixels kept differ";
    else if (fast.count != plain.count)
        broken = "the count differs";
    else if (fast.sum != plain.sum)
        broken = "the sum differs";
    else if (std::memcmp(&fastMean, &plainMean, sizeof fastMean) != 0)
        broken = "the mean differs";
    if (broken) {
        std::fprintf(stderr, "sum %lld / count %lld = %.9g instead of %lld / %lld = %.9g: s %.9g "
                     "angle %.9g at (%.9g, %.9g), centroid (%.9g, %.9g), %zu points\n",
                     fast.sum, fast.count, fastMean, plain.sum, plain.count, plainMean, s, angle,
                     x, y, table.cx, table.cy, path.size());
        fuzz::broken(broken);
    }
    return 0;
}
