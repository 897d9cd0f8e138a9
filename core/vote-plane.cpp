// The votes of one plane on the fast path: integer cell steps for the whole
// offsets, built four at a time and joined into runs, the tested double
// arithmetic of ght-rule.h for the rest, and the plane's cache lines asked
// for ahead of the adds.

#include "vote-plan.h"

#include <algorithm>
#include <climits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "vote-simd.h"

namespace {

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

void VotePlan::votePlane(int pidx, int sidx)
{
    const int base = pidx * g.plane + sidx * g.sstride;
    // The votes land all over a plane, and each first touch of a line would
    // wait for memory on its own: the lines of this plane are asked for at
    // once, and those of the plane the accumulation takes next while this
    // one is voted.
    const int nextBase = sidx + 1 < g.sres   ? base + g.sstride
                         : pidx + 1 < g.pres ? (pidx + 1) * g.plane
                                             : g.size;
    const quint16* next = accu + nextBase;
    const quint16* nextEnd = accu + std::min(nextBase + lastCell + 1, g.size);
    // Every cell is at most maxVotes (the largest count reached); when this
    // plane's votes cannot carry any cell past 65535, no cell wraps, and the
    // largest count reached is simply the largest cell afterwards.
    if (mayWrap.size() < static_cast<std::size_t>(g.sres))
        mayWrap.resize(static_cast<std::size_t>(g.sres));
    mayWrap[sidx] = *maxVotes + cellVotes > 65535u;
    if (!mayWrap[sidx]) {
        const int cells = std::min(base + lastCell, g.size - 1) - base + 1;
        voteplan::prefetch<voteplan::Cache::L1>(accu + base, accu + base + cells);
        votePlaneInto(pidx, sidx, accu + base, next, nextEnd);
        *maxVotes = voteplan::largest(accu + base, cells, *maxVotes);
        return;
    }
    // Else count the plane's votes in a private table, then add each counted
    // cell into the accumulator once, following the largest count reached.
    quint32* count = counts.data();
    votePlaneInto(pidx, sidx, count, next, nextEnd);
    for (int cell = 0; cell <= lastCell; ++cell) {
        const quint32 votes = count[cell];
        if (votes == 0)
            continue;
        count[cell] = 0;
        quint16& v = accu[base + cell];
        // The largest of v + 1, ..., v + votes, each in 16 bits.
        const quint32 top = v + votes;
        const quint16 reached = top <= 65535u ? static_cast<quint16>(top)
                                : (v != 65535u || votes > 65535u)
                                    ? quint16(65535u)
                                    : static_cast<quint16>(votes - 1);
        v = static_cast<quint16>(top);
        if (reached > *maxVotes)
            *maxVotes = reached;
    }
}

template <class Cell>
void VotePlan::votePlaneInto(int pidx, int sidx, Cell* cells, const quint16* next,
                             const quint16* const nextEnd)
{
    const int w = g.edges->w;
    const int h = g.edges->h;
    const std::size_t n = keys.size();
    const int base = pidx * g.plane + sidx * g.sstride;
    const double* ox = offsetX.data() + sidx * n;
    const double* oy = offsetY.data() + sidx * n;
    const Split* split = splits.data() + static_cast<std::size_t>(sidx) * directions.size();
    // Every cell a point inside the raster can reach lies below size.
    const int size = g.size;
    const bool cellsInside = base + lastCell < size;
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
        voteplan::prefetch<voteplan::Cache::L2>(next, upTo);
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
            if (cell + base >= size)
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
