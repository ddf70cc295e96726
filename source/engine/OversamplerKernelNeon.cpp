// The 64-bit ARM oversampler kernel: NEON. Like the SSE2 kernel it multiplies
// and adds separately, so it gives the scalar filters' results to the bit.
// Compiled without contracted multiply-adds, which would break that.
#include <arm_neon.h>

#include "OversamplerKernelBody.h"

namespace
{
struct Neon
{
    using Reg = float32x4_t;
    static constexpr int width = 4;

    static Reg zero() noexcept { return vdupq_n_f32 (0.0f); }
    static Reg broadcast (float value) noexcept { return vdupq_n_f32 (value); }
    static Reg load (const float* p) noexcept { return vld1q_f32 (p); }
    static void store (float* p, Reg a) noexcept { vst1q_f32 (p, a); }
    static Reg multiply (Reg a, Reg b) noexcept { return vmulq_f32 (a, b); }
    static Reg add (Reg a, Reg b) noexcept { return vaddq_f32 (a, b); }
    static Reg multiplyAdd (Reg a, Reg b, Reg sum) noexcept { return vaddq_f32 (sum, vmulq_f32 (a, b)); }

    // a0 b0 a1 b1 ...
    static void storeInterleaved (float* out, Reg a, Reg b) noexcept { vst2q_f32 (out, (float32x4x2_t { { a, b } })); }

    // The even and odd samples of a then b.
    static void storeDeinterleaved (float* even, float* odd, Reg a, Reg b) noexcept
    {
        vst1q_f32 (even, vuzp1q_f32 (a, b));
        vst1q_f32 (odd, vuzp2q_f32 (a, b));
    }
};
} // namespace

void upsampleWithNeon (OversamplerJob& job, const float* const* input, int n) noexcept
{
    upsampleChannels<Neon> (job, input, n);
}

void downsampleWithNeon (OversamplerJob& job, float* const* output, int n) noexcept
{
    downsampleChannels<Neon> (job, output, n);
}
