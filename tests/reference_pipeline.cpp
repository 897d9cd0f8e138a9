/*
 * Plain reference versions of the pipeline's steps. Segmentation finds each pixel's nearest neuron
 * and rewrites a colour raster in place as one plane of neuron indices. cannyEdges runs the Canny
 * steps in a fixed order, each filling a buffer that the next one reads: smoothing, derivatives,
 * magnitude, non-maxima suppression, hysteresis. The GHT part puts a vote heap around
 * ghtrule::accumulate and has an Engine that owns its quantised gradients and a freshly mapped
 * accumulator file. The shade test places a contour through a WorldMatrix and averages the pixels
 * between neighbouring points on each row.
 */
#include "reference_pipeline.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "floattoint.h"
#include "match-ght.h"

namespace reference {

// ------------------------------------------------------------ segmentation

int winner(const KohonenNetwork& net, const float* x)
{
    int best = -1;
    double bestDist = 0;
    for (std::size_t k = 0; k < net.neurons.size(); ++k) {
        double dist = 0;
        for (int j = 0; j < net.neurons[k].length; ++j) {
            const float d = x[j] - net.neurons[k].weights[j];
            dist += d * d;
        }
        if (best < 0 || dist < bestDist) {
            best = (int)k;
            bestDist = dist;
        }
    }
    return best;
}

void classify(const KohonenNetwork& net, Raster& r)
{
    if (r.c == MONO)
        return;
    // Copy-on-write: when the planes are shared, detach first, so the other holders keep their
    // colour pixels while plane 0 is overwritten here.
    if (*r.count > 1)
        r.detach();
    const int nwsize = net.rows * net.cols;
    const long long n = (long long)r.w * r.h;
    for (long long i = 0; i < n; ++i) {
        float x[3];
        for (int c = 0; c < 3; ++c)
            x[c] = r.planes[c][i] * (1.0f / 255.0f);
        // All three planes at i are read into x before plane 0 at i is written, so the in-place
        // write never feeds a later pixel. 256 / nwsize is integer division: with 16 neurons the
        // step is 16, so winner 5 stores 80.
        r.planes[0][i] = (uchar)(winner(net, x) * (256 / nwsize));
    }
    for (int c = 1; c < 3; ++c) {
        // Freed only after the loop, because every pixel needs all three planes.
        delete[] r.planes[c];
        r.planes[c] = nullptr;
    }
    r.c = MONO;
}

// ------------------------------------------------------------------- Canny

void makeKernel(float sigma, std::vector<float>* kernel)
{
    // The window reaches 2.5 sigma on each side. For sigma 1 that is 1 + 2 * ceil(2.5) = 7 taps
    // with center 3; for sigma 0.5 it is 5 taps.
    const int windowsize = (int)(1 + 2 * std::ceil(2.5 * sigma));
    const int center = windowsize / 2;
    kernel->assign(windowsize, 0.0f);
    float sum = 0;
    const double variance = (double)sigma * sigma;
    for (int i = 0; i < windowsize; ++i) {
        const double x = i - center;
        (*kernel)[i] = (float)(std::exp(-0.5 * x * x / variance) / (sigma * std::sqrt(6.2831853)));
        sum += (*kernel)[i];
    }
    // A sigma so small that the peak tap leaves the float range: the unit
    // impulse the kernel tends to.
    if (!(std::isfinite(sum) && sum > 0)) {
        for (int i = 0; i < windowsize; ++i)
            (*kernel)[i] = i == center ? 1.0f : 0.0f;
        return;
    }
    // Normalised so the taps add up to 1.
    for (int i = 0; i < windowsize; ++i)
        (*kernel)[i] = (*kernel)[i] / sum;
}

// A separable blur. Rows go first into the float tmp, then columns go into shorts scaled by 90.
void smoothImage(const unsigned char* image, int rows, int cols, float sigma, short* smoothed)
{
    std::vector<float> kernel;
    makeKernel(sigma, &kernel);
    const int center = (int)kernel.size() / 2;
    std::vector<float> tmp((std::size_t)rows * cols);

    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            double dot = 0;
            double sum = 0;
            for (int i = -center; i <= center; ++i)
                if (c + i >= 0 && c + i < cols) {
                    // Taps falling outside the row are dropped, and dot is divided by the sum of
                    // the kept taps, which renormalises at the borders. With 7 taps at c = 0, only
                    // taps 3 to 6 are used.
                    dot += image[(std::size_t)r * cols + c + i] * kernel[center + i];
                    sum += kernel[center + i];
                }
            tmp[(std::size_t)r * cols + c] = (float)(dot / sum);
        }

    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            double dot = 0;
            double sum = 0;
            for (int i = -center; i <= center; ++i)
                if (r + i >= 0 && r + i < rows) {
                    dot += tmp[(std::size_t)(r + i) * cols + c] * kernel[center + i];
                    sum += kernel[center + i];
                }
            // Inputs are 0..255, so the result is at most 255 * 90 = 22950, which fits in a short.
            // Adding 0.5 rounds these non-negative values to nearest.
            smoothed[(std::size_t)r * cols + c] = (short)(dot * 90.0 / sum + 0.5);
        }
}

// Central differences over a two-pixel span, not halved, in the interior, and one-sided
// differences at the first and last column and row. Row 10, 20, 40 gives dx 10, 30, 20. It reads
// s[p + 1] and s[cols + c], so it needs at least two rows and two columns.
void derivatives(const short* s, int rows, int cols, short* dx, short* dy)
{
    for (int r = 0; r < rows; ++r) {
        const std::size_t p = (std::size_t)r * cols;
        dx[p] = (short)(s[p + 1] - s[p]);
        for (int c = 1; c < cols - 1; ++c)
            dx[p + c] = (short)(s[p + c + 1] - s[p + c - 1]);
        dx[p + cols - 1] = (short)(s[p + cols - 1] - s[p + cols - 2]);
    }
    for (int c = 0; c < cols; ++c) {
        dy[c] = (short)(s[cols + c] - s[c]);
        for (int r = 1; r < rows - 1; ++r) {
            const std::size_t p = (std::size_t)r * cols + c;
            dy[p] = (short)(s[p + cols] - s[p - cols]);
        }
        const std::size_t last = (std::size_t)(rows - 1) * cols + c;
        dy[last] = (short)(s[last] - s[last - cols]);
    }
}

void gradientMagnitude(const short* dx, const short* dy, int rows, int cols, short* magnitude)
{
    for (std::size_t i = 0; i < (std::size_t)rows * cols; ++i) {
        // Smoothed values reach 22950, so sq is at most 2 * 22950^2 = 1053405000, under INT_MAX.
        // Its root, about 32456, still fits a short.
        const int sq = dx[i] * dx[i] + dy[i] * dy[i];
        magnitude[i] = (short)(std::sqrt((double)sq) + 0.5);
    }
}

// Border pixels and zero-magnitude pixels are never candidates. For the others, the octant of the
// gradient picks which neighbours to interpolate along its direction.
void suppressNonMaxima(const short* mag, const short* dx, const short* dy, int rows, int cols,
                       unsigned char* result)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::size_t p = (std::size_t)r * cols + c;
            if (r == 0 || r == rows - 1 || c == 0 || c == cols - 1) {
                result[p] = NON_EDGE;
                continue;
            }
            const int m = mag[p];
            if (m == 0) {
                result[p] = NON_EDGE;
                continue;
            }
            const int gx = dx[p];
            const int gy = dy[p];
            // The components of the unit gradient direction; x has its sign flipped to match the
            // neighbour differences below.
            const double xp = -gx / (double)m;
            const double yp = gy / (double)m;
            const int left = mag[p - 1], right = mag[p + 1];
            const int above = mag[p - cols], below = mag[p + cols];
            const int upperLeft = mag[p - cols - 1], upperRight = mag[p - cols + 1];
            const int lowerLeft = mag[p + cols - 1], lowerRight = mag[p + cols + 1];
            double mag1;
            double mag2;
            // The octants are tested in order and the first match wins, so ties such as gx == gy,
            // or gx == 0, fall into the earlier branch. m > 0 here guarantees that gx or gy is
            // nonzero.
            if (gx >= 0 && gy >= 0 && gx >= gy) {
                mag1 = (m - left) * xp + (upperLeft - left) * yp;
                mag2 = (m - right) * xp + (lowerRight - right) * yp;
            } else if (gx >= 0 && gy >= 0) {
                mag1 = (above - upperLeft) * xp + (above - m) * yp;
                mag2 = (below - lowerRight) * xp + (below - m) * yp;
            } else if (gx >= 0 && gx >= -gy) {
                mag1 = (m - left) * xp + (left - lowerLeft) * yp;
                mag2 = (m - right) * xp + (right - upperRight) * yp;
            } else if (gx >= 0) {
                mag1 = (below - lowerLeft) * xp + (m - below) * yp;
                mag2 = (above - upperRight) * xp + (m - above) * yp;
            } else if (gy >= 0 && -gx >= gy) {
                mag1 = (right - m) * xp + (upperRight - right) * yp;
                mag2 = (left - m) * xp + (lowerLeft - left) * yp;
            } else if (gy >= 0) {
                mag1 = (upperRight - above) * xp + (above - m) * yp;
                mag2 = (lowerLeft - below) * xp + (below - m) * yp;
            } else if (-gx > -gy) {
                mag1 = (right - m) * xp + (right - lowerRight) * yp;
                mag2 = (left - m) * xp + (left - upperLeft) * yp;
            } else {
                mag1 = (lowerRight - below) * xp + (m - below) * yp;
                mag2 = (upperLeft - above) * xp + (m - above) * yp;
            }
            // A candidate only when mag1 <= 0 and mag2 < 0. A zero mag2 marks the pixel NON_EDGE.
            result[p] = (mag1 > 0 || mag2 > 0 || mag2 == 0) ? NON_EDGE : CANDIDATE;
        }
}

namespace {

// NaN, the only value for which v == v is false, maps to 0. Anything beyond the int range clamps
// to INT_MAX or INT_MIN.
int saturated(double v)
{
    if (!(v == v))
        return 0;
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

}  // namespace

// Borderless candidates are copied into edge. A histogram of their magnitudes sets the high
// threshold, and paths grown from seeds at or above it take neighbours above the low one.
void hysteresis(const short* mag, const unsigned char* candidates, int rows, int cols,
                float tlow, float thigh, unsigned char* edge)
{
    const std::size_t n = (std::size_t)rows * cols;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::size_t p = (std::size_t)r * cols + c;
            const bool border = r == 0 || r == rows - 1 || c == 0 || c == cols - 1;
            edge[p] = (!border && candidates[p] == CANDIDATE) ? CANDIDATE : NON_EDGE;
        }

    std::vector<int> hist(32768, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (edge[i] == CANDIDATE && mag[i] >= 0)
            hist[mag[i]]++;
    int count = 0;
    int maxm = 0;
    // Bin 0 is left out of count.
    for (int b = 1; b < 32768; ++b) {
        count += hist[b];
        if (hist[b] != 0)
            maxm = b;
    }
    // Example: 100 candidates with thigh 0.9 give highcount saturated(90.5) = 90.
    const int highcount = saturated(count * thigh + 0.5);
    int high = 1;
    int running = hist[1];
    // high is the first bin at which the running count reaches highcount, but it stops at maxm -
    // 1.
    while (high < maxm - 1 && running < highcount) {
        ++high;
        running += hist[high];
    }
    // Clamped to the short range because low is compared with short magnitudes.
    const int low = std::max(SHRT_MIN, std::min(SHRT_MAX, saturated(high * tlow + 0.5)));

    // Breadth first: the set reached does not depend on the order.
    std::vector<std::size_t> queue;
    // Seeds use >= high, while growth uses > low. The queue is reused per seed.
    for (std::size_t i = 0; i < n; ++i) {
        if (edge[i] != CANDIDATE || mag[i] < high)
            continue;
        edge[i] = EDGE;
        queue.assign(1, i);
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const long long p = (long long)queue[q];
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    // Every queued pixel is EDGE, so it was a borderless candidate. All eight
                    // neighbours, and the pixel itself, therefore stay inside the image. The pixel
                    // itself is already EDGE and is skipped.
                    const std::size_t t = (std::size_t)(p + dr * (long long)cols + dc);
                    if (edge[t] == CANDIDATE && mag[t] > low) {
                        edge[t] = EDGE;
                        queue.push_back(t);
                    }
                }
        }
    }
    // Candidates that no seed reached become NON_EDGE.
    for (std::size_t i = 0; i < n; ++i)
        if (edge[i] != EDGE)
            edge[i] = NON_EDGE;
}

void cannyEdges(const unsigned char* image, int rows, int cols, float sigma, float tlow,
                float thigh, unsigned char* edge, std::vector<short>* dx, std::vector<short>* dy)
{
    const std::size_t n = (std::size_t)rows * cols;
    std::vector<short> smoothed(n), gx(n), gy(n), magnitude(n);
    std::vector<unsigned char> candidates(n);
    smoothImage(image, rows, cols, sigma, smoothed.data());
    derivatives(smoothed.data(), rows, cols, gx.data(), gy.data());
    gradientMagnitude(gx.data(), gy.data(), rows, cols, magnitude.data());
    suppressNonMaxima(magnitude.data(), gx.data(), gy.data(), rows, cols, candidates.data());
    hysteresis(magnitude.data(), candidates.data(), rows, cols, tlow, thigh, edge);
    // The swap hands the gradient buffers to the caller without a copy. The caller's old contents
    // are freed along with the locals.
    if (dx)
        dx->swap(gx);
    if (dy)
        dy->swap(gy);
}

// --------------------------------------------------------------------- GHT

void accumulateCandidates(const GHTState& g, const RTable& table, unsigned n, quint16* cells,
                          quint16* maxVotes, std::vector<Candidate>* candidates)
{
    // Sized for one pass over the table's entries.
    candidates->reserve(table.entries.size());
    ghtrule::accumulate(
        g, g.grad, table, cells, *maxVotes,
        [&](int X, int Y, int sidx, int pidx, quint16 v) {
            candidates->push_back(Candidate{X, Y, sidx, pidx, v});
            std::size_t k = candidates->size() - 1;
            while (k > 0 && (*candidates)[(k - 1) / 2].votes < v) {
                std::swap((*candidates)[k], (*candidates)[(k - 1) / 2]);
                k = (k - 1) / 2;
            }
        },
        [&] {
            // Cutting a heap array to a prefix keeps it a heap, because every parent comes before
            // its children.
            if (candidates->size() > n)
                candidates->resize(n);
        });
}

// grad points into plainDirections, so the gradients live as long as the engine.
Engine::Engine(Raster* e, const short* dx, const short* dy, int pres, int sres, int accs,
               float smin, float smax, ScaleSteps rule, const char* file)
{
    setGeometry(e, pres, sres, accs, smin, smax, rule);
    plainDirections.resize((std::size_t)e->w * e->h);
    reference::quantizeGradients(*this, dx, dy, plainDirections.data());
    grad = plainDirections.data();
    // The mapping as the rule gives it: a fresh one per engine.
    const int fd = open(file, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Two bytes per quint16 cell. Writing one byte at the last offset gives the file its full
    // length, and the unwritten part reads as zero.
    const off_t bytes = 2 * static_cast<off_t>(size);
    const char zero = 0;
    // Any failure aborts. size <= 0 is tested before the file is extended.
    if (fd < 0 || size <= 0 || lseek(fd, bytes - 1, SEEK_SET) < 0 || ::write(fd, &zero, 1) != 1)
        std::abort();
    void* m = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED)
        std::abort();
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    accu = static_cast<quint16*>(m);
    maxVotes = 0;
}

Engine::~Engine()
{
    freeGradients();
    // Unmapped with the same length it was mapped with.
    munmap(accu, 2 * static_cast<size_t>(size));
    accu = nullptr;
}

namespace {

// A world matrix composed step by step, each step in its general form, as
// the rule's translate, scale and rotate read: unlike QTransform, no step
// is shortened for terms near zero.
struct WorldMatrix {
    // Starts as the identity. After the calls in traceMeanInside, map(p) = s * R * (p - c) + (x,
    // y).
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

    void translate(double x, double y)
    {
        // Translation is taken through the current linear part, so a later translate acts on the
        // points before the earlier steps do.
        dx += x * m11 + y * m21;
        dy += y * m22 + x * m12;
    }
    void scale(double sx, double sy)
    {
        m11 *= sx;
        m12 *= sx;
        m21 *= sy;
        m22 *= sy;
    }
    void rotate(double degrees)
    {
        // The constant is pi / 180, turning degrees into radians.
        const double b = 0.017453292519943295769 * degrees;  // pi / 180
        const double sina = std::sin(b);
        const double cosa = std::cos(b);
        const double t11 = cosa * m11 + sina * m21;
        const double t12 = cosa * m12 + sina * m22;
        const double t21 = -sina * m11 + cosa * m21;
        const double t22 = -sina * m12 + cosa * m22;
        m11 = t11;
        m12 = t12;
        m21 = t21;
        m22 = t22;
    }
    // Row-vector form: m21 and m22 weigh y, and dx and dy are added last.
    void map(double x, double y, double* mx, double* my) const
    {
        *mx = m11 * x + m21 * y + dx;
        *my = m12 * x + m22 * y + dy;
    }
};

}  // namespace

float meanInside(Raster* shade, Path* path, RTable* table, float s, float angle, float x, float y)
{
    ShadeTrace trace;
    // The trace is filled and then dropped; only the mean is returned.
    return traceMeanInside(shade, path, table, s, angle, x, y, &trace);
}

float traceMeanInside(Raster* shade, Path* path, RTable* table, float s, float angle, float x,
                      float y, ShadeTrace* trace)
{
    *trace = ShadeTrace();
    WorldMatrix m;
    m.translate(x, y);
    m.scale(s, s);
    // rotate takes degrees, while angle is in radians.
    m.rotate(angle * 180 / M_PI);
    m.translate(-table->cx, -table->cy);
    std::vector<PathPoint> kept;
    for (const PathPoint& p : *path) {
        int px;
        int py;
        // Points that truncatedInt does not convert are left out of both placed and pixels.
        if (!truncatedInt(p.x, &px) || !truncatedInt(p.y, &py))
            continue;
        double mx;
        double my;
        m.map(px, py, &mx, &my);
        // placed records every converted point, even one that lands off the raster. pixels and
        // kept take only the in-bounds ones.
        trace->placed.push_back(mx);
        trace->placed.push_back(my);
        const double rx = std::round(mx);
        const double ry = std::round(my);
        if (rx >= 0 && rx < shade->w && ry >= 0 && ry < shade->h) {
            kept.push_back(PathPoint{static_cast<float>(rx), static_cast<float>(ry)});
            trace->pixels.push_back(static_cast<int>(rx));
            trace->pixels.push_back(static_cast<int>(ry));
        }
    }
    std::sort(kept.begin(), kept.end(), comparePathPoints);
    long long sum = 0;
    long long count = 0;
    // Each pair of consecutive sorted points on one row adds its inclusive span. Shared endpoints
    // count twice: points at x 2, 5 and 9 give count 4 + 5 = 9, with pixel 5 summed twice.
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const PathPoint& a = kept[k];
        const PathPoint& b = kept[k + 1];
        if (a.y != b.y || a.x > b.x)
            continue;
        for (int px = static_cast<int>(a.x); px <= static_cast<int>(b.x); ++px) {
            sum += shade->rowTables[0][static_cast<int>(a.y)][px];
            ++count;
        }
    }
    trace->sum = sum;
    trace->count = count;
    // With no span, the result is NaN rather than a division by zero.
    if (count == 0)
        return std::numeric_limits<float>::quiet_NaN();
    // sum / count is integer division before the conversion, so sum 10 over count 4 gives 2, not
    // 2.5.
    return static_cast<float>(sum / count);
}

}  // namespace reference
