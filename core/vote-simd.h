#ifndef VOTE_SIMD_H
#define VOTE_SIMD_H

// The SSE2 helpers the fast vote path shares between its plane votes and
// its replay: the largest cell of a plane, and asking for cache lines.
// Internal to vote-plane.cpp and vote-replay.cpp.

#include <QtGlobal>
#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace voteplan {

// The largest of n cells and start.
inline quint16 largest(const quint16* v, int n, quint16 start)
{
    int i = 0;
    quint16 top = start;
#ifdef __SSE2__
    // max(a, b) = b + (a - b saturated at 0), eight cells at a time, in four
    // independent chains (named, so that they stay in registers).
    const __m128i* at = reinterpret_cast<const __m128i*>(v);
    __m128i m0 = _mm_set1_epi16(static_cast<short>(start));
    __m128i m1 = m0, m2 = m0, m3 = m0;
    for (; i + 32 <= n; i += 32, at += 4) {
        m0 = _mm_add_epi16(m0, _mm_subs_epu16(_mm_loadu_si128(at), m0));
        m1 = _mm_add_epi16(m1, _mm_subs_epu16(_mm_loadu_si128(at + 1), m1));
        m2 = _mm_add_epi16(m2, _mm_subs_epu16(_mm_loadu_si128(at + 2), m2));
        m3 = _mm_add_epi16(m3, _mm_subs_epu16(_mm_loadu_si128(at + 3), m3));
    }
    m0 = _mm_add_epi16(m0, _mm_subs_epu16(m1, m0));
    m2 = _mm_add_epi16(m2, _mm_subs_epu16(m3, m2));
    m0 = _mm_add_epi16(m0, _mm_subs_epu16(m2, m0));
    alignas(16) quint16 lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m0);
    for (quint16 lane : lanes)
        top = std::max(top, lane);
#endif
    for (; i < n; ++i)
        top = std::max(top, v[i]);
    return top;
}

// Asks for the cache lines of the cells [from, to): into L1 for the plane
// at hand, into L2 for the next one.
enum class Cache { L1, L2 };
template <Cache level>
inline void prefetch(const quint16* from, const quint16* to)
{
#ifdef __SSE2__
    const char* at = reinterpret_cast<const char*>(from);
    const char* const end = reinterpret_cast<const char*>(to);
    for (; at < end; at += 64)
        _mm_prefetch(at, level == Cache::L1 ? _MM_HINT_T0 : _MM_HINT_T1);
    if (from < to)
        _mm_prefetch(end - 1, level == Cache::L1 ? _MM_HINT_T0 : _MM_HINT_T1);
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace voteplan

#endif
