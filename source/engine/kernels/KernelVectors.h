#pragma once

// The vector operations the kernels need and xsimd does not offer, one named
// function each, for x86 (SSE2 and AVX2) and for 64-bit ARM (NEON): moving
// lanes between registers (interleaving, regrouping 128-bit halves, windows
// between neighbouring vectors), loading and storing the first lanes alone,
// the NaN-safe peak, sums of squares in double precision, and multiply-adds
// that round in 128-bit registers as in the kernel's own. Apart from those
// multiply-adds, which follow xsimd's fma, each gives the same bits on every
// instruction set: only exact operations (logic, moves, widening, one rounding
// per add or multiply) are wrapped here. The only place in the kernels where
// intrinsics appear.
// Included by kernel sources only, everything in internal linkage.

#include <xsimd/xsimd.hpp>

#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#elif defined(__aarch64__)
 #include <arm_neon.h>
#else
 #error "the kernels are written for x86 and 64-bit ARM"
#endif

namespace
{
// True for 256-bit (AVX) registers.
template <class Arch>
constexpr bool isWide = std::is_base_of<xsimd::avx, Arch>::value;

// The 128-bit register set of a kernel's instruction set, for the recursions
// that step both channels in one register.
template <class Arch>
using NarrowArch = std::conditional_t<isWide<Arch>, xsimd::sse4_2, Arch>;

template <class Arch>
using Narrow = xsimd::batch<float, NarrowArch<Arch>>;

// The lanes of a and b alternated, a0 b0 a1 b1 ..., in two registers.
template <class Arch>
inline void interleave (xsimd::batch<float, Arch> a, xsimd::batch<float, Arch> b, xsimd::batch<float, Arch>& low,
                        xsimd::batch<float, Arch>& high) noexcept
{
#if defined(__aarch64__)
    low = vzip1q_f32 (a, b);
    high = vzip2q_f32 (a, b);
#else
    if constexpr (isWide<Arch>)
    {
        // Unpacking works within 128-bit halves, so the halves are then regrouped.
        const __m256 l = _mm256_unpacklo_ps (a, b), h = _mm256_unpackhi_ps (a, b);
        low = _mm256_permute2f128_ps (l, h, 0x20);
        high = _mm256_permute2f128_ps (l, h, 0x31);
    }
    else
    {
        low = _mm_unpacklo_ps (a, b);
        high = _mm_unpackhi_ps (a, b);
    }
#endif
}

// The even and the odd lanes of a then b.
template <class Arch>
inline void deinterleave (xsimd::batch<float, Arch> a, xsimd::batch<float, Arch> b, xsimd::batch<float, Arch>& even,
                          xsimd::batch<float, Arch>& odd) noexcept
{
#if defined(__aarch64__)
    even = vuzp1q_f32 (a, b);
    odd = vuzp2q_f32 (a, b);
#else
    if constexpr (isWide<Arch>)
    {
        // Shuffled within halves, then the 64-bit quarters put in order.
        const auto inQuarterOrder = [] (__m256 x) {
            return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (x), _MM_SHUFFLE (3, 1, 2, 0)));
        };
        even = inQuarterOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
        odd = inQuarterOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    else
    {
        even = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        odd = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
    }
#endif
}

#if ! defined(__aarch64__)
// All bits set in the first count of eight lanes, as masked loads and stores take them.
template <class Arch>
inline __m256i firstLanes (int count) noexcept
{
    return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
}
#endif

// Lanes from `floats` on of the pair high:low, half by half: each 128-bit
// half of the result takes the four lanes from there of low's half then high's.
#if ! defined(__aarch64__)
template <int floats>
inline __m256 shiftedHalves (__m256 high, __m256 low) noexcept
{
    return _mm256_castsi256_ps (_mm256_alignr_epi8 (_mm256_castps_si256 (high), _mm256_castps_si256 (low), 4 * floats));
}
#endif

// Of three vectors that start 8, 4 and 0 floats before `later` in memory, the
// eight floats k before later (k = 0 to 7), in register moves: eight windows
// from three loads, where loading each would take eight, half of them across
// cache lines. For 256-bit registers, which only the x86 kernels have.
template <int k, class Arch>
inline xsimd::batch<float, Arch> windowBefore (xsimd::batch<float, Arch> earlier, xsimd::batch<float, Arch> between,
                                               xsimd::batch<float, Arch> later) noexcept
{
    static_assert (isWide<Arch>, "two 128-bit halves");
    static_assert (k >= 0 && k < 8, "within one vector");
#if ! defined(__aarch64__)
    if constexpr (k == 0)
        return later;
    else if constexpr (k < 4)
        return shiftedHalves<4 - k> (later, between);
    else if constexpr (k == 4)
        return between;
    else
        return shiftedHalves<8 - k> (between, earlier);
#endif
}

// x y + z and z - x y, each rounded once where the kernel's instruction set
// fuses them (as xsimd::fma and fnma do), in 128-bit registers too: xsimd
// rounds twice there when the build has AVX, which would change their bits.
template <class Arch>
inline xsimd::batch<float, Arch> fusedMultiplyAdd (xsimd::batch<float, Arch> x, xsimd::batch<float, Arch> y,
                                                   xsimd::batch<float, Arch> z) noexcept
{
#if defined(__FMA__) && ! defined(__aarch64__)
    if constexpr (! isWide<Arch>)
        return _mm_fmadd_ps (x, y, z);
#endif
    return xsimd::fma (x, y, z);
}

template <class Arch>
inline xsimd::batch<float, Arch> fusedNegatedMultiplyAdd (xsimd::batch<float, Arch> x, xsimd::batch<float, Arch> y,
                                                          xsimd::batch<float, Arch> z) noexcept
{
#if defined(__FMA__) && ! defined(__aarch64__)
    if constexpr (! isWide<Arch>)
        return _mm_fnmadd_ps (x, y, z);
#endif
    return xsimd::fnma (x, y, z);
}

// The first count floats at p (0 < count < lanes) and zeros after them, and
// the first count lanes of v stored to p: nothing beyond them is read or written.
template <class Arch>
inline xsimd::batch<float, Arch> loadFirst (const float* p, int count) noexcept
{
#if defined(__aarch64__)
    const float32x2_t zero = vdup_n_f32 (0.0f);

    if (count == 1)
        return vcombine_f32 (vld1_lane_f32 (p, zero, 0), zero);

    return vcombine_f32 (vld1_f32 (p), count == 2 ? zero : vld1_lane_f32 (p + 2, zero, 0));
#else
    if constexpr (isWide<Arch>)
    {
        return _mm256_maskload_ps (p, firstLanes<Arch> (count));
    }
    else
    {
        if (count == 1)
            return _mm_load_ss (p);

        const __m128 low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p));
        return count == 2 ? low : _mm_movelh_ps (low, _mm_load_ss (p + 2));
    }
#endif
}

template <class Arch>
inline void storeFirst (float* p, int count, xsimd::batch<float, Arch> v) noexcept
{
#if defined(__aarch64__)
    if (count == 1)
    {
        vst1q_lane_f32 (p, v, 0);
        return;
    }

    vst1_f32 (p, vget_low_f32 (v));

    if (count == 3)
        vst1q_lane_f32 (p + 2, v, 2);
#else
    if constexpr (isWide<Arch>)
    {
        _mm256_maskstore_ps (p, firstLanes<Arch> (count), v);
    }
    else
    {
        if (count == 1)
        {
            _mm_store_ss (p, v);
            return;
        }

        _mm_storel_pi (reinterpret_cast<__m64*> (p), v);

        if (count == 3)
            _mm_store_ss (p + 2, _mm_movehl_ps (v, v));
    }
#endif
}

// Lanes 0 to 3 set to a, b, c and d.
template <class Arch>
inline xsimd::batch<float, Arch> fourLanes (float a, float b, float c, float d) noexcept
{
    static_assert (! isWide<Arch>, "one 128-bit register");
#if defined(__aarch64__)
    return float32x4_t { a, b, c, d };
#else
    return _mm_setr_ps (a, b, c, d);
#endif
}

// The two floats at p in lanes 0 and 1 and again in lanes 2 and 3.
template <class Arch>
inline xsimd::batch<float, Arch> loadPairTwice (const float* p) noexcept
{
    static_assert (! isWide<Arch>, "one 128-bit register");
    double pair;
    __builtin_memcpy (&pair, p, sizeof (pair));
    return xsimd::bitwise_cast<xsimd::batch<float, Arch>> (xsimd::batch<double, Arch> (pair));
}

// Lanes 0 and 1 (half 0) or 2 and 3 (half 1) to the two floats at p.
template <int half, class Arch>
inline void storePair (float* p, xsimd::batch<float, Arch> v) noexcept
{
    static_assert (! isWide<Arch>, "one 128-bit register");
#if defined(__aarch64__)
    vst1_f32 (p, half == 0 ? vget_low_f32 (v) : vget_high_f32 (v));
#else
    if constexpr (half == 0)
        _mm_storel_pi (reinterpret_cast<__m64*> (p), v);
    else
        _mm_storeh_pi (reinterpret_cast<__m64*> (p), v);
#endif
}

// The larger of |x| and peak, lane by lane; where x is NaN, peak. (NEON's own
// maximum would give the NaN, so it takes the comparison SSE's maximum makes.)
template <class Arch>
inline xsimd::batch<float, Arch> magnitudePeak (xsimd::batch<float, Arch> x, xsimd::batch<float, Arch> peak) noexcept
{
#if defined(__aarch64__)
    const float32x4_t m = vabsq_f32 (x);
    return vbslq_f32 (vcgtq_f32 (m, peak), m, peak);
#else
    return xsimd::max (xsimd::abs (x), peak);
#endif
}

// A sum of squares in double precision over eight interleaved partial sums
// (sample j of each group of eight in partial j), added from eight samples at
// a time in one 256-bit or two 128-bit registers, and reduced in one fixed
// order on every instruction set: the even samples' partials, then the odd
// ones', each pairwise.
template <class Arch, bool wideRegisters = isWide<Arch>>
class SquareSums
{
public:
    using Floats = xsimd::batch<float, Arch>;
    static constexpr int registers = 2;

    void add (const Floats (&x)[registers]) noexcept
    {
        for (int r = 0; r < registers; ++r)
        {
#if defined(__aarch64__)
            const float32x4_t upper = vcombine_f32 (vget_high_f32 (x[r]), vget_high_f32 (x[r]));
            partial[2 * r] = vaddq_f64 (partial[2 * r], lowSquares (x[r]));
            partial[2 * r + 1] = vaddq_f64 (partial[2 * r + 1], lowSquares (upper));
#else
            partial[2 * r] = _mm_add_pd (partial[2 * r], lowSquares (x[r]));
            partial[2 * r + 1] = _mm_add_pd (partial[2 * r + 1], lowSquares (_mm_movehl_ps (x[r], x[r])));
#endif
        }
    }

    double total() const noexcept
    {
#if defined(__aarch64__)
        const float64x2_t s = vaddq_f64 (vaddq_f64 (partial[0], partial[1]), vaddq_f64 (partial[2], partial[3]));
        return vgetq_lane_f64 (s, 0) + vgetq_lane_f64 (s, 1);
#else
        const __m128d s = _mm_add_pd (_mm_add_pd (partial[0], partial[1]), _mm_add_pd (partial[2], partial[3]));
        return _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));
#endif
    }

private:
#if defined(__aarch64__)
    // The squares of lanes 0 and 1, in double precision.
    static float64x2_t lowSquares (float32x4_t x) noexcept
    {
        const float64x2_t wide = vcvt_f64_f32 (vget_low_f32 (x));
        return vmulq_f64 (wide, wide);
    }

    float64x2_t partial[4] = { vdupq_n_f64 (0.0), vdupq_n_f64 (0.0), vdupq_n_f64 (0.0), vdupq_n_f64 (0.0) };
#else
    static __m128d lowSquares (__m128 x) noexcept
    {
        const __m128d wide = _mm_cvtps_pd (x);
        return _mm_mul_pd (wide, wide);
    }

    __m128d partial[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
#endif
};

#if ! defined(__aarch64__)
template <class Arch>
class SquareSums<Arch, true>
{
public:
    using Floats = xsimd::batch<float, Arch>;
    static constexpr int registers = 1;

    void add (const Floats (&x)[registers]) noexcept
    {
        const __m256d a = _mm256_cvtps_pd (_mm256_castps256_ps128 (x[0]));
        const __m256d b = _mm256_cvtps_pd (_mm256_extractf128_ps (x[0], 1));
        low = _mm256_add_pd (low, _mm256_mul_pd (a, a));
        high = _mm256_add_pd (high, _mm256_mul_pd (b, b));
    }

    double total() const noexcept
    {
        const double even = (low[0] + low[2]) + (high[0] + high[2]);
        const double odd = (low[1] + low[3]) + (high[1] + high[3]);
        return even + odd;
    }

private:
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
};
#endif
} // namespace
