#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "canny-simd.h"
#include "floattoint.h"
#include "imgtransform.h"

// Smoothed values are the blurred grey level times this factor, so the
// gradients keep some fraction bits in 16-bit integers.
static const double boostBlurFactor = 90.0;

static const int histogramBins = 32768;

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
        for (int c = 0; c < cols; ++c) {
            if (c >= inner0 && c < inner1)
                continue;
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

void suppressNonMaxima(const short* magnitude, const short* dx, const short* dy, int rows,
                       int cols, unsigned char* result)
{
    clearBorder(result, rows, cols);

    const long long up = -(long long)cols;
    const long long down = cols;

    for (int r = 1; r < rows - 1; ++r) {
        for (int c = 1; c < cols - 1; ++c) {
            const size_t p = (size_t)r * cols + c;
            const int m = magnitude[p];
            if (m == 0) {
                result[p] = NON_EDGE;
                continue;
            }
            const int gx = dx[p];
            const int gy = dy[p];
            const double xp = -gx / (double)m;
            const double yp = gy / (double)m;

            auto at = [&](long long offset) { return (int)magnitude[(long long)p + offset]; };
            const int left = at(-1), right = at(1), above = at(up), below = at(down);
            const int upperLeft = at(up - 1), upperRight = at(up + 1);
            const int lowerLeft = at(down - 1), lowerRight = at(down + 1);

            double mag1, mag2;
            if (gx >= 0) {
                if (gy >= 0) {
                    if (gx >= gy) {
                        mag1 = (m - left) * xp + (upperLeft - left) * yp;
                        mag2 = (m - right) * xp + (lowerRight - right) * yp;
                    } else {
                        mag1 = (above - upperLeft) * xp + (above - m) * yp;
                        mag2 = (below - lowerRight) * xp + (below - m) * yp;
                    }
                } else {
                    if (gx >= -gy) {
                        mag1 = (m - left) * xp + (left - lowerLeft) * yp;
                        mag2 = (m - right) * xp + (right - upperRight) * yp;
                    } else {
                        mag1 = (below - lowerLeft) * xp + (m - below) * yp;
                        mag2 = (above - upperRight) * xp + (m - above) * yp;
                    }
                }
            } else {
                if (gy >= 0) {
                    if (-gx >= gy) {
                        mag1 = (right - m) * xp + (upperRight - right) * yp;
                        mag2 = (left - m) * xp + (lowerLeft - left) * yp;
                    } else {
                        mag1 = (upperRight - above) * xp + (above - m) * yp;
                        mag2 = (lowerLeft - below) * xp + (below - m) * yp;
                    }
                } else {
                    if (-gx > -gy) {
                        mag1 = (right - m) * xp + (right - lowerRight) * yp;
                        mag2 = (left - m) * xp + (left - upperLeft) * yp;
                    } else {
                        mag1 = (lowerRight - below) * xp + (m - below) * yp;
                        mag2 = (upperLeft - above) * xp + (m - above) * yp;
                    }
                }
            }

            // mag1 = 0 still allows a candidate, mag2 = 0 does not.
            result[p] = (mag1 > 0 || mag2 >= 0) ? NON_EDGE : CANDIDATE;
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

void hysteresis(const short* magnitude, const unsigned char* candidates, int rows, int cols,
                float tlow, float thigh, unsigned char* edge)
{
    const size_t n = (size_t)rows * cols;
    for (size_t i = 0; i < n; ++i)
        edge[i] = candidates[i] == CANDIDATE ? CANDIDATE : NON_EDGE;
    clearBorder(edge, rows, cols);

    std::vector<int> hist(histogramBins, 0);
    for (size_t i = 0; i < n; ++i)
        if (edge[i] == CANDIDATE && magnitude[i] >= 0)
            hist[magnitude[i]]++;

    int numPixels = 0;
    int maxMag = 0;
    for (int r = 1; r < histogramBins; ++r) {
        if (hist[r] != 0)
            maxMag = r;
        numPixels += hist[r];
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
    for (size_t i = 0; i < n; ++i) {
        if (edge[i] == CANDIDATE && magnitude[i] >= highThreshold) {
            edge[i] = EDGE;
            traceEdge(i, cols, magnitude, lowThreshold, edge, stack);
        }
    }

    for (size_t i = 0; i < n; ++i)
        if (edge[i] != EDGE)
            edge[i] = NON_EDGE;
}
