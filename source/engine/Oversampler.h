#pragma once

#include "kernels/OversamplerKernel.h"

#include <array>
#include <vector>

// 2x, 4x or 8x oversampling in cascaded half-band stages, with the filters,
// latencies and integer-latency delay of juce::dsp::Oversampling built with
// filterHalfBandFIREquiripple, maximum quality and integer latency, at a
// fraction of its cost. Its results match that class's within a few float
// roundings; with the SSE2 kernel its filters match to the bit (all but the
// unrolled delay after 4x and 8x).
class Oversampler
{
public:
    // Designs the filters and sizes the lines for blocks of up to maxBlockSize
    // samples and 1 or 2 channels, chooses the kernel for this CPU and resets.
    // factorExponent is 1 to maxOversamplerStages. May allocate.
    void prepare (int channels, int factorExponent, int maxBlockSize);

    void reset() noexcept;

    // Up-samples n samples of each channel; returns the channels at the high
    // rate (n times the factor samples each), for processing in place.
    float* const* processUp (const float* const* input, int n) noexcept;

    // Down-samples the high-rate channels into n samples of each output channel.
    void processDown (float* const* output, int n) noexcept;

    // Whole samples at the base rate, the fractional delay included.
    int getLatencyInSamples() const noexcept { return latency; }
    const char* getKernelName() const noexcept { return kernel.name; }

    // The same processing with another kernel, for tests and measurements.
    void setKernel (const OversamplerKernel& newKernel) noexcept { kernel = newKernel; }

private:
    // Each channel's lines: up, even and odd per stage, then top, base and delayed.
    static constexpr std::size_t maxLinesPerChannel = 3 * maxOversamplerStages + 3;

    // Where a line's pointer goes, the history it keeps in front and the samples behind.
    struct LinePlacement
    {
        float** line;
        int history, length;
    };

    void layOutLines (const std::vector<LinePlacement>& placements);
    void designStage (int stage);
    void setUpDelay();

    OversamplerKernel kernel = baselineOversamplerKernel;
    OversamplerJob job {};
    std::vector<float> storage; // every line
    std::array<std::vector<float>, maxOversamplerStages> upTaps, downTaps;
    std::array<int, maxOversamplerStages> upOrders {}, downOrders {};
    float* topChannels[2] {};
    int maxBlock = 0;
    int latency = 0;
};
