#include "ghtengine.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "assertions.h"

namespace {

[[noreturn]] void fail(const char* call)
{
    perror(call);
    exit(1);
}

}  // namespace

void GHTState::setGeometry(Raster* e, int p, int s, int a, float lo, float hi, ScaleSteps rule)
{
    edges = e;
    pres = p;
    sres = s;
    accs = a;
    smin = lo;
    smax = hi;
    aw = plane = sstride = size = 0;
    astep = sstep = 0;

    const long long w = e->w;
    const long long h = e->h;
    if (p < 1 || s < 1 || a < 1 || w < a || h < a)
        return;
    const long long cellsPerRow = w / a;
    const long long cellsPerPlane = (cellsPerRow * h) / a;
    const long long cells = cellsPerPlane * p * s;
    // Vote indices may reach one row past the last cell before the test
    // against size, so leave headroom below INT_MAX.
    if (cells > INT_MAX / 2)
        return;

    aw = static_cast<int>(cellsPerRow);
    plane = static_cast<int>(cellsPerPlane);
    sstride = plane * pres;
    size = static_cast<int>(cells);
    astep = static_cast<float>(2 * M_PI / pres);
    if (rule == ScaleSteps::ThroughMax)
        sstep = sres > 1 ? (smax - smin) / (sres - 1) : 0.0f;
    else
        sstep = (smax - smin) / sres;
}

namespace {

// The quantised direction of one gradient, as the engine stores it.
float quantizedDirection(short dx, short dy, float astep)
{
    float g = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
    if (g < 0)
        g = static_cast<float>(g + M_PI);
    if (astep != 0) {
        const float gq = g + astep / 2;
        const float m = static_cast<float>(std::fmod(static_cast<double>(gq), static_cast<double>(astep)));
        g = gq - m;
    }
    return g;
}

}  // namespace

void GHTState::quantizeGradients(const short* dx, const short* dy)
{
    const long long n = static_cast<long long>(edges->w) * edges->h;
    grad = new float[n > 0 ? n : 0];
    // Gradients repeat a lot (most pixels have none): remember the last
    // direction of each of a few thousand (dx, dy) pairs.  Every slot starts
    // out holding the pair (0, 0), so no slot is ever invalid.
    enum { cacheSlots = 4096 };
    std::vector<quint32> keys(cacheSlots, 0u);
    std::vector<float> values(cacheSlots, quantizedDirection(0, 0, astep));
    for (long long i = 0; i < n; ++i) {
        const quint32 key = (static_cast<quint32>(static_cast<quint16>(dx[i])) << 16) |
                            static_cast<quint16>(dy[i]);
        const quint32 slot = ((key * 2654435761u) >> 20) & (cacheSlots - 1);
        if (keys[slot] != key) {
            keys[slot] = key;
            values[slot] = quantizedDirection(dx[i], dy[i], astep);
        }
        grad[i] = values[slot];
    }
}

namespace {

// Division rounding toward minus infinity, for steps that may go left or up.
inline int floorDiv(int a, int d)
{
    return a >= 0 ? a / d : -((d - 1 - a) / d);
}

}  // namespace

void VotePlan::prepare(const GHTState& g, const RTable& table)
{
    const int w = g.edges->w;
    const int h = g.edges->h;
    const uchar* edgeCodes = g.edges->planes[0];

    // Edge pixels, and each distinct gradient value (told apart by its bits,
    // so even a NaN would keep a lookup of its own).
    std::vector<quint32> bits;
    const auto edge = [&](int x, int y) {
        quint32 b;
        std::memcpy(&b, &g.grad[y * w + x], sizeof b);
        bits.push_back(b);
        pixels.push_back(Pixel{x, y, 0});
    };
    for (int y = 0; y < h; ++y) {
        const uchar* row = edgeCodes + static_cast<std::size_t>(y) * w;
        int x = 0;
#ifdef __SSE2__
        // Edge pixels are few: sixteen codes at a time.
        for (; x + 16 <= w; x += 16) {
            unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), _mm_setzero_si128())));
            for (; zero != 0; zero &= zero - 1)
                edge(x + __builtin_ctz(zero), y);
        }
#endif
        for (; x < w; ++x)
            if (row[x] == 0)
                edge(x, y);
    }
    std::vector<quint32> distinct(bits);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    directions.resize(distinct.size());
    for (std::size_t d = 0; d < distinct.size(); ++d)
        std::memcpy(&directions[d], &distinct[d], sizeof(float));
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k].direction = static_cast<int>(
            std::lower_bound(distinct.begin(), distinct.end(), bits[k]) - distinct.begin());
    windows.resize(directions.size());

    // Table entries in key order, with r * s per scale step.
    const std::size_t n = table.entries.size();
    keys.reserve(n);
    entryNumbers.reserve(n);
    const std::size_t cells = n * static_cast<std::size_t>(g.sres > 0 ? g.sres : 0);
    scaled.resize(cells);
    offsetX.resize(cells);
    offsetY.resize(cells);
    int number = 0;
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it, ++number) {
        keys.push_back(it->first);
        entryNumbers.emplace_back(static_cast<const void*>(&*it), number);
        float s = g.smin;
        for (int sidx = 0; sidx < g.sres; ++sidx, s += g.sstep)
            scaled[static_cast<std::size_t>(sidx) * n + number] =
                static_cast<double>(it->second.r * s);
    }
    std::sort(entryNumbers.begin(), entryNumbers.end(),
              [](const std::pair<const void*, int>& a, const std::pair<const void*, int>& b) {
                  return std::less<const void*>()(a.first, b.first);
              });

    // Cell column and row offset per pixel column and row.
    columnCell.resize(w > 0 ? w : 0);
    rowCell.resize(h > 0 ? h : 0);
    if (g.accs > 0) {
        for (int x = 0; x < w; ++x)
            columnCell[x] = x / g.accs;
        for (int y = 0; y < h; ++y)
            rowCell[y] = (y / g.accs) * g.aw;
    }
    lastCell = (w > 0 && h > 0) ? columnCell[w - 1] + rowCell[h - 1] : 0;
    // floor(f / accs) for the floors of whole offsets, f in [-w - 1, w + 1]
    // and [-h - 1, h + 1].
    columnStep.resize(w > 0 ? 2 * static_cast<std::size_t>(w) + 3 : 0);
    rowStep.resize(h > 0 ? 2 * static_cast<std::size_t>(h) + 3 : 0);
    if (g.accs > 0) {
        for (std::size_t i = 0; i < columnStep.size(); ++i)
            columnStep[i] = floorDiv(static_cast<int>(i) - w - 1, g.accs);
        for (std::size_t i = 0; i < rowStep.size(); ++i)
            rowStep[i] = floorDiv(static_cast<int>(i) - h - 1, g.accs);
    }
    counts.assign(static_cast<std::size_t>(lastCell) + 1, 0u);

    // The edge pixels by direction and phase.
    pixelsPerDirection.assign(directions.size(), 0);
    floorX.resize(cells);
    floorY.resize(cells);
    stepBase.resize(cells);
    remX.resize(cells);
    remY.resize(cells);
    whole.resize(cells);
    splits.resize(directions.size() * static_cast<std::size_t>(g.sres > 0 ? g.sres : 0));
    if (g.accs < 1)
        return;
    struct Keyed {
        long long key;
        Cornered p;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(pixels.size());
    const long long phases = static_cast<long long>(g.accs) * g.accs;
    for (const Pixel& p : pixels) {
        ++pixelsPerDirection[p.direction];
        const int phase = p.x % g.accs + (p.y % g.accs) * g.accs;
        keyed.push_back(Keyed{p.direction * phases + phase,
                              Cornered{p.x, p.y, columnCell[p.x] + rowCell[p.y]}});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    cornered.reserve(keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        if (k == 0 || keyed[k].key != keyed[k - 1].key)
            groups.push_back(Group{static_cast<int>(keyed[k].key / phases),
                                   static_cast<int>(keyed[k].key % phases),
                                   static_cast<int>(k), 0});
        ++groups.back().count;
        cornered.push_back(keyed[k].p);
    }
}

namespace {

// The floor F of an offset o, when adding o to a pixel coordinate x in
// double and truncating gives x + F for every sum x + o in [0, limit).  The
// sum is rounded once, and can only reach the integer x + F + 1 when 1 less
// o's fraction is at most half a unit in the last place of that integer,
// which is at most 2^(b - 54) for sums below 2^b.  largestFraction (from
// largestWholeFraction) keeps a fraction well away from that.  Sums in
// (-1, 0) truncate to 0, not to x + F: the callers test those.
bool wholeOffset(double o, double largestFraction, int* floorOut)
{
    if (!(o > -1073741824.0 && o < 1073741824.0))
        return false;  // also NaN
    double f = static_cast<double>(static_cast<int>(o));  // exact below 2^30
    if (f > o)
        f -= 1;
    if (!(o - f <= largestFraction))
        return false;
    *floorOut = static_cast<int>(f);
    return true;
}

// The largest fraction wholeOffset may accept for sums below limit: with
// limit below 2^b, 1 less 2^(b - 51), eight times the largest half unit in
// the last place of such sums.
double largestWholeFraction(int limit)
{
    int bits = 0;
    while (bits < 31 && (1LL << bits) <= limit)
        ++bits;
    return 1.0 - std::ldexp(1.0, bits - 51);
}

// The largest of n cells and start.
quint16 largest(const quint16* v, int n, quint16 start)
{
    int i = 0;
    quint16 top = start;
#ifdef __SSE2__
    // max(a, b) = b + (a - b saturated at 0), eight cells at a time, in four
    // independent chains (named, so that they stay in registers).
    const __m128i* at = reinterpret_cast<const __m128i*>(v);
    __m128i m0 = _mm_set1_epi16(static_cast<short>(start));
    __m128i m1 = m0, m2 = m0, m3 = m0;
    for (; i + 32 <= n; i += 32, at += 4) {
        m0 = _mm_add_epi16(m0, _mm_subs_epu16(_mm_loadu_si128(at), m0));
        m1 = _mm_add_epi16(m1, _mm_subs_epu16(_mm_loadu_si128(at + 1), m1));
        m2 = _mm_add_epi16(m2, _mm_subs_epu16(_mm_loadu_si128(at + 2), m2));
        m3 = _mm_add_epi16(m3, _mm_subs_epu16(_mm_loadu_si128(at + 3), m3));
    }
    m0 = _mm_add_epi16(m0, _mm_subs_epu16(m1, m0));
    m2 = _mm_add_epi16(m2, _mm_subs_epu16(m3, m2));
    m0 = _mm_add_epi16(m0, _mm_subs_epu16(m2, m0));
    alignas(16) quint16 lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m0);
    for (quint16 lane : lanes)
        top = std::max(top, lane);
#endif
    for (; i < n; ++i)
        top = std::max(top, v[i]);
    return top;
}


// Asks for the cache lines of the cells [from, to): into L1 for the plane
// at hand, into L2 for the next one.
enum class Cache { L1, L2 };
template <Cache level>
void prefetch(const quint16* from, const quint16* to)
{
#ifdef __SSE2__
    const char* at = reinterpret_cast<const char*>(from);
    const char* const end = reinterpret_cast<const char*>(to);
    for (; at < end; at += 64)
        _mm_prefetch(at, level == Cache::L1 ? _MM_HINT_T0 : _MM_HINT_T1);
    if (from < to)
        _mm_prefetch(end - 1, level == Cache::L1 ? _MM_HINT_T0 : _MM_HINT_T1);
#else
    (void)from;
    (void)to;
#endif
}

// The cell steps of a group's whole entries at phase (rx, ry), and the same
// with each run of equal neighbours joined into one step and the run's
// length.  Returns the number of runs; reads the entries in blocks of four.
int groupSteps(const int* base, const int* thresholdX, const int* thresholdY, int count, int rx,
               int ry, int aw, int* step, int* runStep, int* runVote)
{
#ifdef __SSE2__
    if (count < 64) {
        const __m128i rx1 = _mm_set1_epi32(rx + 1);
        const __m128i ry1 = _mm_set1_epi32(ry + 1);
        const __m128i awv = _mm_set1_epi32(aw);
        // No step is INT_MIN (they stay within the raster), so the first
        // entry starts a run.
        __m128i before = _mm_set1_epi32(INT_MIN);
        quint64 starts = 0;
        for (int j = 0; j < count; j += 4) {
            const auto at = [j](const int* v) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + j));
            };
            // r >= threshold where r + 1 > threshold; the compare gives -1 there.
            __m128i s = _mm_sub_epi32(at(base), _mm_cmpgt_epi32(rx1, at(thresholdX)));
            s = _mm_add_epi32(s, _mm_and_si128(_mm_cmpgt_epi32(ry1, at(thresholdY)), awv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(step + j), s);
            const __m128i previous = _mm_or_si128(_mm_slli_si128(s, 4), _mm_srli_si128(before, 12));
            const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(s, previous)));
            starts |= static_cast<quint64>(~same & 15) << j;
            before = s;
        }
        // Bit count ends the last run (bits past it are never reached).
        starts |= quint64(1) << count;
        starts &= starts - 1;
        int runs = 0;
        for (int j = 0;;) {
            const int next = __builtin_ctzll(starts);
            runStep[runs] = step[j];
            runVote[runs] = next - j;
            ++runs;
            if (next == count)
                return runs;
            j = next;
            starts &= starts - 1;
        }
    }
#endif
    int previous = INT_MIN;
    int last = -1;
    int length = 0;
    for (int j = 0; j < count; ++j) {
        const int sj = base[j] + (rx >= thresholdX[j]) + (aw & -(ry >= thresholdY[j]));
        step[j] = sj;
        const int same = sj == previous;
        previous = sj;
        last += 1 - same;
        length = (length & -same) + 1;
        runStep[last] = sj;
        runVote[last] = length;
    }
    return last + 1;
}

}  // namespace

void VotePlan::rotate(const GHTState& g, const RTable& table, int pidx, float rot)
{
    const std::size_t n = keys.size();
    const auto end = table.entries.end();
    for (std::size_t d = 0; d < directions.size(); ++d) {
        // Past half a turn one addition of pi leaves the difference negative,
        // below every key: the pixel would cast no vote at all.
        float c = directions[d] - rot;
        while (c < 0)
            c = static_cast<float>(c + M_PI);
        const float lo = c - g.astep / 8;
        const float hi = c + g.astep / 8;
        // The table's own search, as the plain walk does it; then the entries
        // up to the first key above hi.
        const auto it = table.entries.lower_bound(lo);
        Window win{static_cast<int>(keys.size()), 0};
        if (it != end) {
            const std::pair<const void*, int> node(static_cast<const void*>(&*it), 0);
            win.first = std::lower_bound(entryNumbers.begin(), entryNumbers.end(), node,
                                         [](const std::pair<const void*, int>& a,
                                            const std::pair<const void*, int>& b) {
                                             return std::less<const void*>()(a.first, b.first);
                                         })
                            ->second;
            for (std::size_t k = win.first; k < keys.size() && !(hi < keys[k]); ++k)
                ++win.count;
        }
        windows[d] = win;
    }

    // Only the entries of some window vote at this rotation step.
    used.assign(n, 0);
    for (const Window& win : windows)
        std::fill(used.begin() + win.first, used.begin() + win.first + win.count, 1);
    std::size_t number = 0;
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it, ++number) {
        if (!used[number])
            continue;
        const float ang = pidx * g.astep + it->second.alpha;
        const double ca = std::cos(static_cast<double>(ang));
        const double sa = std::sin(static_cast<double>(ang));
        for (int sidx = 0; sidx < g.sres; ++sidx) {
            const std::size_t at = static_cast<std::size_t>(sidx) * n + number;
            offsetX[at] = scaled[at] * ca;
            offsetY[at] = scaled[at] * sa;
        }
    }


    // One entry sends at most accs + 2 pixel columns (and rows) into one
    // cell: the sums that truncate into a cell's accs columns lie in an
    // interval a little over accs long, or accs + 1 long for column 0, which
    // also takes the sums in (-1, 0).
    const unsigned long long perEntry =
        static_cast<unsigned long long>(g.accs + 2) * static_cast<unsigned long long>(g.accs + 2);
    cellVotes = 0;
    for (std::size_t d = 0; d < directions.size(); ++d)
        cellVotes += std::min(static_cast<unsigned long long>(pixelsPerDirection[d]), perEntry) *
                     static_cast<unsigned long long>(windows[d].count);
    // Offsets further out than the raster is wide or high never land in it
    // from any pixel; leaving them to the tested way keeps the cell steps
    // below within int.
    const int w = g.edges->w;
    const int h = g.edges->h;
    const double fraction = largestWholeFraction(std::max(w, h) + 2);
    for (std::size_t row = 0; row < offsetX.size(); row += n)
        for (std::size_t k = 0; k < n; ++k) {
            if (!used[k])
                continue;
            const std::size_t at = row + k;
            int& fx = floorX[at];
            int& fy = floorY[at];
            whole[at] = wholeOffset(offsetX[at], fraction, &fx) &&
                        wholeOffset(offsetY[at], fraction, &fy) &&
                        fx >= -w - 1 && fx <= w + 1 && fy >= -h - 1 && fy <= h + 1;
            if (whole[at] && g.accs > 0) {
                // floor / accs and the remainder, per axis.
                const int qx = columnStep[fx + w + 1];
                const int qy = rowStep[fy + h + 1];
                stepBase[at] = qx + qy * g.aw;
                remX[at] = fx - qx * g.accs;
                remY[at] = fy - qy * g.accs;
            }
        }
    // Every window entry of every scale step, and three more: blocks of four
    // may read past the last.
    std::size_t windowed = 0;
    for (const Window& win : windows)
        windowed += static_cast<std::size_t>(win.count);
    const std::size_t room = windowed * static_cast<std::size_t>(g.sres > 0 ? g.sres : 0) + 3;
    for (std::vector<int>* v : {&wholeStep, &wholeThresholdX, &wholeThresholdY, &wholeFloorX,
                                &wholeFloorY, &wholeEntry, &nearEntries})
        if (v->size() < room)
            v->resize(room);
    int wholes = 0;
    int nears = 0;
    std::size_t widest = 0;
    for (int sidx = 0; sidx < g.sres; ++sidx)
        for (std::size_t d = 0; d < directions.size(); ++d) {
            const std::size_t row = static_cast<std::size_t>(sidx) * n;
            const Window win = windows[d];
            Split sp{wholes, 0, nears, 0, 0, 0, 0, 0};
            int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
            for (int k = win.first; k < win.first + win.count; ++k) {
                const std::size_t at = row + k;
                if (!whole[at]) {
                    nearEntries[nears++] = k;
                    continue;
                }
                wholeStep[wholes] = stepBase[at];
                // A phase r reaches one cell further from r >= accs - rem.
                wholeThresholdX[wholes] = g.accs - remX[at];
                wholeThresholdY[wholes] = g.accs - remY[at];
                wholeFloorX[wholes] = floorX[at];
                wholeFloorY[wholes] = floorY[at];
                wholeEntry[wholes] = k;
                ++wholes;
                minX = std::min(minX, floorX[at]);
                maxX = std::max(maxX, floorX[at]);
                minY = std::min(minY, floorY[at]);
                maxY = std::max(maxY, floorY[at]);
            }
            sp.wholeCount = wholes - sp.wholeFirst;
            sp.nearCount = nears - sp.nearFirst;
            if (sp.wholeCount > 0) {
                // x + minX >= 0 and x + maxX < w: 0 <= x + minX < w - (maxX - minX).
                sp.minX = minX;
                sp.minY = minY;
                sp.insideX = std::max(0, w - (maxX - minX));
                sp.insideY = std::max(0, h - (maxY - minY));
            }
            widest = std::max(widest, static_cast<std::size_t>(sp.wholeCount));
            splits[static_cast<std::size_t>(sidx) * directions.size() + d] = sp;
        }
    for (int k = wholes; k < wholes + 3; ++k) {
        wholeStep[k] = 0;
        wholeThresholdX[k] = 0;
        wholeThresholdY[k] = 0;
    }
    // Room for the blocks of four in groupSteps and the padded runs.
    if (steps.size() < widest + 4) {
        steps.resize(widest + 4);
        runSteps.resize(widest + 4);
        runVotes.resize(widest + 4);
    }
}

void VotePlan::votePlane(GHTState& g, int pidx, int sidx)
{
    const int base = pidx * g.plane + sidx * g.sstride;
    // The votes land all over a plane, and each first touch of a line would
    // wait for memory on its own: the lines of this plane are asked for at
    // once, and those of the plane the accumulation takes next while this
    // one is voted.
    const int nextBase = sidx + 1 < g.sres   ? base + g.sstride
                         : pidx + 1 < g.pres ? (pidx + 1) * g.plane
                                             : g.size;
    const quint16* next = g.accu + nextBase;
    const quint16* nextEnd = g.accu + std::min(nextBase + lastCell + 1, g.size);
    // Every cell is at most maxVotes (the largest count reached); when this
    // plane's votes cannot carry any cell past 65535, no cell wraps, and the
    // largest count reached is simply the largest cell afterwards.
    if (mayWrap.size() < static_cast<std::size_t>(g.sres))
        mayWrap.resize(static_cast<std::size_t>(g.sres));
    mayWrap[sidx] = g.maxVotes + cellVotes > 65535u;
    if (!mayWrap[sidx]) {
        const int cells = std::min(base + lastCell, g.size - 1) - base + 1;
        prefetch<Cache::L1>(g.accu + base, g.accu + base + cells);
        votePlaneInto(g, pidx, sidx, g.accu + base, next, nextEnd);
        g.maxVotes = largest(g.accu + base, cells, g.maxVotes);
        return;
    }
    // Else count the plane's votes in a private table, then add each counted
    // cell into the accumulator once, following the largest count reached.
    quint32* count = counts.data();
    votePlaneInto(g, pidx, sidx, count, next, nextEnd);
    for (int cell = 0; cell <= lastCell; ++cell) {
        const quint32 votes = count[cell];
        if (votes == 0)
            continue;
        count[cell] = 0;
        quint16& v = g.accu[base + cell];
        // The largest of v + 1, ..., v + votes, each in 16 bits.
        const quint32 top = v + votes;
        const quint16 reached = top <= 65535u ? static_cast<quint16>(top)
                                : (v != 65535u || votes > 65535u)
                                    ? quint16(65535u)
                                    : static_cast<quint16>(votes - 1);
        v = static_cast<quint16>(top);
        if (reached > g.maxVotes)
            g.maxVotes = reached;
    }
}

template <class Cell>
void VotePlan::votePlaneInto(const GHTState& g, int pidx, int sidx, Cell* cells,
                             const quint16* next, const quint16* const nextEnd)
{
    const int w = g.edges->w;
    const int h = g.edges->h;
    const std::size_t n = keys.size();
    const int base = pidx * g.plane + sidx * g.sstride;
    const double* ox = offsetX.data() + sidx * n;
    const double* oy = offsetY.data() + sidx * n;
    const Split* split = splits.data() + static_cast<std::size_t>(sidx) * directions.size();
    // Every cell a point inside the raster can reach lies below size.
    const bool cellsInside = base + lastCell < g.size;
    const int accs = g.accs;
    const int aw = g.aw;
    int* step = steps.data();
    int* runStep = runSteps.data();
    int* runVote = runVotes.data();

    // A share of the next plane's lines per group, all of them by the end.
    const std::ptrdiff_t share =
        (nextEnd - next) / static_cast<std::ptrdiff_t>(groups.size() + 1) + 32;
    for (const Group& grp : groups) {
        const quint16* const upTo = next + std::min(share, nextEnd - next);
        prefetch<Cache::L2>(next, upTo);
        next = upTo;
        const Split sp = split[grp.direction];
        const int wholeCount = sp.wholeCount;
        const int* nearK = nearEntries.data() + sp.nearFirst;
        if (wholeCount + sp.nearCount == 0)
            continue;
        const int* wStep = wholeStep.data() + sp.wholeFirst;
        const int* wThresholdX = wholeThresholdX.data() + sp.wholeFirst;
        const int* wThresholdY = wholeThresholdY.data() + sp.wholeFirst;
        const int* wFloorX = wholeFloorX.data() + sp.wholeFirst;
        const int* wFloorY = wholeFloorY.data() + sp.wholeFirst;
        const int* wEntry = wholeEntry.data() + sp.wholeFirst;
        const Cornered* p = cornered.data() + grp.first;
        const Cornered* const end = p + grp.count;

        // The one tested vote, in double as castVotes has it.
        auto tested = [&](const Cornered* q, int k) {
            const double sx = q->x + ox[k];
            const double sy = q->y + oy[k];
            if (!(sx > -1.0 && sx < w && sy > -1.0 && sy < h))
                return;
            const int cell = columnCell[static_cast<int>(sx)] + rowCell[static_cast<int>(sy)];
            if (cell + base >= g.size)
                return;
            ++cells[cell];
        };
        if (!cellsInside) {
            // Without the cell guard every vote is tested.
            for (; p != end; ++p) {
                for (int j = 0; j < wholeCount; ++j)
                    tested(p, wEntry[j]);
                for (int j = 0; j < sp.nearCount; ++j)
                    tested(p, nearK[j]);
            }
            continue;
        }

        // The cell steps from a pixel's own cell, for this phase: the floor
        // of (phase + offset) / accs along each axis.  Neighbouring entries
        // often share a cell: such a run is one add of its length.  The runs
        // are padded to whole pairs with an add of 0.
        int runs = 0;
        if (wholeCount > 0) {
            runs = groupSteps(wStep, wThresholdX, wThresholdY, wholeCount, grp.phase % accs,
                              grp.phase / accs, aw, step, runStep, runVote);
            runStep[runs] = 0;
            runVote[runs] = 0;
            runs = (runs + 1) & ~1;
        }

        for (const Cornered* q = p; wholeCount > 0 && q != end; ++q) {
            Cell* c = cells + q->cell;
            if ((static_cast<unsigned>(q->x + sp.minX) < static_cast<unsigned>(sp.insideX)) &
                (static_cast<unsigned>(q->y + sp.minY) < static_cast<unsigned>(sp.insideY))) {
                for (int r = 0; r < runs; r += 2) {
                    c[runStep[r]] += static_cast<Cell>(runVote[r]);
                    c[runStep[r + 1]] += static_cast<Cell>(runVote[r + 1]);
                }
            } else {
                // Near the border: a point in the raster counts in its
                // cell, the pixel's own plus the step; one just left of
                // or above it may still truncate into column or row 0.
                for (int j = 0; j < wholeCount; ++j) {
                    const int X = q->x + wFloorX[j];
                    const int Y = q->y + wFloorY[j];
                    if ((static_cast<unsigned>(X) < static_cast<unsigned>(w)) &
                        (static_cast<unsigned>(Y) < static_cast<unsigned>(h)))
                        ++c[step[j]];
                    else if (X >= -1 && X < w && Y >= -1 && Y < h)
                        tested(q, wEntry[j]);
                }
            }
        }

        for (; sp.nearCount > 0 && p != end; ++p)
            for (int j = 0; j < sp.nearCount; ++j)
                tested(p, nearK[j]);
    }
}

std::size_t maxVoteEvents = std::size_t(1) << 20;

bool VotePlan::votesAbove(const GHTState& g, int pidx, quint16 floor)
{
    events.clear();
    for (int sidx = 0; sidx < g.sres; ++sidx) {
        const int base = pidx * g.plane + sidx * g.sstride;
        const int cells = std::min(base + lastCell, g.size - 1) - base + 1;
        // Without a wrap no count on the way was above the cell's last one.
        if (cells <= 0 || (!mayWrap[sidx] && largest(g.accu + base, cells, 0) <= floor))
            continue;
        // Back from the last vote, each vote's count is the cell as it
        // stands, less one for the votes after it.
        replayed.assign(g.accu + base, g.accu + base + cells);
        const std::size_t first = events.size();
        for (std::size_t at = pixels.size(); at-- > 0;) {
            const Pixel& p = pixels[at];
            const Window win = windows[p.direction];
            for (int k = win.first + win.count; k-- > win.first;) {
                int X, Y, i;
                if (!countedVote(g, p, k, sidx, pidx, &X, &Y, &i))
                    continue;
                quint16& c = replayed[i - base];
                if (c > floor) {
                    if (events.size() == maxVoteEvents) {
                        events.clear();
                        return false;
                    }
                    events.push_back(Event{static_cast<int>(at), k, sidx, X, Y, c});
                }
                --c;
            }
        }
        std::reverse(events.begin() + first, events.end());
    }
    // In vote order: pixel, entry, scale step.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.pixel != b.pixel)
            return a.pixel < b.pixel;
        if (a.entry != b.entry)
            return a.entry < b.entry;
        return a.sidx < b.sidx;
    });
    return true;
}

void VotePlan::unvote(GHTState& g, int pidx) const
{
    for (const Pixel& p : pixels) {
        const Window win = windows[p.direction];
        for (int k = win.first; k < win.first + win.count; ++k)
            for (int sidx = 0; sidx < g.sres; ++sidx) {
                int X, Y, i;
                if (countedVote(g, p, k, sidx, pidx, &X, &Y, &i))
                    --g.accu[i];
            }
    }
}

namespace {

// A mapping of the accumulator file: where, how long, and of which file.
struct Mapping {
    void* base = nullptr;
    size_t bytes = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The mapping the current engine holds, and the one the last engine let go
// of.  The first write to each page of a new mapping costs far more than the
// votes on some machines (every page of every engine), so an engine of the
// same file and size takes the released mapping over, with its cells cleared
// in place: the file ends up as truncating and resizing would leave it.
Mapping held;
Mapping released;

void releaseMapping(Mapping* m)
{
    if (m->base != nullptr && munmap(m->base, m->bytes) != 0)
        fail("GHough::~GHough: munmap");
    *m = Mapping();
}

}  // namespace

namespace {

// A file of this user's own in the directory of path that no other process
// can reach and that vanishes with its last descriptor.
int openScratchFile(const char* path)
{
    std::string dir(path);
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
#ifdef O_TMPFILE
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // File systems without unnamed files: a fresh name, removed at once.
    std::string name = std::string(path) + ".XXXXXX";
    const int named = mkostemp(&name[0], O_CLOEXEC);
    if (named < 0)
        fail("open");
    unlink(name.c_str());
    return named;
}

}  // namespace

void GHTState::mapAccumulator(const char* path, int cells)
{
    // The name lies in a directory every user can write: never follow a
    // link there, and accept only a plain file of ours before truncating it.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("open");
    struct stat st;
    if (fstat(fd, &st) != 0)
        fail("open");
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        errno = EPERM;
        fail("open");
    }
    // Another program's engine may be voting into the file: it is sized only
    // under its lock, which this engine keeps while it maps the file.  While
    // someone else holds it, this engine votes into a private file instead
    // of waiting (ght-explore keeps its engine while an image is open).
    scratch = false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            fail("flock");
        close(fd);
        fd = openScratchFile(path);
        scratch = true;
    } else if (fstat(fd, &st) != 0) {  // as it stands now that it is ours
        fail("open");
    }

    const off_t bytes = 2 * static_cast<off_t>(cells);
    // The released mapping still maps this file (its inode cannot have been
    // reused while mapped), at the length asked and with its blocks there.
    const bool reuse = !scratch && cells > 0 && released.base != nullptr &&
                       released.dev == st.st_dev && released.ino == st.st_ino &&
                       released.bytes == static_cast<size_t>(bytes) && st.st_size == bytes &&
                       static_cast<off_t>(st.st_blocks) * 512 >= bytes;
    if (!reuse && !scratch) {
        releaseMapping(&released);
        if (ftruncate(fd, 0) != 0)
            fail("open");
    }
    if (lseek(fd, bytes - 1, SEEK_SET) == static_cast<off_t>(-1))
        fail("lseek");
    // A file-size limit must end in the write's own error, not in a signal.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous;
    sigaction(SIGXFSZ, &ignore, &previous);
    const char zero = 0;
    const ssize_t written = ::write(fd, &zero, 1);
    if (written != 1) {
        if (written == 0)
            errno = EIO;
        fail("write");
    }
    void* base;
    if (reuse) {
        held = released;
        released = Mapping();
        std::memset(held.base, 0, held.bytes);
        base = held.base;
    } else {
        base = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED)
            fail("mmap");
        // The file is sparse: on a full disk the votes would fault (SIGBUS)
        // on their first page.  Reserve its blocks now and report it with
        // the sizing.
        const int reserved = posix_fallocate(fd, 0, bytes);
        if (reserved != 0 && reserved != EOPNOTSUPP) {
            errno = reserved;
            fail("write");
        }
        // A private file is not worth keeping: no later engine can find it.
        if (!scratch)
            held = Mapping{base, static_cast<size_t>(bytes), st.st_dev, st.st_ino};
    }
    sigaction(SIGXFSZ, &previous, nullptr);
    accu = static_cast<quint16*>(base);
    size = cells;  // votes and the unmapping never reach past the mapping
    maxVotes = 0;
    accuFd = fd;
}

void GHTState::unmapAccumulator()
{
    if (accu == nullptr)
        return;
    if (!scratch && accu == held.base && 2 * static_cast<size_t>(size) == held.bytes) {
        // Kept for the next engine; the file holds the counts either way.
        releaseMapping(&released);
        released = held;
        held = Mapping();
    } else if (munmap(accu, 2 * static_cast<size_t>(size)) != 0) {
        fail("GHough::~GHough: munmap");
    }
    accu = nullptr;
    // The kept mapping holds the open file and with it the lock: let go of
    // it here.  The next engine takes it again before it uses the mapping.
    if (accuFd >= 0) {
        flock(accuFd, LOCK_UN);
        close(accuFd);
    }
    accuFd = -1;
}

QImage* GHTState::image(int pidx, int sidx, bool normalize)
{
    FATAL_ASSERT(pidx >= 0 && pidx < pres, "match-ght.cpp", 163,
                 "class QImage * GHough::image(int, int, bool)");
    FATAL_ASSERT(sidx >= 0 && sidx < sres, "match-ght.cpp", 164,
                 "class QImage * GHough::image(int, int, bool)");

    const int iw = accs > 0 ? edges->w / accs : 0;
    const int ih = accs > 0 ? edges->h / accs : 0;
    QImage* img = new QImage(iw, ih, QImage::Format_RGB32);
    if (accu == nullptr || size == 0) {
        img->fill(Qt::black);
        return img;
    }

    const unsigned t = maxVotes / 255u;
    // With no vote cast every cell is 0 and the factor has no meaning: black.
    const unsigned factor = (t == 0 && maxVotes != 0) ? 255u / maxVotes : 0u;
    const quint16* cell = accu + static_cast<long long>(pidx) * plane +
                          static_cast<long long>(sidx) * sstride;
    for (int row = 0; row < ih; ++row) {
        QRgb* out = reinterpret_cast<QRgb*>(img->scanLine(row));
        for (int col = 0; col < iw; ++col) {
            const unsigned v = *cell++;
            unsigned o;
            if (!normalize)
                o = v;
            else if (t != 0)
                o = v / t;
            else
                o = v * factor;
            if (o > 255)
                o = 255;
            out[col] = qRgb(o, o, o);
        }
    }
    return img;
}
