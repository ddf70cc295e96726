// The AVX2+FMA kernel. Compiled for those instruction sets without contracting
// multiply-adds (which would change the envelope and mix arithmetic); only
// called once the CPU and operating system are known to support them. Must
// stay free of JUCE and of any code with external linkage other than its entry
// points, which a build test checks.
#include "CompressionForArch.h"
#include "MixForArch.h"

__attribute__ ((flatten)) float compressWithAvx2 (float* const* channels, int numChannels, int numSamples,
                                                  const GainKernelSettings& settings,
                                                  GainKernelState& state) noexcept
{
    return compressChannels<xsimd::fma3<xsimd::avx2>> (channels, numChannels, numSamples, settings, state);
}

__attribute__ ((flatten)) void mixWithAvx2 (float* const* io, const float* const* dry, const float* const* wet,
                                            int numChannels, int numSamples, const MixAmounts& amounts,
                                            MixLevels& levels) noexcept
{
    mixChannels<xsimd::fma3<xsimd::avx2>> (io, dry, wet, numChannels, numSamples, amounts, levels);
}
