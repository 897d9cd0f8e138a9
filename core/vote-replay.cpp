// The replay of the fast path: the votes above a floor found again once a
// rotation step is voted plane by plane, and the taking back of a step.

#include "vote-plan.h"

#include <algorithm>

#include "vote-simd.h"

std::size_t maxVoteEvents = std::size_t(1) << 20;

bool VotePlan::votesAbove(int pidx, quint16 floor)
{
    events.clear();
    for (int sidx = 0; sidx < g.sres; ++sidx) {
        const int base = pidx * g.plane + sidx * g.sstride;
        const int cells = std::min(base + lastCell, g.size - 1) - base + 1;
        // Without a wrap no count on the way was above the cell's last one.
        if (!mayWrap[sidx] && voteplan::largest(accu + base, cells, 0) <= floor)
            continue;
        // Back from the last vote, each vote's count is the cell as it
        // stands, less one for the votes after it.
        replayed.assign(accu + base, accu + base + cells);
        const std::size_t first = events.size();
        for (std::size_t at = pixels.size(); at-- > 0;) {
            const Pixel& p = pixels[at];
            const Window win = windows[p.direction];
            for (int k = win.first + win.count; k-- > win.first;) {
                int X, Y, i;
                if (!countedVote(p, k, sidx, pidx, &X, &Y, &i))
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

void VotePlan::unvote(int pidx) const
{
    for (const Pixel& p : pixels) {
        const Window win = windows[p.direction];
        for (int k = win.first; k < win.first + win.count; ++k)
            for (int sidx = 0; sidx < g.sres; ++sidx) {
                int X, Y, i;
                if (countedVote(p, k, sidx, pidx, &X, &Y, &i))
                    --accu[i];
            }
    }
}
