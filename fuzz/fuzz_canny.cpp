// The Canny chain on its AVX2 kernels and on the baseline loops against the
// plain chain (tests/reference_pipeline.cpp), bit for bit, stage by stage:
// each fast stage gets the plain stage's input, so a fault shows in the
// stage that has it; the hysteresis also in place, and the whole fast chain
// once, which reuses its buffers.  Any sigma the dialog takes (above 0, at most 100, subnormals
// included) and any thresholds (any float: negative, huge, infinite, NaN).
//
// The input in a fixed layout, so that a changed byte changes one parameter:
//   0      columns - 2 (mod 71)        1      rows - 2 (mod 31), fewer where
//                                             the kernel is wide (below)
//   2      sigma scale: from 224 on, divides sigma by 16^(b - 223)
//   3, 4   sigma = 100 t^4, t = (hi * 256 + lo + 1) / 65536: small
//          sigmas often, the blocks of the AVX2 kernels need room
//   5-9    tlow, 10-14 thigh: a kind, then four bytes (kind % 4: 0 the
//          float's bits, 1 -b0 / 100, else b0 / 200 + b1 / 51200)
//   15     image kind (mod 5), then the image's own bytes:
//          0 pixels: one byte each, in raster order
//          1 runs in raster order: length - 1, grey level
//          2 rectangles: background, then x, y, width - 1, height - 1, level
//            each (up to 16)
//          3 noise: base, amplitude, four bytes of seed
//          4 ramp: base, step per column and per row (signed, in 1/8),
//            wrapping through the grey levels
// Past the input's end every byte reads 0.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "canny-simd.h"
#include "fuzz_support.h"
#include "imgtransform.h"
#include "reference_pipeline.h"

namespace {

template <class T>
bool same(const T* a, const T* b, size_t n)
{
    return std::memcmp(a, b, n * sizeof(T)) == 0;
}

float sigmaFrom(fuzz::Bytes& in)
{
    const int scale = in.next();
    const int hi = in.next();
    const int lo = in.next();
    const double t = (hi * 256 + lo + 1) / 65536.0;
    double sigma = 100 * t * t * t * t;
    if (scale >= 224)
        sigma = std::ldexp(sigma, -4 * (scale - 223));
    const float f = static_cast<float>(sigma);
    return f > 0 ? f : std::nextafter(0.0f, 1.0f);
}

float thresholdFrom(fuzz::Bytes& in)
{
    const uint8_t kind = in.next();
    uint8_t b[4];
    for (uint8_t& v : b)
        v = in.next();
    switch (kind % 4) {
    case 0: {
        float f;
        std::memcpy(&f, b, sizeof f);
        return f;
    }
    case 1: return -b[0] / 100.0f;
    default: return b[0] / 200.0f + b[1] / 51200.0f;
    }
}

void imageFrom(fuzz::Bytes& in, int rows, int cols, std::vector<unsigned char>* image)
{
    unsigned char* p = image->data();
    const size_t n = image->size();
    switch (in.next() % 5) {
    case 0:
        for (size_t i = 0; i < n; ++i)
            p[i] = in.next();
        break;
    case 1:
        for (size_t i = 0; i < n;) {
            const size_t len = 1 + static_cast<size_t>(in.next());
            const unsigned char level = in.next();
            for (size_t k = 0; k < len && i < n; ++k)
                p[i++] = level;
        }
        break;
    case 2: {
        std::memset(p, in.next(), n);
        for (int k = 0; k < 16; ++k) {
            const int x = in.next() % cols;
            const int y = in.next() % rows;
            const int w = 1 + in.next();
            const int h = 1 + in.next();
            const unsigned char level = in.next();
            for (int r = y; r < rows && r < y + h; ++r)
                for (int c = x; c < cols && c < x + w; ++c)
                    p[static_cast<size_t>(r) * cols + c] = level;
        }
        break;
    }
    case 3: {
        const int base = in.next();
        const int amplitude = in.next();
        std::minstd_rand rng(in.next32());
        for (size_t i = 0; i < n; ++i) {
            const int v = base + static_cast<int>(rng() % (amplitude + 1)) - amplitude / 2;
            p[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        break;
    }
    default: {
        const int base = in.next();
        const int stepX = static_cast<int8_t>(in.next());
        const int stepY = static_cast<int8_t>(in.next());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                p[static_cast<size_t>(r) * cols + c] =
                    static_cast<unsigned char>(base + (stepX * c + stepY * r) / 8);
        break;
    }
    }
}

const char* stage(bool wide, const char* name)
{
    static std::string text;
    text = std::string(name) + (wide ? " differs, AVX2 kernels on" : " differs, baseline loops");
    return text.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    const int cols = 2 + in.next() % 71;
    int rows = 2 + in.next() % 31;
    const float sigma = sigmaFrom(in);
    // A wide kernel costs each pixel as many taps as the image holds in its
    // window: fewer rows keep such inputs fast.
    const double window = 1 + 2 * std::ceil(2.5 * sigma);
    const double taps = std::min(window, static_cast<double>(std::max(cols, rows)));
    rows = std::max(2, std::min(rows, static_cast<int>(40000 / (cols * taps))));
    const float tlow = thresholdFrom(in);
    const float thigh = thresholdFrom(in);
    const size_t n = static_cast<size_t>(rows) * cols;
    std::vector<unsigned char> image(n);
    imageFrom(in, rows, cols, &image);

    std::vector<short> plainSmooth(n), plainDx(n), plainDy(n), plainMag(n);
    std::vector<unsigned char> plainCandidates(n), plainEdge(n);
    reference::smoothImage(image.data(), rows, cols, sigma, plainSmooth.data());
    reference::derivatives(plainSmooth.data(), rows, cols, plainDx.data(), plainDy.data());
    reference::gradientMagnitude(plainDx.data(), plainDy.data(), rows, cols, plainMag.data());
    reference::suppressNonMaxima(plainMag.data(), plainDx.data(), plainDy.data(), rows, cols,
                                 plainCandidates.data());
    reference::hysteresis(plainMag.data(), plainCandidates.data(), rows, cols, tlow, thigh,
                          plainEdge.data());

    for (bool wide : {true, false}) {
        cannysimd::setWide(wide);
        short* smoothed = nullptr;
        smoothImage(image.data(), rows, cols, sigma, &smoothed);
        std::unique_ptr<short[]> ownSmoothed(smoothed);
        if (!same(smoothed, plainSmooth.data(), n))
            fuzz::broken(stage(wide, "smoothing"));

        short* dx = nullptr;
        short* dy = nullptr;
        derivatives(plainSmooth.data(), rows, cols, &dx, &dy);
        std::unique_ptr<short[]> ownDx(dx), ownDy(dy);
        if (!same(dx, plainDx.data(), n) || !same(dy, plainDy.data(), n))
            fuzz::broken(stage(wide, "derivatives"));

        short* mag = nullptr;
        gradientMagnitude(plainDx.data(), plainDy.data(), rows, cols, &mag);
        std::unique_ptr<short[]> ownMag(mag);
        if (!same(mag, plainMag.data(), n))
            fuzz::broken(stage(wide, "magnitude"));

        std::vector<unsigned char> candidates(n), edge(n);
        suppressNonMaxima(plainMag.data(), plainDx.data(), plainDy.data(), rows, cols,
                          candidates.data());
        if (!same(candidates.data(), plainCandidates.data(), n))
            fuzz::broken(stage(wide, "non-maximum suppression"));
        hysteresis(plainMag.data(), plainCandidates.data(), rows, cols, tlow, thigh, edge.data());
        if (!same(edge.data(), plainEdge.data(), n))
            fuzz::broken(stage(wide, "hysteresis"));
        // In place over the candidates, as the chain runs it.
        edge = plainCandidates;
        hysteresis(plainMag.data(), edge.data(), rows, cols, tlow, thigh, edge.data());
        if (!same(edge.data(), plainEdge.data(), n))
            fuzz::broken(stage(wide, "hysteresis in place"));

        // The whole chain, whose own steps (the magnitude in the smoothed
        // image's buffer) choose no kernel: run once, on the kernels the
        // machine has.
        if (!wide)
            continue;
        std::vector<unsigned char> chainEdge(n);
        short* chainDx = nullptr;
        short* chainDy = nullptr;
        if (!cannyEdges(image.data(), rows, cols, sigma, tlow, thigh, chainEdge.data(), &chainDx,
                        &chainDy))
            fuzz::broken("the chain refused an accepted sigma");
        std::unique_ptr<short[]> ownChainDx(chainDx), ownChainDy(chainDy);
        if (!same(chainDx, plainDx.data(), n) || !same(chainDy, plainDy.data(), n))
            fuzz::broken(stage(wide, "the chain's gradients"));
        if (!same(chainEdge.data(), plainEdge.data(), n))
            fuzz::broken(stage(wide, "the chain's edges"));
    }
    cannysimd::setWide(true);
    return 0;
}
