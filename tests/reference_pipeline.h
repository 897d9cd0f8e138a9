#ifndef REFERENCE_PIPELINE_H
#define REFERENCE_PIPELINE_H

// The open pipeline's hot loops written as plainly as the rules read: the
// winner search over every neuron per pixel, the Canny chain step by step,
// and around the core's plain GHT rule (ght-rule.h) the explorer's candidate
// heap, a fresh accumulator mapping per engine and the detection search.  The tests hold the fast code in core/ to
// these bit for bit; the benchmarks time both side by side.  Not part of
// either program.

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ghtengine.h"
#include "imgtransform.h"
#include "kohonen.h"
#include "refcnt.h"
#include "rtable.h"

class Path;
struct ShadeTrace;

namespace reference {

// ------------------------------------------------------------ segmentation

// Index of the nearest neuron: squared differences (float) summed in double
// over each neuron's weights, neurons in order, a later one only when
// strictly nearer.  -1 without neurons.
int winner(const KohonenNetwork& net, const float* x);

// Classify mode on a colour raster, in place: plane 0 of every pixel becomes
// winner * (256 / nwsize) for its colour times 1/255 (float); then planes 1
// and 2 go and the raster is MONO.  A MONO raster is left as it is.  The
// network must be able to classify (1 to 256 neurons of 3 weights).
void classify(const KohonenNetwork& net, Raster& r);

// ------------------------------------------------------------------- Canny

void makeKernel(float sigma, std::vector<float>* kernel);
void smoothImage(const unsigned char* image, int rows, int cols, float sigma, short* smoothed);
void derivatives(const short* smoothed, int rows, int cols, short* dx, short* dy);
void gradientMagnitude(const short* dx, const short* dy, int rows, int cols, short* magnitude);
void suppressNonMaxima(const short* magnitude, const short* dx, const short* dy, int rows,
                       int cols, unsigned char* result);
void hysteresis(const short* magnitude, const unsigned char* candidates, int rows, int cols,
                float tlow, float thigh, unsigned char* edge);

// The whole chain into edge (rows * cols) and, when given, the gradients
// (rows * cols each, owned by the caller).  Needs rows, cols >= 2.
void cannyEdges(const unsigned char* image, int rows, int cols, float sigma, float tlow,
                float thigh, unsigned char* edge, std::vector<short>* dx = nullptr,
                std::vector<short>* dy = nullptr);

// --------------------------------------------------------------------- GHT

// The plain GHT rule is the core's own (ght-rule.h); these apply it to an
// engine's geometry and gradients, into cells of the caller's.

// grad (w * h), pixel by pixel.
inline void quantizeGradients(const GHTState& g, const short* dx, const short* dy, float* grad)
{
    const long long n = (long long)g.edges->w * g.edges->h;
    for (long long i = 0; i < n; ++i)
        grad[i] = ghtrule::quantizedDirection(dx[i], dy[i], g.astep);
}

// Every vote of g's edge pixels through the table into cells (g.size of
// them); *maxVotes follows the largest count reached.
inline void accumulate(const GHTState& g, const RTable& table, quint16* cells, quint16* maxVotes)
{
    ghtrule::accumulate(g, g.grad, table, cells, *maxVotes, NoAction(), NoAction());
}

// The explorer's run: those votes, each counted one pushed
// onto a max-heap by votes, the heap array cut to its first n after each
// edge pixel.
struct Candidate {
    int x;
    int y;
    int sidx;
    int pidx;
    quint16 votes;
};
void accumulateCandidates(const GHTState& g, const RTable& table, unsigned n, quint16* cells,
                          quint16* maxVotes, std::vector<Candidate>* candidates);

// An engine of reference parts: geometry, the gradients quantised pixel by
// pixel, the accumulator file truncated, sized and mapped afresh, as the rule
// has it.
struct Engine : GHTState {
    Engine(Raster* edges, const short* dx, const short* dy, int pres, int sres, int accs,
           float smin, float smax, ScaleSteps rule, const char* file);
    ~Engine();
    std::vector<float> plainDirections;  // grad points here
};

// threat-scan's shade test, plainly: the contour placed point by point, the
// points sorted by row and column, the pixels of each pair of neighbours on
// one row summed one by one.
float meanInside(Raster* shade, Path* path, RTable* table, float s, float angle, float x, float y);
// The same, recording its workings as GHough::traceMeanInside does: the
// points placed and kept in path order, the sum and count over the spans.
float traceMeanInside(Raster* shade, Path* path, RTable* table, float s, float angle, float x,
                      float y, ShadeTrace* trace);

// threat-scan's detection search, plainly: every cell in the margins, the
// score v / s / entries in double, the eight-neighbour test, the shade test
// through mean (meanInside), the merge into the sorted list.
template <class Detection, class Mean>
void findMaxima(const GHTState& g, const quint16* cells, std::vector<Detection>* list,
                Path* path, RTable* table, unsigned maxcount, Raster* shade, float intens,
                float len, Mean mean)
{
    const std::size_t entries = table->entries.size();
    if (entries == 0 || list->empty() || g.size == 0)
        return;
    const int w = g.edges->w;
    const int h = g.edges->h;
    const int offsets[8][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (int sidx = 0; sidx < g.sres; ++sidx) {
        const float s = g.smin + sidx * g.sstep;
        if (s == 0)
            continue;
        for (int pidx = 0; pidx < g.pres; ++pidx)
            for (int row = 40 / g.accs; row < (h - 40) / g.accs; ++row)
                for (int col = 60 / g.accs; col < w / g.accs - 1; ++col) {
                    const int i = sidx * g.sstride + pidx * g.plane + row * g.aw + col;
                    const quint16 v = cells[i];
                    const double score = (double)v / s / (double)entries;
                    if (!(score > len))
                        continue;
                    bool peak = true;
                    for (const auto& o : offsets) {
                        const int r = row + o[0];
                        const int c = col + o[1];
                        if (r < 0 || c < 0 || c >= g.aw || r * g.aw + c >= g.plane)
                            continue;
                        if (cells[sidx * g.sstride + pidx * g.plane + r * g.aw + c] > v)
                            peak = false;
                    }
                    if (!peak)
                        continue;
                    const float angle = pidx * g.astep;
                    const float x = (float)(col * g.accs);
                    const float y = (float)(row * g.accs);
                    const float m = mean(shade, path, table, s, angle, x, y);
                    if (!(m < intens))
                        continue;
                    // Ranked by the score as the list stores it, so equal
                    // scores keep the one found first in front.
                    std::size_t at = 0;
                    while (at < list->size() && !((*list)[at].score < (float)score))
                        ++at;
                    if (at == list->size())
                        continue;
                    list->insert(list->begin() + at,
                                 Detection(path, table, x, y, s, angle, m, (float)score));
                    if (list->size() > maxcount)
                        list->resize(maxcount);
                }
    }
}

}  // namespace reference

#endif
