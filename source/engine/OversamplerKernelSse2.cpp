// The baseline oversampler kernel: SSE2, which every x86-64 CPU has. Its
// separate multiplies and adds give the scalar filters' results to the bit.
// Compiled without contracted multiply-adds, which would break that.
#include <emmintrin.h>

#include "OversamplerKernelBody.h"

namespace
{
struct Sse2
{
    using Reg = __m128;
    static constexpr int width = 4;

    static Reg zero() noexcept { return _mm_setzero_ps(); }
    static Reg broadcast (float value) noexcept { return _mm_set1_ps (value); }
    static Reg load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, Reg a) noexcept { _mm_storeu_ps (p, a); }
    static Reg multiply (Reg a, Reg b) noexcept { return _mm_mul_ps (a, b); }
    static Reg add (Reg a, Reg b) noexcept { return _mm_add_ps (a, b); }
    static Reg multiplyAdd (Reg a, Reg b, Reg sum) noexcept { return _mm_add_ps (sum, _mm_mul_ps (a, b)); }

    // a0 b0 a1 b1 ...
    static void storeInterleaved (float* out, Reg a, Reg b) noexcept
    {
        _mm_storeu_ps (out, _mm_unpacklo_ps (a, b));
        _mm_storeu_ps (out + width, _mm_unpackhi_ps (a, b));
    }

    // The even and odd samples of a then b.
    static void storeDeinterleaved (float* even, float* odd, Reg a, Reg b) noexcept
    {
        _mm_storeu_ps (even, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (odd, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
    }
};
} // namespace

void upsampleWithSse2 (OversamplerJob& job, const float* const* input, int n) noexcept
{
    upsampleChannels<Sse2> (job, input, n);
}

void downsampleWithSse2 (OversamplerJob& job, float* const* output, int n) noexcept
{
    downsampleChannels<Sse2> (job, output, n);
}
