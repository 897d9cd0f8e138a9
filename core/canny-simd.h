#ifndef CANNY_SIMD_H
#define CANNY_SIMD_H

// The Canny stages' AVX2 kernels, chosen at run time: the build targets
// baseline x86-64, so canny.cpp calls them only when the CPU has AVX2 and
// keeps its own loops for the others.  Each kernel does per pixel exactly
// the operations of the plain loop it replaces, in the same order; only the
// pixels run side by side.  Internal to canny.cpp and its tests.

#include <cstddef>

namespace cannysimd {

// True when the AVX2 kernels run: the CPU has AVX2 and no test switched
// them off.
bool wide();
// Lets a test run the baseline loops on an AVX2 machine (and back); asking
// for the kernels on a CPU without AVX2 leaves them off.
void setWide(bool on);

// Horizontal taps for the columns [from, to) of one row, all of whose taps
// lie inside the row: t[c] = (float)(dot / weight), dot summing in double
// the float products in[c + i] * kernel[center + i] for i = -center..center.
// rowAsFloat is scratch of the row's length.  Needs to - from >= 8.
void horizontalInner(const unsigned char* in, int cols, const float* kernel, int center,
                     double weight, int from, int to, float* rowAsFloat, float* t);

// Vertical taps for one output row of cols >= 8 pixels: out[c] =
// (short)(dot * boost / weight + 0.5), dot summing in double the float
// products rows[j][c] * taps[j] for j = 0..n-1.
void verticalRow(const float* const* rows, const float* taps, int n, int cols, double boost,
                 double weight, short* out);

// m[i] = (short)(sqrt((double)(dx[i]^2 + dy[i]^2)) + 0.5) for the first
// pixels, a multiple of eight; returns how many it did.
size_t magnitude(const short* dx, const short* dy, size_t n, short* m);

}  // namespace cannysimd

#endif
