// The Canny stages' AVX2 kernels (see canny-simd.h).  Only these functions
// are built for AVX2, and FMA stays off: a product and a sum are rounded
// apart, as in the plain loops.

#include "canny-simd.h"

#include <cstring>

#include <immintrin.h>

#define CANNY_AVX2 __attribute__((target("avx2,no-fma")))

namespace cannysimd {

namespace {

bool cpuHasAvx2()
{
    // Asked from a static initialiser, which may run before the run-time
    // library has read the CPU's features.
    __builtin_cpu_init();
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool wideOn = cpuHasAvx2();

}  // namespace

bool wide()
{
    return wideOn;
}

void setWide(bool on)
{
    wideOn = on && cpuHasAvx2();
}

// Eight float products widened to two double sums, low and high half.
CANNY_AVX2 static inline void accumulate(__m256 products, __m256d* lo, __m256d* hi)
{
    *lo = _mm256_add_pd(*lo, _mm256_cvtps_pd(_mm256_castps256_ps128(products)));
    *hi = _mm256_add_pd(*hi, _mm256_cvtps_pd(_mm256_extractf128_ps(products, 1)));
}

// Flat windows: most of a segmented image is a few grey levels in large
// areas, and a pixel whose taps all see one value gets the bits any other
// such pixel gets, computed once by the plain formula.

// True when the n >= 16 bytes from p on all equal p[0].
CANNY_AVX2 static inline bool flatBytes(const unsigned char* p, int n)
{
    const __m128i v = _mm_set1_epi8((char)p[0]);
    __m128i diff = _mm_setzero_si128();
    for (int i = 0;; i += 16) {
        if (i + 16 > n)
            i = n - 16;
        diff = _mm_or_si128(
            diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), v));
        if (i + 16 >= n)
            return _mm_testz_si128(diff, diff);
    }
}

// True when the eight floats at c of each of the n rows have the given bits.
CANNY_AVX2 static inline bool flatRows(const float* const* rows, int n, int c, int bits)
{
    const __m256i v = _mm256_set1_epi32(bits);
    __m256i diff = _mm256_setzero_si256();
    for (int j = 0; j < n; ++j) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + c));
        diff = _mm256_or_si256(diff, _mm256_xor_si256(at, v));
    }
    return _mm256_testz_si256(diff, diff);
}

// Pixels go in blocks of 16 (wide(c)), then of 8 (narrow(c)) for the rest,
// the last block ending at to: it may overlap the one before, and a pixel
// computed twice gets the same bits.  Needs to - from >= 8.
template <typename Wide, typename Narrow>
CANNY_AVX2 static inline void inBlocks(int from, int to, Wide wide, Narrow narrow)
{
    int c = from;
    for (; c + 16 <= to; c += 16)
        wide(c);
    for (; c < to; c += 8)
        narrow(c + 8 <= to ? c : to - 8);
}

CANNY_AVX2 void horizontalInner(const unsigned char* in, int cols, const float* kernel,
                                int center, double weight, int from, int to, float* rowAsFloat,
                                float* t)
{
    // The row as floats once: the products then take one instruction per
    // tap and eight pixels (the byte converts to float exactly, as in C).
    int c = 0;
    for (; c + 8 <= cols; c += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + c));
        _mm256_storeu_ps(rowAsFloat + c, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
    }
    for (; c < cols; ++c)
        rowAsFloat[c] = (float)in[c];

    const int window = 2 * center + 1;
    const __m256d w = _mm256_set1_pd(weight);
    auto finish = [](__m256d lo, __m256d hi, __m256d w, float* to) CANNY_AVX2 {
        const __m128 a = _mm256_cvtpd_ps(_mm256_div_pd(lo, w));
        const __m128 b = _mm256_cvtpd_ps(_mm256_div_pd(hi, w));
        _mm256_storeu_ps(to, _mm256_set_m128(b, a));
    };
    // The last flat grey level and its value.
    int flatLevel = -1;
    float flatValue = 0;
    auto flat = [&](int c, int n) CANNY_AVX2 {
        if (n + 2 * center < 16 || !flatBytes(in + c - center, n + 2 * center))
            return false;
        if (in[c] != flatLevel) {
            flatLevel = in[c];
            double d = 0;
            for (int i = 0; i < window; ++i)
                d += (float)flatLevel * kernel[i];
            flatValue = (float)(d / weight);
        }
        _mm256_storeu_ps(t + c, _mm256_set1_ps(flatValue));
        if (n == 16)
            _mm256_storeu_ps(t + c + 8, _mm256_set1_ps(flatValue));
        return true;
    };
    auto wideBlock = [&](int c) CANNY_AVX2 {
        if (flat(c, 16))
            return;
        const float* src = rowAsFloat + c - center;
        __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
        __m256d lo2 = _mm256_setzero_pd(), hi2 = _mm256_setzero_pd();
        for (int i = 0; i < window; ++i) {
            const __m256 k = _mm256_broadcast_ss(kernel + i);
            accumulate(_mm256_mul_ps(_mm256_loadu_ps(src + i), k), &lo, &hi);
            accumulate(_mm256_mul_ps(_mm256_loadu_ps(src + i + 8), k), &lo2, &hi2);
        }
        finish(lo, hi, w, t + c);
        finish(lo2, hi2, w, t + c + 8);
    };
    auto narrowBlock = [&](int c) CANNY_AVX2 {
        if (flat(c, 8))
            return;
        const float* src = rowAsFloat + c - center;
        __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
        for (int i = 0; i < window; ++i)
            accumulate(_mm256_mul_ps(_mm256_loadu_ps(src + i), _mm256_broadcast_ss(kernel + i)),
                       &lo, &hi);
        finish(lo, hi, w, t + c);
    };
    inBlocks(from, to, wideBlock, narrowBlock);
}

CANNY_AVX2 void verticalRow(const float* const* rows, const float* taps, int n, int cols,
                            double boost, double weight, short* out)
{
    const __m256d w = _mm256_set1_pd(weight);
    const __m256d factor = _mm256_set1_pd(boost);
    const __m256d half = _mm256_set1_pd(0.5);
    auto finish = [](__m256d lo, __m256d hi, __m256d w, __m256d factor, __m256d half,
                     short* to) CANNY_AVX2 {
        const __m128i a = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(lo, factor), w), half));
        const __m128i b = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(hi, factor), w), half));
        // The smoothed values lie in [0, 255 * boost]: packing saturates
        // nothing.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packs_epi32(a, b));
    };
    // The last flat value and its result.
    int flatBits = -1;  // no float of the ring has these bits (a NaN)
    short flatResult = 0;
    auto flat = [&](int c, int width) CANNY_AVX2 {
        int bits;
        std::memcpy(&bits, rows[0] + c, sizeof bits);
        for (int k = 0; k < width; k += 8)
            if (!flatRows(rows, n, c + k, bits))
                return false;
        if (bits != flatBits) {
            flatBits = bits;
            double d = 0;
            for (int j = 0; j < n; ++j)
                d += rows[0][c] * taps[j];
            flatResult = (short)(d * boost / weight + 0.5);
        }
        const __m128i r = _mm_set1_epi16(flatResult);
        for (int k = 0; k < width; k += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c + k), r);
        return true;
    };
    auto wideBlock = [&](int c) CANNY_AVX2 {
        if (flat(c, 16))
            return;
        __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
        __m256d lo2 = _mm256_setzero_pd(), hi2 = _mm256_setzero_pd();
        for (int j = 0; j < n; ++j) {
            const __m256 k = _mm256_broadcast_ss(taps + j);
            accumulate(_mm256_mul_ps(_mm256_loadu_ps(rows[j] + c), k), &lo, &hi);
            accumulate(_mm256_mul_ps(_mm256_loadu_ps(rows[j] + c + 8), k), &lo2, &hi2);
        }
        finish(lo, hi, w, factor, half, out + c);
        finish(lo2, hi2, w, factor, half, out + c + 8);
    };
    auto narrowBlock = [&](int c) CANNY_AVX2 {
        if (flat(c, 8))
            return;
        __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
        for (int j = 0; j < n; ++j)
            accumulate(_mm256_mul_ps(_mm256_loadu_ps(rows[j] + c), _mm256_broadcast_ss(taps + j)),
                       &lo, &hi);
        finish(lo, hi, w, factor, half, out + c);
    };
    inBlocks(0, cols, wideBlock, narrowBlock);
}

CANNY_AVX2 size_t magnitude(const short* dx, const short* dy, size_t n, short* m)
{
    const __m256d half = _mm256_set1_pd(0.5);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dx + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dy + i));
        __m128i* to = reinterpret_cast<__m128i*>(m + i);
        // Flat areas have no gradient: no root to take.
        if (_mm_testz_si128(_mm_or_si128(x, y), _mm_or_si128(x, y))) {
            _mm_storeu_si128(to, _mm_setzero_si128());
            continue;
        }
        // dx^2 + dy^2 in int, wrapping as the scalar sum does.
        const __m128i lo = _mm_unpacklo_epi16(x, y), hi = _mm_unpackhi_epi16(x, y);
        const __m128i sqLo = _mm_madd_epi16(lo, lo), sqHi = _mm_madd_epi16(hi, hi);
        __m128i a = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_sqrt_pd(_mm256_cvtepi32_pd(sqLo)), half));
        __m128i b = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_sqrt_pd(_mm256_cvtepi32_pd(sqHi)), half));
        // (short) keeps the low 16 bits of the int.
        a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        _mm_storeu_si128(to, _mm_packs_epi32(a, b));
    }
    return i;
}

}  // namespace cannysimd
