#include "ghough.h"

#include <algorithm>

inline namespace explorer {

GHough::GHough(Raster* e, const short* dx, const short* dy, int p, int s, int a, float lo,
               float hi, const char* file)
{
    setGeometry(e, p, s, a, lo, hi, ScaleSteps::BelowMax);
    quantizeGradients(dx, dy);
    mapAccumulator(file, size);
}

GHough::~GHough()
{
    delete edges;
    edges = nullptr;
    freeGradients();
    unmapAccumulator();
    // candidates' storage goes last, with the members.
}

void GHough::vote(int pidx, int x, int y, float r, float alpha)
{
    castVotes(pidx, x, y, r, alpha, [this](int X, int Y, int sidx, int p, quint16 votes) {
        push(X, Y, sidx, p, votes);
    });
}

void GHough::accumulate(const RTable& table, unsigned n)
{
    candidates.reserve(table.entries.size());
    const auto counted = [this](int X, int Y, int sidx, int pidx, quint16 votes) {
        push(X, Y, sidx, pidx, votes);
    };
    const auto cut = [this, n] {
        if (candidates.size() > n)
            candidates.resize(n);
    };
    if (!isHeap()) {
        accumulateVotes(table, counted, cut);
        return;
    }

    // In a heap no cell holds more votes than its parent.  So a push climbs
    // into the first n cells (the only ones every cut keeps) exactly when it
    // climbs past its lowest ancestor among them: then it has passed every
    // ancestor further down too.  Only the first n cells are kept, and the
    // array's length is counted.  Once they are n, a vote without more
    // votes than the fewest among them changes nothing, and need not be
    // seen at all.
    std::size_t length = candidates.size();
    std::size_t pixelStart = length;  // the length as the current pixel found it
    const bool withFloor = n <= floorLimit;
    quint16 fewest = withFloor ? lowestKept(n) : 0;
    accumulateVotesAbove(
        table,
        [&](int X, int Y, int sidx, int pidx, quint16 votes, int before) {
            const std::size_t k = pixelStart + static_cast<std::size_t>(before);
            length = k + 1;
            if (k < n) {
                push(X, Y, sidx, pidx, votes);
                if (withFloor && length == n)
                    fewest = lowestKept(n);
                return;
            }
            if (votes <= fewest)
                return;
            std::size_t at = k;
            while (at >= n)
                at = (at - 1) / 2;
            if (!(candidates[at].votes < votes))
                return;
            climbFrom(at, X, Y, sidx, pidx, votes);
            if (withFloor)
                fewest = lowestKept(n);
        },
        [&] {
            if (length > n)
                length = n;
            pixelStart = length;
            cut();
        },
        [&] { return withFloor && length >= n ? fewest : quint16(0); });
}

bool GHough::isHeap() const
{
    for (std::size_t k = 1; k < candidates.size(); ++k)
        if (candidates[(k - 1) / 2].votes < candidates[k].votes)
            return false;
    return true;
}

quint16 GHough::lowestKept(unsigned n) const
{
    const std::size_t kept = std::min<std::size_t>(n, candidates.size());
    quint16 low = 65535;
    for (std::size_t k = 0; k < kept; ++k)
        low = std::min(low, candidates[k].votes);
    return low;
}

}  // namespace explorer
