#include <climits>
#include <cmath>

#include "floattoint.h"
#include "imgtransform.h"

const uchar dangerousClasses[16] = {1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// The colour of the pixel being classified, scaled to [0, 1].
static float inputVector[3];

static const char* const networkFile = "nwork-16";

// Low eight bits of v truncated toward zero; values no int can hold give 0.
static uchar lowByte(double v)
{
    int i;
    return truncatedInt(v, &i) ? (uchar)(unsigned)i : 0;
}

NetworkSegmentation::NetworkSegmentation(int mode) : mode(mode), nwsize(0), ok(false)
{
    const bool readOk = net.read(networkFile);
    // A rejected header may hold any pair of dimensions; keep their product
    // only when it is an int that the checks below can use.
    const long long size = (long long)net.rows * net.cols;
    nwsize = (size > INT_MIN && size <= INT_MAX) ? (int)size : 0;
    WARN_ASSERT((mode == CLASSIFY && nwsize-1 <= PIXEL_MAX) || mode == QUANTIZE, "imgtransform.h",
                195);

    ok = readOk && nwsize >= 1 && !net.neurons.empty()
         && net.neurons.size() >= (size_t)nwsize && (mode != CLASSIFY || nwsize - 1 <= PIXEL_MAX);
    // A weight that is not a finite number makes every distance to its
    // neuron meaningless, and the classes with it.
    for (const Neuron& n : net.neurons) {
        if (n.length != 3)
            ok = false;
        for (int j = 0; j < n.length; ++j)
            if (!std::isfinite(n.weights[j]))
                ok = false;
    }

    const size_t count = net.neurons.size();
    if (ok && count <= 256) {
        squares.resize(3 * 256 * count);
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                for (size_t k = 0; k < count; ++k) {
                    const float d = v * (1.0f / 255.0f) - net.neurons[k].weights[c];
                    squares[((size_t)c * 256 + v) * count + k] = d * d;
                }
    }
}

// The search of KohonenNetwork::winner over the precomputed squares: the
// same sums in the same order, the lower index on ties.
template <int fixedCount>
static int nearestOf(const double* a, const double* b, const double* c, int count)
{
    const int n = fixedCount > 0 ? fixedCount : count;
    double dist[256];
    for (int k = 0; k < n; ++k) {
        double d = 0;
        d += a[k];
        d += b[k];
        d += c[k];
        dist[k] = d;
    }
    int best = 0;
    double bestDist = dist[0];
    for (int k = 1; k < n; ++k)
        if (dist[k] < bestDist) {
            best = k;
            bestDist = dist[k];
        }
    return best;
}

int NetworkSegmentation::nearest(uchar s0, uchar s1, uchar s2)
{
    // The winner depends on the colour alone, and colours repeat: remember
    // the last winner of each of a few thousand colours.  Bit 24 tells a
    // remembered colour from an empty slot.
    const quint32 key = (1u << 24) | ((quint32)s0 << 16) | ((quint32)s1 << 8) | s2;
    const quint32 slot = (key * 2654435761u) >> (32 - memoBits);
    if (memoKeys.empty()) {
        memoKeys.assign(1u << memoBits, 0u);
        memoWinners.assign(1u << memoBits, 0);
    }
    if (memoKeys[slot] == key)
        return memoWinners[slot];
    const int count = (int)net.neurons.size();
    const double* a = squares.data() + (size_t)s0 * count;
    const double* b = squares.data() + (size_t)(256 + s1) * count;
    const double* c = squares.data() + (size_t)(512 + s2) * count;
    const int k = count == 16 ? nearestOf<16>(a, b, c, count) : nearestOf<0>(a, b, c, count);
    memoKeys[slot] = key;
    memoWinners[slot] = (uchar)k;  // below 256: the squares exist only then
    return k;
}

void NetworkSegmentation::apply(Raster& r)
{
    if (!ok)
        return;
    if (mode == CLASSIFY)
        Grayscale::apply(r);
    else
        ScalarTransform::apply(r);
}

void NetworkSegmentation::apply(Raster& dst, const Raster& src)
{
    if (!ok)
        return;
    if (mode == CLASSIFY)
        Grayscale::apply(dst, src);
    else
        ScalarTransform::apply(dst, src);
}

void NetworkSegmentation::mapColor(uchar* d0, uchar* d1, uchar* d2, uchar s0, uchar s1, uchar s2)
{
    if (!ok)
        return;
    const float scale = 1.0f / 255.0f;
    inputVector[0] = s0 * scale;
    inputVector[1] = s1 * scale;
    inputVector[2] = s2 * scale;
    const int k = squares.empty() ? net.winner(inputVector) : nearest(s0, s1, s2);
    if (mode != QUANTIZE) {
        *d0 = (uchar)(k * (256 / nwsize));
    } else {
        const float* w = net.neurons[k].weights;
        *d0 = lowByte(w[0] * 255.0);
        *d1 = lowByte(w[1] * 255.0);
        *d2 = lowByte(w[2] * 255.0);
    }
}

void NetworkSegmentation::mapColorPlanes(uchar* p0, uchar* p1, uchar* p2, size_t n)
{
    if (mode != CLASSIFY || squares.empty()) {
        ScalarTransform::mapColorPlanes(p0, p1, p2, n);
        return;
    }
    // Classes straight from the remembered search: the generic walk pays two
    // virtual calls and a scaled input colour per pixel, which the search
    // over the squares does not read.
    const int step = 256 / nwsize;
    for (size_t i = 0; i < n; ++i)
        p0[i] = (uchar)(nearest(p0[i], p1[i], p2[i]) * step);
}

void EdgeFind::mapGray(uchar* d, uchar s)
{
    if (dangerousClasses[s >> 4])
        *d = 0;
    else if (s <= 128)
        *d = 128;
    else
        *d = 255;
}

void EdgeFind::mapGrayInPlace(uchar* p)
{
    mapGray(p, *p);
}

void EdgeFind::apply(Raster& r)
{
    ScalarTransform::apply(r);
    if (!markBorders)
        return;
    // Row-major, so the right and lower neighbours are still unmarked when
    // they are compared.
    for (int i = 0; i < r.h - 1; ++i)
        for (int j = 0; j < r.w - 1; ++j)
            if (!equalsRight(r, i, j) || !equalsBelow(r, i, j))
                r.rowTables[0][i][j] = 0;
}

void EdgeFind::apply(Raster& dst, const Raster& src)
{
    WARN_ASSERT(dst.w == src.w && dst.h == src.h && dst.c == src.c, "imgtransform.cpp", 153);
    // Like the walk, a pair of different kinds leaves the destination alone.
    if (dst.w != src.w || dst.h != src.h || dst.c != src.c)
        return;
    ScalarTransform::apply(dst, src);
    if (!markBorders)
        return;

    // Planes 1 and 2 may be shared with another holder (a channel view):
    // take planes of its own first so the other keeps valid ones.
    if (*dst.count > 1 && (dst.planes[1] || dst.planes[2]))
        dst.detach();
    for (int k = 1; k < 3; ++k) {
        delete[] dst.planes[k];
        dst.planes[k] = nullptr;
    }
    dst.c = MONO;

    for (int i = 0; i < src.h - 1; ++i)
        for (int j = 0; j < src.w - 1; ++j)
            dst.rowTables[0][i][j] = (equalsRight(dst, i, j) && equalsBelow(dst, i, j)) ? 255 : 0;
}
