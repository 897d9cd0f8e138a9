#ifndef PARAMS_H
#define PARAMS_H

// Processing parameters: process-wide, with built-in defaults, written by the
// parameter dialogs and read by the pipelines.  Every default lives here.
namespace params {

namespace defaults {
constexpr float sigma = 1.6f;
constexpr float tlow = 0.25f;
constexpr float thigh = 0.4f;
constexpr int pres = 16;
constexpr int sres = 10;
constexpr int accs = 4;
constexpr float smin = 0.5f;
constexpr float smax = 1.5f;
constexpr float len = 0.55f;    // threat-scan only
constexpr float intens = 96.0f; // threat-scan only
}  // namespace defaults

// Largest values the GHT dialogs accept: beyond them the accumulator stops
// making sense on a desktop machine.
namespace limits {
constexpr int maxPres = 720;
constexpr int maxSres = 100;
constexpr int maxAccs = 64;
constexpr long long maxAccumulatorBytes = 1LL << 30;
// Points of one model contour: real outlines hold a few hundred; the votes
// and the engine's working memory grow with the count.
constexpr int maxModelPoints = 10000;
}  // namespace limits

extern float sigma;
extern float tlow;
extern float thigh;
extern int pres;
extern int sres;
extern int accs;
extern float smin;
extern float smax;

}  // namespace params

#endif
