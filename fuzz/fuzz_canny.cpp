// The Canny chain on its AVX2 kernels and on the baseline loops against the
// plain chain (tests/reference_pipeline.cpp), bit for bit: the smoothed
// image, the gradients, the magnitude and the edges, on small images made
// from the input: noise, flat areas, the three grey levels of a
// segmentation, any sigma the dialog accepts up to a kernel wider than the
// image, any thresholds.

#include <cstring>
#include <memory>
#include <random>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    const int cols = 2 + in.next() % 70;
    const int rows = 2 + in.next() % 50;
    const uint8_t sigmaKind = in.next();
    const float sigma = sigmaKind < 128 ? 0.01f + static_cast<float>(sigmaKind) / 16.0f
                                        : static_cast<float>(in.next() % 20 + 1) / 2.0f;
    const float tlow = static_cast<float>(in.next()) / 200.0f;
    const float thigh = static_cast<float>(in.next()) / 200.0f;
    const uint8_t kind = in.next();
    std::minstd_rand rng(in.next32());
    const size_t n = static_cast<size_t>(rows) * cols;
    std::vector<unsigned char> image(n);
    // Flat areas of one level, the levels of a segmentation, or noise.
    const int block = 1 + in.next() % 16;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            unsigned char v;
            switch (kind % 4) {
            case 0: v = static_cast<unsigned char>(rng() & 255); break;
            case 1: v = static_cast<unsigned char>((r / block + c / block) % 2 ? 200 : 40); break;
            case 2: v = static_cast<unsigned char>(128 * ((r * 7 + c * 3 + r / block) % 3)); break;
            default: v = static_cast<unsigned char>(in.next()); break;
            }
            image[static_cast<size_t>(r) * cols + c] = v;
        }

    std::vector<short> plainSmooth(n), plainDx, plainDy, plainMag(n);
    std::vector<unsigned char> plainEdge(n);
    reference::smoothImage(image.data(), rows, cols, sigma, plainSmooth.data());
    reference::cannyEdges(image.data(), rows, cols, sigma, tlow, thigh, plainEdge.data(), &plainDx,
                          &plainDy);
    reference::gradientMagnitude(plainDx.data(), plainDy.data(), rows, cols, plainMag.data());

    for (bool wide : {true, false}) {
        cannysimd::setWide(wide);
        short* smoothed = nullptr;
        smoothImage(image.data(), rows, cols, sigma, &smoothed);
        std::unique_ptr<short[]> ownSmoothed(smoothed);
        if (!same(smoothed, plainSmooth.data(), n))
            fuzz::broken(wide ? "smoothing (AVX2) differs" : "smoothing (baseline) differs");
        short* mag = nullptr;
        gradientMagnitude(plainDx.data(), plainDy.data(), rows, cols, &mag);
        std::unique_ptr<short[]> ownMag(mag);
        if (!same(mag, plainMag.data(), n))
            fuzz::broken(wide ? "magnitude (AVX2) differs" : "magnitude (baseline) differs");
        std::vector<unsigned char> edge(n);
        short* dx = nullptr;
        short* dy = nullptr;
        if (!cannyEdges(image.data(), rows, cols, sigma, tlow, thigh, edge.data(), &dx, &dy))
            fuzz::broken("the chain refused an accepted sigma");
        std::unique_ptr<short[]> ownDx(dx), ownDy(dy);
        if (!same(dx, plainDx.data(), n) || !same(dy, plainDy.data(), n))
            fuzz::broken(wide ? "gradients (AVX2) differ" : "gradients (baseline) differ");
        if (!same(edge.data(), plainEdge.data(), n))
            fuzz::broken(wide ? "edges (AVX2) differ" : "edges (baseline) differ");
    }
    cannysimd::setWide(true);
    return 0;
}
