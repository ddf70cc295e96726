#pragma once

// The few vector operations of the kernel bodies that have no portable
// spelling, one small function each, for x86 (SSE2 and up) and for 64-bit ARM
// (NEON). Each gives the same bits on both: only exact operations (logic,
// moves, widening, one rounding per add or multiply) are wrapped here.
// Included by kernel bodies only, everything in internal linkage.

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#elif defined(__aarch64__)
 #include <arm_neon.h>
#else
 #error "the kernels are written for x86 and 64-bit ARM"
#endif

namespace
{
#if defined(__aarch64__)
using Float4 = float32x4_t;
using Double2 = float64x2_t;
#else
using Float4 = __m128;
using Double2 = __m128d;
#endif

// Lanes of a where mask is all ones, else lanes of b, in logic instructions:
// on a recursion's path they take less time than a compiler's blend.
template <typename Floats, typename Bits>
inline Floats bitSelect (Bits mask, Floats a, Floats b) noexcept
{
    static_assert (sizeof (Floats) == 16 && sizeof (Bits) == 16, "one 128-bit register");
#if defined(__aarch64__)
    return (Floats) vbslq_f32 ((uint32x4_t) mask, (Float4) a, (Float4) b);
#else
    const __m128 m = (__m128) mask;
    return (Floats) _mm_or_ps (_mm_and_ps (m, (__m128) a), _mm_andnot_ps (m, (__m128) b));
#endif
}

inline Float4 broadcast4 (float value) noexcept
{
#if defined(__aarch64__)
    return vdupq_n_f32 (value);
#else
    return _mm_set1_ps (value);
#endif
}

inline Float4 load4 (const float* p) noexcept
{
#if defined(__aarch64__)
    return vld1q_f32 (p);
#else
    return _mm_loadu_ps (p);
#endif
}

inline void store4 (float* p, Float4 a) noexcept
{
#if defined(__aarch64__)
    vst1q_f32 (p, a);
#else
    _mm_storeu_ps (p, a);
#endif
}

inline Float4 add4 (Float4 a, Float4 b) noexcept
{
#if defined(__aarch64__)
    return vaddq_f32 (a, b);
#else
    return _mm_add_ps (a, b);
#endif
}

inline Float4 subtract4 (Float4 a, Float4 b) noexcept
{
#if defined(__aarch64__)
    return vsubq_f32 (a, b);
#else
    return _mm_sub_ps (a, b);
#endif
}

inline Float4 multiply4 (Float4 a, Float4 b) noexcept
{
#if defined(__aarch64__)
    return vmulq_f32 (a, b);
#else
    return _mm_mul_ps (a, b);
#endif
}

// The larger of |x| and peak, lane by lane; where x is NaN, peak. (NEON's own
// maximum would give the NaN, so it takes the comparison SSE's maximum makes.)
inline Float4 magnitudePeak (Float4 x, Float4 peak) noexcept
{
#if defined(__aarch64__)
    const Float4 m = vabsq_f32 (x);
    return vbslq_f32 (vcgtq_f32 (m, peak), m, peak);
#else
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    return _mm_max_ps (_mm_and_ps (x, magnitude), peak);
#endif
}

// Lanes 2 and 3 moved down to lanes 0 and 1 (the upper lanes unspecified).
inline Float4 upperHalf (Float4 x) noexcept
{
#if defined(__aarch64__)
    return vcombine_f32 (vget_high_f32 (x), vget_high_f32 (x));
#else
    return _mm_movehl_ps (x, x);
#endif
}

// The squares of lanes 0 and 1, in double precision.
inline Double2 lowSquaresWide (Float4 x) noexcept
{
#if defined(__aarch64__)
    const Double2 wide = vcvt_f64_f32 (vget_low_f32 (x));
    return vmulq_f64 (wide, wide);
#else
    const __m128d wide = _mm_cvtps_pd (x);
    return _mm_mul_pd (wide, wide);
#endif
}

inline Double2 zero2() noexcept
{
#if defined(__aarch64__)
    return vdupq_n_f64 (0.0);
#else
    return _mm_setzero_pd();
#endif
}

inline Double2 add2 (Double2 a, Double2 b) noexcept
{
#if defined(__aarch64__)
    return vaddq_f64 (a, b);
#else
    return _mm_add_pd (a, b);
#endif
}

// Lane 0 plus lane 1.
inline double wideSum (Double2 s) noexcept
{
#if defined(__aarch64__)
    return vgetq_lane_f64 (s, 0) + vgetq_lane_f64 (s, 1);
#else
    return _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));
#endif
}
} // namespace
