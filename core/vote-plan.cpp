// The plan of the fast vote path: what the votes need that does not depend
// on the edge pixel, made once per accumulation (the constructor) and once
// per rotation step (rotate).  Every value comes from the very operations of
// ght-rule.h, so the votes come out bit for bit.

#include "vote-plan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Division rounding toward minus infinity, for steps that may go left or up.
inline int floorDiv(int a, int d)
{
    return a >= 0 ? a / d : -((d - 1 - a) / d);
}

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

}  // namespace

VotePlan::VotePlan(const GHTGeometry& geometry, const float* grad, const RTable& table,
                   quint16* accumulator, quint16* largestCount)
    : g(geometry), accu(accumulator), maxVotes(largestCount)
{
    const int w = g.edges->w;
    const int h = g.edges->h;
    const uchar* edgeCodes = g.edges->planes[0];

    // Edge pixels, and each distinct gradient value (told apart by its bits,
    // so even a NaN would keep a lookup of its own).
    std::vector<quint32> bits;
    const auto edge = [&](int x, int y) {
        quint32 b;
        std::memcpy(&b, &grad[y * w + x], sizeof b);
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
    alphas.reserve(n);
    const std::size_t cells = n * static_cast<std::size_t>(g.sres > 0 ? g.sres : 0);
    scaled.resize(cells);
    offsetX.resize(cells);
    offsetY.resize(cells);
    int number = 0;
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it, ++number) {
        keys.push_back(it->first);
        alphas.push_back(it->second.alpha);
        float s = g.smin;
        for (int sidx = 0; sidx < g.sres; ++sidx, s += g.sstep)
            scaled[static_cast<std::size_t>(sidx) * n + number] =
                static_cast<double>(it->second.r * s);
    }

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

void VotePlan::rotate(int pidx, float rot)
{
    const std::size_t n = keys.size();
    // keys is the table's key order, so a binary search over it finds the
    // window the plain walk's multimap::lower_bound starts at.
    for (std::size_t d = 0; d < directions.size(); ++d) {
        const ghtrule::KeyWindow kw = ghtrule::keyWindow(directions[d], rot, g.astep);
        const auto first = std::lower_bound(keys.begin(), keys.end(), kw.lo);
        const auto last = std::upper_bound(first, keys.end(), kw.hi);
        windows[d] = Window{static_cast<int>(first - keys.begin()), static_cast<int>(last - first)};
    }

    // Only the entries of some window vote at this rotation step.
    used.assign(n, 0);
    for (const Window& win : windows)
        std::fill(used.begin() + win.first, used.begin() + win.first + win.count, 1);
    for (std::size_t k = 0; k < n; ++k) {
        if (!used[k])
            continue;
        const float ang = pidx * g.astep + alphas[k];
        const double ca = std::cos(static_cast<double>(ang));
        const double sa = std::sin(static_cast<double>(ang));
        for (int sidx = 0; sidx < g.sres; ++sidx) {
            const std::size_t at = static_cast<std::size_t>(sidx) * n + k;
            offsetX[at] = scaled[at] * ca;
            offsetY[at] = scaled[at] * sa;
        }
    }

    // The most votes one entry sends into one cell of a plane.  Its offset o
    // is the same for every pixel, and the double sum x + o is rounded once,
    // by well under 1/2, and monotonically; so the pixel columns x whose
    // sums land in [a, b) are consecutive and their exact sums lie in an
    // interval a little over b - a long: at most b - a + 1 columns.
    // - A column of cells takes the sums in [c * accs, (c + 1) * accs):
    //   accs + 1 columns; column 0 also takes those in (-1, 0), which
    //   truncate to 0: accs + 2.  Rows alike: accs + 2 at most per cell row.
    // - The index X / accs + (Y / accs) * aw sends the columns X in
    //   [aw * accs, w) of cell row r - 1 into cell (r, 0) as well, when w is
    //   not a multiple of accs (rem = w - aw * accs > 0): sums in an interval
    //   rem long, rem + 1 more columns over at most accs + 2 rows.  No other
    //   cells share an index: X / accs <= aw.
    // So (accs + 2) * (accs + 2 + rem + 1), rem + 1 only where rem > 0.
    const unsigned long long side = static_cast<unsigned long long>(g.accs) + 2;
    const int rem = g.edges->w - g.aw * g.accs;
    const unsigned long long perEntry =
        side * (side + (rem > 0 ? static_cast<unsigned long long>(rem) + 1 : 0));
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
