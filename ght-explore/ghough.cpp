#include "ghough.h"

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
    accumulateVotes<DirectionFold::Repeated>(
        table,
        [this](int X, int Y, int sidx, int pidx, quint16 votes) {
            push(X, Y, sidx, pidx, votes);
        },
        [this, n] {
            if (candidates.size() > n)
                candidates.resize(n);
        });
}

}  // namespace explorer
