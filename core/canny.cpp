#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include "canny-simd.h"
#include "floattoint.h"
#include "imgtransform.h"

// Smoothed values are the blurred grey level times this factor, so the
// gradients keep some fraction bits in 16-bit integers.
static const double boostBlurFactor = 90.0;

static void magnitudeInto(const short* dx, const short* dy, size_t n, short* m);

static bool sigmaAccepted(float sigma)
{
    return std::isfinite(sigma) && sigma > 0 && sigma <= Canny::maxKernelSigma;
}

bool Canny::accepts(const Raster& dst, const Raster& src, float sigma)
{
    return src.w >= 2 && src.h >= 2 && dst.w == src.w && dst.h == src.h && src.planes[0]
           && dst.planes[0] && sigmaAccepted(sigma);
}

void Canny::apply(Raster& dst, const Raster& src)
{
    WARN_ASSERT(src.c == MONO && dst.c == MONO, "imgtransform.h", 256);
    // A refused pair leaves dst and the gradient pointers as they were.
    if (!accepts(dst, src, sigma))
        return;
    cannyEdges(src.planes[0], src.h, src.w, sigma, tlow, thigh, dst.planes[0], dx, dy);
}

bool cannyEdges(const unsigned char* image, int rows, int cols, float sigma, float tlow,
                float thigh, unsigned char* edge, short** dx, short** dy)
{
    if (!image || !edge || rows < 2 || cols < 2 || !sigmaAccepted(sigma))
        return false;

    short* smoothed = nullptr;
    smoothImage(image, rows, cols, sigma, &smoothed);

    short* gx = nullptr;
    short* gy = nullptr;
    derivatives(smoothed, rows, cols, &gx, &gy);

    // The smoothed image is not needed past the derivatives: its buffer takes
    // the magnitude.  The candidate map goes straight into edge, which the
    // hysteresis then turns into the edge codes in place.
    short* magnitude = smoothed;
    magnitudeInto(gx, gy, (size_t)rows * cols, magnitude);
    suppressNonMaxima(magnitude, gx, gy, rows, cols, edge);
    hysteresis(magnitude, edge, rows, cols, tlow, thigh, edge);

    delete[] smoothed;

    if (dx && dy) {
        *dx = gx;
        *dy = gy;
    } else {
        delete[] gx;
        delete[] gy;
    }
    return true;
}

void makeKernel(float sigma, float** kernel, int* windowsize)
{
    *windowsize = (int)(1 + 2 * std::ceil(2.5 * sigma));
    const int center = *windowsize / 2;
    float* k = new float[*windowsize];

    // Each tap in double, sigma squared included; only the tap is stored.
    const double variance = (double)sigma * sigma;
    float sum = 0;
    for (int i = 0; i < *windowsize; ++i) {
        double x = i - center;
        k[i] = (float)(std::exp(-0.5 * x * x / variance) / (sigma * std::sqrt(6.2831853)));
        sum += k[i];
    }
    if (std::isfinite(sum) && sum > 0) {
        for (int i = 0; i < *windowsize; ++i)
            k[i] = k[i] / sum;
    } else {
        // A sigma so small that the peak leaves the float range:
        // the kernel is then the unit impulse it tends to.
        for (int i = 0; i < *windowsize; ++i)
            k[i] = i == center ? 1.0f : 0.0f;
    }
    *kernel = k;
}

void smoothImage(const unsigned char* image, int rows, int cols, float sigma, short** smoothed)
{
    float* kernel = nullptr;
    int windowsize = 0;
    makeKernel(sigma, &kernel, &windowsize);
    const int center = windowsize / 2;

    const size_t n = (size_t)rows * cols;
    short* out = new short[n];

    // The offsets lo..hi of the taps that stay inside the image for the
    // pixel at at of size pixels along one direction.
    struct Taps {
        int lo;
        int hi;
    };
    auto inside = [center](int at, int size) {
        return Taps{at - center < 0 ? -at : -center, at + center >= size ? size - 1 - at : center};
    };

    // The sum of the taps inside the image, in tap order, per column and per
    // row: the same for every pixel of that column (row).
    auto tapSum = [&](int at, int size) {
        const Taps taps = inside(at, size);
        double weight = 0;
        for (int i = taps.lo; i <= taps.hi; ++i)
            weight += kernel[center + i];
        return weight;
    };
    std::vector<double> columnWeight(cols), rowWeight(rows);
    for (int c = 0; c < cols; ++c)
        columnWeight[c] = tapSum(c, cols);
    for (int r = 0; r < rows; ++r)
        rowWeight[r] = tapSum(r, rows);

    // Each pixel's dot product is summed over its taps in tap order, as one
    // pixel at a time would; running the taps outside and the pixels inside
    // only interleaves independent sums.  The horizontal pass fills a ring
    // of the windowsize rows the vertical pass needs next.
    std::vector<double> dot(cols);
    const int ringRows = windowsize < rows ? windowsize : rows;
    std::vector<float> ring((size_t)ringRows * cols);
    // Columns whose taps all lie inside the image: [inner0, inner1).
    const int inner0 = std::min(center, cols);
    const int inner1 = std::max(inner0, cols - center);

    std::vector<float> rowAsFloat(cols);
    std::vector<const float*> tapRows(ringRows);

    auto horizontal = [&](int r) {
        const unsigned char* in = image + (size_t)r * cols;
        float* t = ring.data() + (size_t)(r % ringRows) * cols;
        // The border columns, whose taps the image cuts.
        for (int c = 0; c < cols; c = c + 1 == inner0 ? inner1 : c + 1) {
            const Taps taps = inside(c, cols);
            double d = 0;
            for (int i = taps.lo; i <= taps.hi; ++i)
                d += in[c + i] * kernel[center + i];
            t[c] = (float)(d / columnWeight[c]);
        }
        const int inner = inner1 - inner0;
        if (inner >= 8 && cannysimd::wide()) {
            cannysimd::horizontalInner(in, cols, kernel, center, columnWeight[inner0], inner0,
                                       inner1, rowAsFloat.data(), t);
            return;
        }
        std::fill(dot.begin() + inner0, dot.begin() + inner1, 0.0);
        for (int i = -center; i <= center && inner > 0; ++i) {
            const float k = kernel[center + i];
            const unsigned char* src = in + inner0 + i;  // inner0 + i >= 0 here
            double* acc = dot.data() + inner0;
            for (int c = 0; c < inner; ++c)
                acc[c] += src[c] * k;
        }
        for (int c = inner0; c < inner1; ++c)
            t[c] = (float)(dot[c] / columnWeight[c]);
    };

    int next = 0;  // first row the ring does not hold yet
    for (int r = 0; r < rows; ++r) {
        const Taps taps = inside(r, rows);
        while (next <= r + taps.hi)
            horizontal(next++);
        short* o = out + (size_t)r * cols;
        const double weight = rowWeight[r];
        if (cols >= 8 && cannysimd::wide()) {
            for (int i = taps.lo; i <= taps.hi; ++i)
                tapRows[i - taps.lo] = ring.data() + (size_t)((r + i) % ringRows) * cols;
            cannysimd::verticalRow(tapRows.data(), kernel + center + taps.lo,
                                   taps.hi - taps.lo + 1, cols, boostBlurFactor, weight, o);
            continue;
        }
        std::fill(dot.begin(), dot.end(), 0.0);
        for (int i = taps.lo; i <= taps.hi; ++i) {
            const float k = kernel[center + i];
            const float* t = ring.data() + (size_t)((r + i) % ringRows) * cols;
            double* acc = dot.data();
            for (int c = 0; c < cols; ++c)
                acc[c] += t[c] * k;
        }
        for (int c = 0; c < cols; ++c)
            o[c] = (short)(dot[c] * boostBlurFactor / weight + 0.5);
    }

    delete[] kernel;
    *smoothed = out;
}

void derivatives(const short* smoothed, int rows, int cols, short** dx, short** dy)
{
    const size_t n = (size_t)rows * cols;
    short* gx = new short[n];
    short* gy = new short[n];

    for (int r = 0; r < rows; ++r) {
        const short* s = smoothed + (size_t)r * cols;
        short* d = gx + (size_t)r * cols;
        d[0] = (short)(s[1] - s[0]);
        for (int c = 1; c < cols - 1; ++c)
            d[c] = (short)(s[c + 1] - s[c - 1]);
        d[cols - 1] = (short)(s[cols - 1] - s[cols - 2]);
    }

    // Row by row, so every pass reads and writes memory in order.
    for (int c = 0; c < cols; ++c)
        gy[c] = (short)(smoothed[cols + c] - smoothed[c]);
    for (int r = 1; r < rows - 1; ++r) {
        const short* above = smoothed + (size_t)(r - 1) * cols;
        const short* below = smoothed + (size_t)(r + 1) * cols;
        short* d = gy + (size_t)r * cols;
        for (int c = 0; c < cols; ++c)
            d[c] = (short)(below[c] - above[c]);
    }
    const size_t last = (size_t)(rows - 1) * cols;
    for (int c = 0; c < cols; ++c)
        gy[last + c] = (short)(smoothed[last + c] - smoothed[last - cols + c]);

    *dx = gx;
    *dy = gy;
}

static void magnitudeInto(const short* dx, const short* dy, size_t n, short* m)
{
    const size_t done = cannysimd::wide() ? cannysimd::magnitude(dx, dy, n, m) : 0;
    for (size_t i = done; i < n; ++i) {
        int sq = (int)dx[i] * dx[i] + (int)dy[i] * dy[i];
        m[i] = (short)(std::sqrt((double)sq) + 0.5);
    }
}

void gradientMagnitude(const short* dx, const short* dy, int rows, int cols, short** magnitude)
{
    const size_t n = (size_t)rows * cols;
    short* m = new short[n];
    magnitudeInto(dx, dy, n, m);
    *magnitude = m;
}

// No edge on the outer ring of pixels: they lack neighbours to compare with.
static void clearBorder(unsigned char* map, int rows, int cols)
{
    for (int c = 0; c < cols; ++c) {
        map[c] = NON_EDGE;
        map[(size_t)(rows - 1) * cols + c] = NON_EDGE;
    }
    for (int r = 0; r < rows; ++r) {
        map[(size_t)r * cols] = NON_EDGE;
        map[(size_t)r * cols + cols - 1] = NON_EDGE;
    }
}

// True when the bytes from p on, a multiple of eight, are all zero: most
// of a segmented image is flat.
static bool allZero(const void* p, size_t bytes)
{
    const unsigned char* at = static_cast<const unsigned char*>(p);
    uint64_t any = 0;
    for (size_t i = 0; i < bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, at + i, 8);
        any |= v;
    }
    return any == 0;
}

// The sign of a * xp + b * yp with xp = -gx / m and yp = gy / m, as the
// doubles give it.  For m > 0 it is the sign of the integer N = -a gx + b gy
// whenever N != 0, without a division: the exact value is N / m, at least
// 1 / m away from 0, while the four roundings (the quotients, the products,
// the sum) err by under 3 * 2^-53 (|a gx| + |b gy|) / m < 2^-18 / m, since
// |a|, |b| < 2^16 and |gx|, |gy| <= 2^15.  N == 0 or m < 0 (a wrapped
// magnitude) take the doubles themselves.
static int side(int a, int b, int gx, int gy, int m)
{
    const long long numerator = -(long long)a * gx + (long long)b * gy;
    if (m > 0 && numerator != 0)
        return numerator > 0 ? 1 : -1;
    const double xp = -gx / (double)m;
    const double yp = gy / (double)m;
    const double v = a * xp + b * yp;
    return (v > 0) - (v < 0);
}

void suppressNonMaxima(const short* magnitude, const short* dx, const short* dy, int rows,
                       int cols, unsigned char* result)
{
    clearBorder(result, rows, cols);

    const long long up = -(long long)cols;
    const long long down = cols;

    for (int r = 1; r < rows - 1; ++r) {
        for (int c = 1; c < cols - 1;) {
            const size_t p = (size_t)r * cols + c;
            if (c + 8 <= cols - 1 && allZero(magnitude + p, 8 * sizeof(short))) {
                std::memset(result + p, NON_EDGE, 8);
                c += 8;
                continue;
            }
            ++c;
            const int m = magnitude[p];
            if (m == 0) {
                result[p] = NON_EDGE;
                continue;
            }
            const int gx = dx[p];
            const int gy = dy[p];

            auto at = [&](long long offset) { return (int)magnitude[(long long)p + offset]; };
            const int left = at(-1), right = at(1), above = at(up), below = at(down);
            const int upperLeft = at(up - 1), upperRight = at(up + 1);
            const int lowerLeft = at(down - 1), lowerRight = at(down + 1);

            // mag1 = a1 * xp + b1 * yp and mag2 = a2 * xp + b2 * yp.
            int a1, b1, a2, b2;
            if (gx >= 0) {
                if (gy >= 0) {
                    if (gx >= gy) {
                        a1 = m - left, b1 = upperLeft - left;
                        a2 = m - right, b2 = lowerRight - right;
                    } else {
                        a1 = above - upperLeft, b1 = above - m;
                        a2 = below - lowerRight, b2 = below - m;
                    }
                } else {
                    if (gx >= -gy) {
                        a1 = m - left, b1 = left - lowerLeft;
                        a2 = m - right, b2 = right - upperRight;
                    } else {
                        a1 = below - lowerLeft, b1 = m - below;
                        a2 = above - upperRight, b2 = m - above;
                    }
                }
            } else {
                if (gy >= 0) {
                    if (-gx >= gy) {
                        a1 = right - m, b1 = upperRight - right;
                        a2 = left - m, b2 = lowerLeft - left;
                    } else {
                        a1 = upperRight - above, b1 = above - m;
                        a2 = lowerLeft - below, b2 = below - m;
                    }
                } else {
                    if (-gx > -gy) {
                        a1 = right - m, b1 = right - lowerRight;
                        a2 = left - m, b2 = left - upperLeft;
                    } else {
                        a1 = lowerRight - below, b1 = m - below;
                        a2 = upperLeft - above, b2 = m - above;
                    }
                }
            }

            // mag1 = 0 still allows a candidate, mag2 = 0 does not.
            const bool candidate = side(a1, b1, gx, gy, m) <= 0 && side(a2, b2, gx, gy, m) < 0;
            result[p] = candidate ? CANDIDATE : NON_EDGE;
        }
    }
}

// Marks as edge every candidate reachable from the edge pixel at start
// through candidates above the low threshold.  Depth first in the neighbour
// order right, upper right, above, upper left, left, lower left, below, lower
// right, with an explicit stack so that long edges cannot exhaust the call
// stack.  The caller guarantees that the border holds no candidate, so
// neighbours of a traced pixel always lie inside the image.
static void traceEdge(size_t start, int cols, const short* magnitude, short lowval,
                      unsigned char* edge, std::vector<std::pair<size_t, int>>& stack)
{
    const long long c = cols;
    const long long offsets[8] = {1, -c + 1, -c, -c - 1, -1, c - 1, c, c + 1};

    stack.clear();
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        std::pair<size_t, int>& top = stack.back();
        if (top.second == 8) {
            stack.pop_back();
            continue;
        }
        size_t q = (size_t)((long long)top.first + offsets[top.second++]);
        if (edge[q] == CANDIDATE && magnitude[q] > lowval) {
            edge[q] = EDGE;
            stack.emplace_back(q, 0);
        }
    }
}

// True when one of the eight bytes at p is a candidate.
static bool anyCandidate(const unsigned char* p)
{
    const uint64_t ones = 0x0101010101010101ull;
    uint64_t v;
    std::memcpy(&v, p, 8);
    v ^= ones * CANDIDATE;  // candidate bytes become zero
    return ((v - ones) & ~v & (ones << 7)) != 0;
}

void hysteresis(const short* magnitude, const unsigned char* candidates, int rows, int cols,
                float tlow, float thigh, unsigned char* edge)
{
    // Only candidates can become edges: listed once, in raster order, they
    // are all the later steps visit.  The border is no candidate.
    std::vector<size_t> listed;
    int maxMag = 0;
    std::memset(edge, NON_EDGE, cols);
    std::memset(edge + (size_t)(rows - 1) * cols, NON_EDGE, cols);
    for (int r = 1; r < rows - 1; ++r) {
        const size_t row = (size_t)r * cols;
        edge[row] = NON_EDGE;
        for (int c = 1; c < cols - 1;) {
            const size_t p = row + c;
            // Blocks without a candidate are cleared whole.  (candidates
            // may be edge itself: each byte is read before it is written.)
            if (c + 8 <= cols - 1 && !anyCandidate(candidates + p)) {
                std::memset(edge + p, NON_EDGE, 8);
                c += 8;
                continue;
            }
            ++c;
            if (candidates[p] != CANDIDATE) {
                edge[p] = NON_EDGE;
                continue;
            }
            edge[p] = CANDIDATE;
            listed.push_back(p);
            maxMag = std::max(maxMag, (int)magnitude[p]);
        }
        edge[row + cols - 1] = NON_EDGE;
    }

    std::vector<int> hist(std::max(maxMag + 1, 2), 0);
    int numPixels = 0;
    for (size_t p : listed)
        if (magnitude[p] > 0) {
            hist[magnitude[p]]++;
            numPixels++;
        }

    // tlow and thigh are the caller's free choice: saturate rather than overflow.
    const int highCount = saturatingInt(numPixels * thigh + 0.5);
    int r = 1;
    int numEdges = hist[1];
    while (r < maxMag - 1 && numEdges < highCount) {
        r++;
        numEdges += hist[r];
    }
    const int highThreshold = r;
    int low = saturatingInt(highThreshold * tlow + 0.5);
    if (low > SHRT_MAX)
        low = SHRT_MAX;
    if (low < SHRT_MIN)
        low = SHRT_MIN;
    const short lowThreshold = (short)low;

    std::vector<std::pair<size_t, int>> stack;
    for (size_t i : listed) {
        if (edge[i] == CANDIDATE && magnitude[i] >= highThreshold) {
            edge[i] = EDGE;
            traceEdge(i, cols, magnitude, lowThreshold, edge, stack);
        }
    }

    for (size_t i : listed)
        if (edge[i] != EDGE)
            edge[i] = NON_EDGE;
}
