// The 64-bit ARM oversampler kernel: NEON. Like the SSE2 kernel it multiplies
// and adds separately, so it gives the scalar filters' results to the bit.
// Compiled without contracted multiply-adds, which would break that.
#include "OversamplingForArch.h"

void upsampleWithNeon (OversamplerJob& job, const float* const* input, int n) noexcept
{
    upsampleChannels<xsimd::neon64> (job, input, n);
}

void downsampleWithNeon (OversamplerJob& job, float* const* output, int n) noexcept
{
    downsampleChannels<xsimd::neon64> (job, output, n);
}
