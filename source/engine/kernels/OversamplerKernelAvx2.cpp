// The AVX2+FMA oversampler kernel: fused multiply-adds, so within a float
// rounding or two of the baseline rather than equal to it. Only called once
// the CPU and operating system are known to support it. Must stay free of
// JUCE and of any code with external linkage other than its entry points,
// which a build test checks.
#include "OversamplingForArch.h"

__attribute__ ((flatten)) void upsampleWithAvx2 (OversamplerJob& job, const float* const* input, int n) noexcept
{
    upsampleChannels<xsimd::fma3<xsimd::avx2>> (job, input, n);
}

__attribute__ ((flatten)) void downsampleWithAvx2 (OversamplerJob& job, float* const* output, int n) noexcept
{
    downsampleChannels<xsimd::fma3<xsimd::avx2>> (job, output, n);
}
