#ifndef GHOUGH_H
#define GHOUGH_H

// ght-explore's GHT engine: the shared voting and accumulator of ghtengine.h,
// plus the strongest vote candidates, kept in a max-heap while voting.
//
// The class lives in an inline namespace so that its symbols never meet
// threat-scan's GHough (match-ght.h) at link time; the two headers must not
// be included together.

#include <QtGlobal>

#include <cstddef>
#include <vector>

#include "ghtengine.h"
#include "refcnt.h"
#include "rtable.h"

inline namespace explorer {

// One counted vote: the truncated reference point in image pixels, its scale
// and rotation step and the count its cell reached with this vote.
struct GHCandidate {
    int x;
    int y;
    int sidx;
    int pidx;
    quint16 votes;

    bool operator<(const GHCandidate& other) const { return votes < other.votes; }
};

class GHough : public GHTState {
public:
    // Takes ownership of edges; dx and dy (one value per pixel) are read here
    // only.  Creates, sizes and maps the accumulator file at file; failures
    // of that end the process (see accumulator-file.h).  sstep is
    // (smax - smin) / sres, so smax itself is never voted for.
    GHough(Raster* edges, const short* dx, const short* dy, int pres, int sres, int accs,
           float smin, float smax, const char* file);
    // Frees the edge raster, the gradients, then the mapping (the file stays).
    ~GHough();
    GHough(const GHough&) = delete;
    GHough& operator=(const GHough&) = delete;

    // One R-table entry's votes from (x, y) at rotation step pidx; every
    // counted vote is pushed onto the candidate heap.
    void vote(int pidx, int x, int y, float r, float alpha);

    // Every edge pixel votes through the table at every rotation step; a
    // negative direction difference gets pi added until it is not.  After
    // each edge pixel the heap array is cut to its first n elements.
    void accumulate(const RTable& table, unsigned n);

    // A max-heap by votes: the first element holds the highest count pushed
    // (before any cut, the highest of the run).
    std::vector<GHCandidate> candidates;

private:
    // Up to this many kept cells, the fewest votes among them is followed, so
    // that most pushes are dismissed by one comparison.
    enum { floorLimit = 64 };

    bool isHeap() const;
    // The fewest votes among the first n cells (65535 for none).
    quint16 lowestKept(unsigned n) const;

    // The standard sift-up of a max-heap: a parent with fewer votes moves
    // down; one with as many or more stops the climb.
    void push(int x, int y, int sidx, int pidx, quint16 votes)
    {
        const size_t k = candidates.size();
        candidates.emplace_back();
        climbFrom(k, x, y, sidx, pidx, votes);
    }
    // The climb of a new candidate from cell k, whose old content is dropped.
    // The candidate is written field by field: copying it whole right after
    // building it would read its short count back as a wider word, which the
    // processor cannot take straight from its pending stores.
    void climbFrom(size_t k, int x, int y, int sidx, int pidx, quint16 votes)
    {
        GHCandidate* heap = candidates.data();
        while (k > 0) {
            const size_t parent = (k - 1) / 2;
            if (!(heap[parent].votes < votes))
                break;
            heap[k] = heap[parent];
            k = parent;
        }
        heap[k].x = x;
        heap[k].y = y;
        heap[k].sidx = sidx;
        heap[k].pidx = pidx;
        heap[k].votes = votes;
    }
};

}  // namespace explorer

#endif
