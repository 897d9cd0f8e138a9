#ifndef GHTENGINE_H
#define GHTENGINE_H

// What every GHT engine is made of: the accumulator's geometry
// (ght-geometry.h), its cells in the mapped accumulator file
// (accumulator-file.h), the quantised gradient directions, and the votes:
// single ones by the plain rule (ght-rule.h), whole accumulations by the
// fast path (vote-plan.h), which casts the same votes bit for bit.
//
// An engine derives publicly from GHTState (plain, non-virtual, not
// copyable), so its fields read under their usual names (engine->accu,
// engine->sstep, ...) and image() is the engine's own.  For example, an
// engine that keeps the best counted votes:
//
//   Engine(Raster* e, const short* dx, const short* dy, int pres, int sres,
//          int accs, float smin, float smax, const char* file)
//   {
//       setGeometry(e, pres, sres, accs, smin, smax, ScaleSteps::BelowMax);
//       quantizeGradients(dx, dy);
//       mapAccumulator(file, size);   // or the process ends: "open", "lseek"...
//   }
//   ~Engine() { delete edges; freeGradients(); unmapAccumulator(); ... }
//
//   void vote(int pidx, int x, int y, float r, float alpha)
//   {
//       castVotes(pidx, x, y, r, alpha,
//                 [this](int X, int Y, int sidx, int pidx, quint16 votes) { keep(...); });
//   }
//   void accumulate(const RTable& t, unsigned n)
//   {
//       accumulateVotes(
//           t, [this](int X, int Y, int sidx, int pidx, quint16 votes) { keep(...); },
//           [this, n] { cut back to n; });
//   }
//
// The hooks are inlined; NoAction stands for one that does nothing.  Nothing
// here is named after an engine class, so each program defines its own
// engine beside this code and links only that one.

#include <QtGlobal>
#include <memory>
#include <type_traits>

#include "accumulator-file.h"
#include "ght-geometry.h"
#include "gradient-directions.h"
#include "ght-rule.h"
#include "refcnt.h"
#include "rtable.h"
#include "vote-plan.h"

class QImage;

struct GHTState : GHTGeometry {
    quint16* accu = nullptr;  // size cells, the mapped accumulator file
    quint16 maxVotes = 0;     // largest count reached since the mapping
    const float* grad = nullptr;  // quantised gradient direction per pixel (w * h)
    std::shared_ptr<const GradientDirections> directions;  // what grad points into
    int accuFd = -1;          // the mapped file, open (and locked) while mapped
    bool scratch = false;     // mapped to a private file: another process held
                              // the named one, or it was refused
    const char* refusal = nullptr;  // why it was refused (AccumulatorMapping)

    GHTState() = default;
    GHTState(const GHTState&) = delete;
    GHTState& operator=(const GHTState&) = delete;

    // Points grad at the directions of every pixel's gradient: shared ones
    // when they were made for this raster and rotation step, else new ones.
    void quantizeGradients(const short* dx, const short* dy,
                           const std::shared_ptr<const GradientDirections>& shared = nullptr)
    {
        if (shared && shared->fit(edges->w, edges->h, astep))
            directions = shared;
        else
            directions = std::make_shared<const GradientDirections>(dx, dy, edges->w, edges->h,
                                                                    astep);
        grad = directions->data();
    }
    void freeGradients()
    {
        directions.reset();
        grad = nullptr;
    }

    // Maps the accumulator file (mapAccumulatorFile), keeps size and resets
    // maxVotes.  Failures end the process.
    void mapAccumulator(const char* path, int cells)
    {
        const AccumulatorMapping m = mapAccumulatorFile(path, cells);
        accu = m.cells;
        accuFd = m.fd;
        scratch = m.scratch;
        refusal = m.refusal;
        size = cells;  // votes and the unmapping never reach past the mapping
        maxVotes = 0;
    }
    // Lets go of the mapping and the lock (unmapAccumulatorFile).
    void unmapAccumulator()
    {
        if (accu == nullptr)
            return;
        unmapAccumulatorFile(AccumulatorMapping{accu, accuFd, scratch}, size);
        accu = nullptr;
        accuFd = -1;
    }

    // One plane of the mapped accumulator as a new opaque grey image of
    // (w / accs) x (h / accs) pixels that the caller deletes; normalised
    // against maxVotes, or the counts limited to 255.  Indices out of range
    // are fatal.
    QImage* image(int pidx, int sidx, bool normalize);

    // The votes of one R-table entry from edge pixel (x, y) at rotation step
    // pidx (ghtrule::castVotes).
    template <class Counted>
    void castVotes(int pidx, int x, int y, float r, float alpha, Counted&& counted)
    {
        ghtrule::castVotes(*this, accu, maxVotes, pidx, x, y, r, alpha, counted);
    }

    // Every vote of ghtrule::accumulate, with its hooks, on the fast path.
    template <class Counted, class PixelDone>
    void accumulateVotes(const RTable& table, Counted&& counted, PixelDone&& pixelDone)
    {
        // With neither hook there is no vote to watch: every plane is voted
        // in any order.
        constexpr bool unwatched = std::is_same<std::decay_t<Counted>, NoAction>::value &&
                                   std::is_same<std::decay_t<PixelDone>, NoAction>::value;
        accumulateVotesAbove(
            table,
            [&](int X, int Y, int sidx, int pidx, quint16 votes, int) {
                counted(X, Y, sidx, pidx, votes);
            },
            pixelDone, [] { return unwatched ? quint16(65535) : quint16(0); });
    }

    // The same votes, for a watcher that needs only those whose count is
    // above a floor that never falls (VotePlan::accumulate).
    template <class Counted, class PixelDone, class Floor>
    void accumulateVotesAbove(const RTable& table, Counted&& counted, PixelDone&& pixelDone,
                              Floor&& floor)
    {
        VotePlan(*this, grad, table, accu, &maxVotes).accumulate(counted, pixelDone, floor);
    }
};

#endif
