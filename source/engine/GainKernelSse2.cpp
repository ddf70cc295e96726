// The baseline kernel: SSE2, which every x86-64 CPU has.
#include "GainKernelBody.h"

float compressWithSse2 (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept
{
    return compressChannels<xsimd::sse2> (channels, numChannels, numSamples, settings, state);
}
