#include "imgtransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

size_t pixelCount(const Raster& r)
{
    return r.w > 0 && r.h > 0 ? size_t(r.w) * size_t(r.h) : 0;
}

bool sameKind(const Raster& a, const Raster& b)
{
    return a.w == b.w && a.h == b.h && a.c == b.c;
}

// Copies plane k of src into plane 0 of dst over the rectangle both cover.
void copyPlaneInto(Raster& dst, const Raster& src, int k)
{
    if (!src.rowTables[k] || !dst.rowTables[0] || dst.planes[0] == src.planes[k])
        return;
    const int rows = std::min(dst.h, src.h);
    const int cols = std::min(dst.w, src.w);
    if (cols <= 0)
        return;
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst.rowTables[0][y], src.rowTables[k][y], size_t(cols));
}

void dropColorPlanes(Raster& r)
{
    for (int k = 1; k < 3; ++k) {
        delete[] r.planes[k];
        r.planes[k] = nullptr;
    }
    r.c = MONO;
}

// Grayscale frees planes 1 and 2: a raster sharing them with another holder
// gets planes of its own first, so the other holder keeps valid planes.
void ownBeforeShrinking(Raster& r)
{
    if (*r.count > 1 && (r.c != MONO || r.planes[1] || r.planes[2]))
        r.detach();
}

}  // namespace

void Transform::apply(Raster&)
{
    abort();
}

void Transform::apply(Raster&, const Raster&)
{
    abort();
}

void ScalarTransform::apply(Raster& r)
{
    const size_t n = pixelCount(r);
    if (r.c != MONO) {
        mapColorPlanes(r.planes[0], r.planes[1], r.planes[2], n);
    } else {
        uchar* p = r.planes[0];
        for (size_t i = 0; i < n; ++i)
            mapGrayInPlace(p + i);
    }
}

void ScalarTransform::apply(Raster& dst, const Raster& src)
{
    WARN_ASSERT(dst.w == src.w && dst.h == src.h && dst.c == src.c, "imgtransform.cpp", 18);
    // A pair of different kinds has no pixel-to-pixel correspondence: the
    // destination stays as it is.
    if (!sameKind(dst, src))
        return;
    const size_t n = pixelCount(src);
    if (src.c != MONO) {
        for (size_t i = 0; i < n; ++i)
            mapColor(dst.planes[0] + i, dst.planes[1] + i, dst.planes[2] + i, src.planes[0][i],
                     src.planes[1][i], src.planes[2][i]);
    } else {
        for (size_t i = 0; i < n; ++i)
            mapGray(dst.planes[0] + i, src.planes[0][i]);
    }
}

void ScalarTransform::mapColorPlanes(uchar* p0, uchar* p1, uchar* p2, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        mapColorInPlace(p0 + i, p1 + i, p2 + i);
}

void ScalarTransform::mapColor(uchar*, uchar*, uchar*, uchar, uchar, uchar)
{
    abort();
}

void ScalarTransform::mapColorInPlace(uchar*, uchar*, uchar*)
{
    abort();
}

void ScalarTransform::mapGray(uchar*, uchar)
{
    abort();
}

void ScalarTransform::mapGrayInPlace(uchar*)
{
    abort();
}

void Grayscale::apply(Raster& r)
{
    ownBeforeShrinking(r);
    if (r.c == HSI)
        copyPlaneInto(r, r, 2);
    else if (r.c != MONO)
        ScalarTransform::apply(r);
    dropColorPlanes(r);
}

void Grayscale::apply(Raster& dst, const Raster& src)
{
    if (*dst.count > 1)
        dst.detach();
    if (src.c == HSI)
        copyPlaneInto(dst, src, 2);
    else if (src.c != MONO)
        ScalarTransform::apply(dst, src);
    else
        copyPlaneInto(dst, src, 0);  // a grey source is its own grey image
    dropColorPlanes(dst);
}

void Grayscale::mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2)
{
    const uchar v = uchar((s0 + s1 + s2) / 3);
    *d0 = v;
    *d1 = v;
    *d2 = v;
}

void RGBToHSI::apply(Raster& r)
{
    ScalarTransform::apply(r);
    // An empty grey raster reaches no hook; it must not claim three planes.
    if (r.planes[1] && r.planes[2])
        r.c = HSI;
}

void RGBToHSI::apply(Raster& dst, const Raster& src)
{
    ScalarTransform::apply(dst, src);
    if (dst.planes[1] && dst.planes[2])
        dst.c = HSI;
}

void RGBToHSI::mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2)
{
    const float r = float(s0 * 0.00392156862745098);
    const float g = float(s1 * 0.00392156862745098);
    const float b = float(s2 * 0.00392156862745098);
    const double rd = r, gd = g, bd = b;

    const double intensity = (rd + gd + bd) * double(1.0f / 3.0f);
    *d2 = uchar(int(intensity * 255));

    // Grey has no hue, and black no saturation either: 0 for both.
    if (s0 == s1 && s1 == s2) {
        *d0 = 0;
        *d1 = 0;
        return;
    }

    const double m = std::min(r, std::min(g, b));
    *d1 = uchar(int((1 - m / intensity) * 255));

    float x = float(0.5 * ((rd - gd) + (rd - bd))
                    / std::sqrt((rd - gd) * (rd - gd) + (rd - bd) * (gd - bd)));
    x = std::max(-1.0f, std::min(1.0f, x));
    const float theta = float(std::atan2(std::sqrt(1 - double(x) * x), double(x)));
    float hue = float(theta * 0.15915494309189535);
    if (s2 > s1)
        hue = float(1 - double(hue));
    *d0 = uchar(int(double(hue) * 255));
}

void ExtractChannel::apply(Raster& dst, const Raster& src)
{
    WARN_ASSERT(src.c != MONO, "imgtransform.cpp", 90);
    dst = src;
    // A grey source (or a channel that does not exist) has nothing to pick:
    // the result is a plain share of the source.
    if (src.c == MONO || channel < 0 || channel > 2)
        return;
    // The view keeps all of the source's buffers, the chosen plane moved to
    // slot 0.  Whichever holder goes last then frees each buffer once.
    std::swap(dst.planes[0], dst.planes[channel]);
    std::swap(dst.rowTables[0], dst.rowTables[channel]);
    dst.c = MONO;
}

void ConvolutionTransform::apply(Raster& dst, const Raster& _src)
{
    WARN_ASSERT(_src.c == MONO, "imgtransform.cpp", 100);
    WARN_ASSERT(dst.w == _src.w && dst.h == _src.h && dst.c == _src.c, "imgtransform.cpp", 101);
    if (const size_t n = pixelCount(dst))
        std::memset(dst.planes[0], 0, n);
    src = &_src;

    // Positions outside the destination are skipped, so a mismatched pair
    // writes only where both rasters have pixels.
    const int halfH = std::max(kh / 2, 0);
    const int halfW = std::max(kw / 2, 0);
    const int rowEnd = std::min(_src.h - halfH, dst.h);
    const int colEnd = std::min(_src.w - halfW, dst.w);
    for (int i = halfH; i < rowEnd; ++i)
        for (int j = halfW; j < colEnd; ++j)
            dst.rowTables[0][i][j] = convolveAt(i, j);
}
