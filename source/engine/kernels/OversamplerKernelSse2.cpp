// The baseline oversampler kernel: SSE2, which every x86-64 CPU has. Its
// separate multiplies and adds give the scalar filters' results to the bit.
// Compiled without contracted multiply-adds, which would break that.
#include "OversamplingForArch.h"

void upsampleWithSse2 (OversamplerJob& job, const float* const* input, int n) noexcept
{
    upsampleChannels<xsimd::sse2> (job, input, n);
}

void downsampleWithSse2 (OversamplerJob& job, float* const* output, int n) noexcept
{
    downsampleChannels<xsimd::sse2> (job, output, n);
}
