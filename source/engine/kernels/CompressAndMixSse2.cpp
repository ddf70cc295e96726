// The baseline kernel: SSE2, which every x86-64 CPU has.
#include "CompressionForArch.h"
#include "MixForArch.h"

// The shared gain computation built for SSE2 registers; its internal linkage keeps this copy apart
// from the other kernels'.
float compressWithSse2 (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept
{
    return compressChannels<xsimd::sse2> (channels, numChannels, numSamples, settings, state);
}

// The output mix, instantiated the same way for SSE2.
void mixWithSse2 (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                  int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept
{
    mixChannels<xsimd::sse2> (io, dry, wet, numChannels, numSamples, amounts, levels);
}
