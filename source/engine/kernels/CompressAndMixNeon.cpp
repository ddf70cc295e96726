// The 64-bit ARM kernel: NEON, which every such CPU has. Compiled without
// contracted multiply-adds, as the x86 kernels are; the vector approximations
// use NEON's fused multiply-add where they ask for one, as the AVX2 kernel does.
#include "CompressionForArch.h"
#include "MixForArch.h"

float compressWithNeon (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept
{
    return compressChannels<xsimd::neon64> (channels, numChannels, numSamples, settings, state);
}

void mixWithNeon (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                  int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept
{
    mixChannels<xsimd::neon64> (io, dry, wet, numChannels, numSamples, amounts, levels);
}
