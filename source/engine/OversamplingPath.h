#pragma once

#include "DelayRing.h"
#include "EngineParams.h"
#include "kernels/CompressAndMixKernel.h"
#include "Oversampler.h"

#include <juce_dsp/juce_dsp.h>

// One oversampling mode of the engine: up-sampler, per-sample gain engine at the
// oversampled rate, down-sampler, and an alignment delay that pads the path's
// latency up to the engine's common total.
class OversamplingPath
{
public:
    static constexpr int maxChunkSize = 256;
    static_assert (maxChunkSize <= StereoDelayRing::window, "a chunk is read from the alignment delay in place");

    // Builds the oversampler for 2^factorExponent, chooses the compress-and-mix kernel for
    // this CPU and resets the path. May allocate.
    void prepare (double baseSampleRate, int channels, int factorExponent);

    // Clears every piece of signal state; the next block snaps the smoothed
    // parameters to their targets.
    void reset() noexcept;

    // Starts this path's gain envelopes where another path's are, so that a
    // path switched in under compression does not fade in uncompressed audio.
    // Envelopes are in dB and do not depend on the path's rate.
    void takeEnvelopesFrom (const OversamplingPath& other) noexcept;

    // Runs one chunk of n (at most maxChunkSize) samples of each channel through
    // the path and points output at the result, inside the path: valid until the
    // next call, and the caller may change it there.
    void process (const float* const* input, int n, float** output, const EngineParams& params) noexcept;

    // The gain engine on an up-sampled block, in place.
    void compressBlock (juce::dsp::AudioBlock<float>& block, const EngineParams& params) noexcept;

    // The gain kernel's targets and coefficients for one chunk at the path's rate.
    static GainKernelSettings kernelSettings (double pathSampleRate, const EngineParams& params) noexcept;

    void setAlignmentDelay (int samples) noexcept { alignmentDelay = samples; }

    int getFactor() const noexcept { return factor; }
    int getOversamplerLatency() const noexcept { return oversamplerLatency; }
    int getAlignmentDelay() const noexcept { return alignmentDelay; }
    float getBlockMaxGainReductionDb() const noexcept { return blockMaxGainReductionDb; }
    float getSmoothedThresholdDb() const noexcept { return state.smoothedThresholdDb; }
    const char* getCompressAndMixKernelName() const noexcept { return kernel.name; }
    const char* getOversamplerKernelName() const noexcept { return oversampler.getKernelName(); }

private:
    float compress (float* const* channels, int numSamples, const EngineParams& params) noexcept;
    const GainKernelSettings& settingsFor (const EngineParams& params) noexcept;
    void recoverFromNonFiniteState() noexcept;
    void clearDetectorAndEnvelopes() noexcept;

    // The fields every chunk uses first, the large buffers behind them.
    float blockMaxGainReductionDb = 0.0f;
    CompressAndMixKernel kernel = baselineCompressAndMixKernel;
    GainKernelState state {};
    // kernelSettings of the last chunk and the times it was worked out for:
    // its exponentials change only with them.
    GainKernelSettings settings {};
    float settingsAttackMs = 0.0f, settingsReleaseMs = 0.0f, settingsSidechainHpfHz = 0.0f;
    bool settingsValid = false;
    double pathSampleRate = 48000.0;
    int numChannels = 2;
    int factor = 1;
    int oversamplerLatency = 0;
    int alignmentDelay = 0;
    bool snapSmoothing = true;
    Oversampler oversampler;
    // The down-sampler's output where it would wrap around the alignment delay's end.
    float downsampled[2][maxChunkSize] {};
    StereoDelayRing alignDelay;
};
