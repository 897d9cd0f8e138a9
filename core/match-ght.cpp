#include "match-ght.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "floattoint.h"

namespace {

// pi / 180, rounded once, as the toolkit's world matrix turns degrees.
const double deg2rad = 0.017453292519943295769;

// Nearest integer, halves away from zero, when that lies in [0, limit).
// Inline rather than std::round, a library call: within the range the
// truncation's remainder is exact, so its comparison with a half decides.
bool roundInto(double v, int limit, int* out)
{
    if (!(v > -1.0 && v < limit + 1.0))
        return false;
    const int t = static_cast<int>(v);
    const double f = v - t;
    const int r = t + (f >= 0.5) - (f <= -0.5);
    if (!(r >= 0 && r < limit))
        return false;
    *out = r;
    return true;
}

// The first column from col on (colEnd if none) whose count is at least
// least; most cells hold fewer votes than any score needs.
int nextAtLeast(const quint16* line, int col, int colEnd, unsigned least)
{
    if (least == 0)
        return col;
    if (least > 65535)
        return colEnd;
#ifdef __SSE2__
    // v >= least exactly when v - (least - 1), saturated at 0, is not 0.
    const __m128i below = _mm_set1_epi16(static_cast<short>(least - 1));
    const __m128i zero = _mm_setzero_si128();
    for (; col + 8 <= colEnd; col += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + col));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, below), zero)) != 0xffff)
            break;
    }
#endif
    while (col < colEnd && line[col] < least)
        ++col;
    return col;
}

// The sum of line[from..to].
long long spanSum(const uchar* line, int from, int to)
{
    long long sum = 0;
    int x = from;
#ifdef __SSE2__
    // Sixteen pixels per step: the sums of absolute differences to 0 are
    // two sums of eight bytes each.
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= to + 1; x += 16)
        acc = _mm_add_epi64(
            acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)), zero));
    sum = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
    for (; x <= to; ++x)
        sum += line[x];
    return sum;
}

}  // namespace

GHough::GHough(Raster* e, const short* dx, const short* dy, int pres, int sres, int accs,
               float smin, float smax, const std::shared_ptr<const GradientDirections>& shared)
{
    setGeometry(e, pres, sres, accs, smin, smax, ScaleSteps::ThroughMax);
    quantizeGradients(dx, dy, shared);
    mapAccumulator(accumulatorFilePath(), size);
}

GHough::~GHough()
{
    freeGradients();
    unmapAccumulator();
}

void GHough::vote(int pidx, int x, int y, float r, float alpha)
{
    castVotes(pidx, x, y, r, alpha, NoAction());
}

void GHough::accumulate(const RTable& table)
{
    accumulateVotes(table, NoAction(), NoAction());
}

void GHough::findMaxima(std::vector<GHXform>* list, Path* path, RTable* table,
                        unsigned maxcount, Raster* shade, float intens, float len)
{
    const std::size_t entries = table->entries.size();
    // Without entries there are no votes and no meaningful score; an empty
    // list never takes a candidate.
    if (entries == 0 || list->empty() || size == 0)
        return;

    const int w = edges->w;
    const int h = edges->h;
    const int rowEnd = (h - 40) / accs;
    const int colEnd = w / accs - 1;
    static const int around[8][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0},
                                     {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

    for (int sidx = 0; sidx < sres; ++sidx) {
        const float s = smin + sidx * sstep;
        if (s == 0)
            continue;  // the score would divide by 0
        // For s > 0 the score never falls as the count grows (each rounded
        // division is monotonic), so the counts that pass are those from the
        // smallest passing one up: find it once and skip the cells below it.
        auto passes = [&](unsigned v) {
            return static_cast<double>(v) / s / static_cast<double>(entries) > len;
        };
        unsigned least = 0;
        if (s > 0) {
            unsigned lo = 0;
            unsigned hi = 65536;  // none passes
            while (lo < hi) {
                const unsigned mid = (lo + hi) / 2;
                if (passes(mid))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            least = lo;
        }
        for (int pidx = 0; pidx < pres; ++pidx) {
            const int base = sidx * sstride + pidx * plane;
            for (int row = 40 / accs; row < rowEnd; ++row) {
                const quint16* line = accu + base + row * aw;
                for (int col = nextAtLeast(line, 60 / accs, colEnd, least); col < colEnd;
                     col = nextAtLeast(line, col + 1, colEnd, least)) {
                    const quint16 v = line[col];
                    const double score = static_cast<double>(v) / s / static_cast<double>(entries);
                    if (!(score > len))
                        continue;

                    // With cells beyond the margins, compare only the
                    // neighbours that lie inside the plane.
                    bool peak = true;
                    for (const auto& d : around) {
                        const int nr = row + d[0];
                        const int nc = col + d[1];
                        if (nr < 0 || nc < 0 || nc >= aw || nr * aw + nc >= plane)
                            continue;
                        if (accu[base + nr * aw + nc] > v) {
                            peak = false;
                            break;
                        }
                    }
                    if (!peak)
                        continue;

                    // Compared as stored: a score that float cannot hold
                    // exactly would otherwise pass its own earlier equal.
                    // A candidate the list would not take needs no shade
                    // test.
                    const float stored = static_cast<float>(score);
                    auto at = std::find_if(list->begin(), list->end(), [stored](const GHXform& e) {
                        return e.score < stored;
                    });
                    if (at == list->end())
                        continue;

                    const float angle = pidx * astep;
                    const float x = static_cast<float>(col * accs);
                    const float y = static_cast<float>(row * accs);
                    const float mean = meanInside(shade, path, table, s, angle, x, y);
                    if (!(mean < intens))
                        continue;
                    list->insert(at, GHXform(path, table, x, y, s, angle, mean,
                                             static_cast<float>(score)));
                    if (list->size() > maxcount)
                        list->resize(maxcount);
                }
            }
        }
    }
}

namespace {

// Watches nothing: meanInside's own run.
struct Unwatched {
    void placed(double, double) {}
    void pixel(int, int) {}
    void totals(long long, long long) {}
};

// Records into a trace.
struct Traced {
    ShadeTrace* trace;
    void placed(double x, double y)
    {
        trace->placed.push_back(x);
        trace->placed.push_back(y);
    }
    void pixel(int x, int y)
    {
        trace->pixels.push_back(x);
        trace->pixels.push_back(y);
    }
    void totals(long long sum, long long count)
    {
        trace->sum = sum;
        trace->count = count;
    }
};

template <class Watch>
float shadeMean(Raster* shade, Path* path, RTable* table, float s, float angle, float x, float y,
                Watch watch)
{
    // The world matrix of translate(x, y), scale(s, s), rotate(degrees),
    // translate(-cx, -cy), each step in its general form, here multiplied
    // out from the identity.  QTransform would skip the terms it takes for
    // zero (below 1e-12), which moves a point near a half to the next pixel.
    const double b = deg2rad * static_cast<double>(angle * 180 / M_PI);
    const double sina = std::sin(b);
    const double cosa = std::cos(b);
    const double scale = s;
    const double m11 = cosa * scale, m12 = sina * scale, m21 = -sina * scale, m22 = cosa * scale;
    const double cx = -static_cast<double>(table->cx), cy = -static_cast<double>(table->cy);
    const double tx = x + (cx * m11 + cy * m21);
    const double ty = y + (cy * m22 + cx * m12);

    struct Placed {
        int x;
        int y;
    };
    std::vector<Placed> placed;
    placed.reserve(path->size());
    int top = INT_MAX;
    int bottom = INT_MIN;
    for (const PathPoint& p : *path) {
        int px;
        int py;
        if (!truncatedInt(p.x, &px) || !truncatedInt(p.y, &py))
            continue;
        const double mx = m11 * px + m21 * py + tx;
        const double my = m12 * px + m22 * py + ty;
        watch.placed(mx, my);
        int ix;
        int iy;
        if (roundInto(mx, shade->w, &ix) && roundInto(my, shade->h, &iy)) {
            placed.push_back(Placed{ix, iy});
            watch.pixel(ix, iy);
            top = std::min(top, iy);
            bottom = std::max(bottom, iy);
        }
    }
    if (placed.empty())
        return std::numeric_limits<float>::quiet_NaN();

    // The rule pairs neighbours of the points sorted by row, then column:
    // the spans of one row, x1..x2, x2..x3, ..., xn-1..xn, cover x1..xn once
    // and each inner point's pixel once more.  So a row needs only its
    // leftmost and rightmost point, its point count and the sum of its
    // points' pixels: no sort.
    struct Row {
        int points = 0;
        int left = INT_MAX;
        int right = INT_MIN;
        long long atPoints = 0;
    };
    std::vector<Row> rows(static_cast<std::size_t>(bottom - top) + 1);
    uchar* const* lines = shade->rowTables[0];
    for (const Placed& p : placed) {
        Row& r = rows[static_cast<std::size_t>(p.y - top)];
        ++r.points;
        r.left = std::min(r.left, p.x);
        r.right = std::max(r.right, p.x);
        r.atPoints += lines[p.y][p.x];
    }

    long long sum = 0;
    long long count = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        if (r.points < 2)
            continue;
        const uchar* line = lines[top + static_cast<int>(k)];
        sum += spanSum(line, r.left, r.right) + r.atPoints - line[r.left] - line[r.right];
        count += (r.right - r.left + 1) + (r.points - 2);
    }
    watch.totals(sum, count);
    if (count == 0)
        return std::numeric_limits<float>::quiet_NaN();
    // Whole grey levels: the quotient of the integer sum and count.
    return static_cast<float>(sum / count);
}

}  // namespace

float GHough::meanInside(Raster* shade, Path* path, RTable* table, float s, float angle, float x,
                         float y)
{
    return shadeMean(shade, path, table, s, angle, x, y, Unwatched());
}

float GHough::traceMeanInside(Raster* shade, Path* path, RTable* table, float s, float angle,
                              float x, float y, ShadeTrace* trace)
{
    *trace = ShadeTrace();
    return shadeMean(shade, path, table, s, angle, x, y, Traced{trace});
}
