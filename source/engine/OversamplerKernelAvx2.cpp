// The AVX2+FMA oversampler kernel: fused multiply-adds, so within a float
// rounding or two of the baseline rather than equal to it. Only called once
// the CPU and operating system are known to support it. Must stay free of
// JUCE and of any code with external linkage other than its entry points,
// which a build test checks.
#include <immintrin.h>

#include "OversamplerKernelBody.h"

namespace
{
struct Avx2Fma
{
    using Reg = __m256;
    static constexpr int width = 8;

    static Reg zero() noexcept { return _mm256_setzero_ps(); }
    static Reg broadcast (float value) noexcept { return _mm256_set1_ps (value); }
    static Reg load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, Reg a) noexcept { _mm256_storeu_ps (p, a); }
    static Reg multiply (Reg a, Reg b) noexcept { return _mm256_mul_ps (a, b); }
    static Reg add (Reg a, Reg b) noexcept { return _mm256_add_ps (a, b); }
    static Reg multiplyAdd (Reg a, Reg b, Reg sum) noexcept { return _mm256_fmadd_ps (a, b, sum); }

    // a0 b0 a1 b1 ...: unpacking works within 128-bit halves, so the halves are then regrouped.
    static void storeInterleaved (float* out, Reg a, Reg b) noexcept
    {
        const Reg low = _mm256_unpacklo_ps (a, b);
        const Reg high = _mm256_unpackhi_ps (a, b);
        _mm256_storeu_ps (out, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (out + width, _mm256_permute2f128_ps (low, high, 0x31));
    }

    // The even and odd samples of a then b: shuffled within halves, then the
    // 64-bit quarters put in order.
    static void storeDeinterleaved (float* even, float* odd, Reg a, Reg b) noexcept
    {
        _mm256_storeu_ps (even, inQuarterOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0))));
        _mm256_storeu_ps (odd, inQuarterOrder (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1))));
    }

    static Reg inQuarterOrder (Reg a) noexcept
    {
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (a), _MM_SHUFFLE (3, 1, 2, 0)));
    }
};
} // namespace

__attribute__ ((flatten)) void upsampleWithAvx2 (OversamplerJob& job, const float* const* input, int n) noexcept
{
    upsampleChannels<Avx2Fma> (job, input, n);
}

__attribute__ ((flatten)) void downsampleWithAvx2 (OversamplerJob& job, float* const* output, int n) noexcept
{
    downsampleChannels<Avx2Fma> (job, output, n);
}
