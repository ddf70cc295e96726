/*
 * Runs one oversampling mode of the engine a chunk at a time. Audio goes up through the
 * oversampler (or, at 1x, straight into the alignment delay), through the chosen compress kernel
 * at the path's rate, back down, and out of the alignment delay. prepare must run before process:
 * it picks the kernel, sets the rate and resets the state. The gain state and cached kernel
 * settings carry over from chunk to chunk. Detector and envelope state that has become non-finite
 * is cleared after the chunk.
 */
#include "OversamplingPath.h"
#include "kernels/KernelDispatch.h"

#include <cmath>

namespace
{
inline bool allFinite (const float (&values)[2]) noexcept
{
    return std::isfinite (values[0]) && std::isfinite (values[1]);
}

// The settings the kernel takes from the parameters as they are; the rest are
// coefficients worked out from the times and the filter.
inline void takeTargets (GainKernelSettings& s, const EngineParams& p) noexcept
{
    s.thresholdDb = p.thresholdDb;
    s.ratio = p.ratio;
    s.stereoLink = p.stereoLink;
    s.autoReleaseOn = p.autoRelease;
}
} // namespace

// Coefficients computed in double precision, each used as a float.
GainKernelSettings OversamplingPath::kernelSettings (double fs, const EngineParams& p) noexcept
{
    // The clamps keep each time constant and the high-pass frequency above zero, so no exponent
    // below divides by zero.
    const double attackMs = (double) juce::jmax (p.attackMs, 0.1f);
    const double releaseMs = (double) juce::jmax (p.releaseMs, 20.0f);
    const double sidechainHpfHz = (double) juce::jmax (p.sidechainHpfHz, EngineParams::sidechainHpfOffBelowHz);

    GainKernelSettings s {};
    // A fixed 10 ms smoothing time: at fs = 48000, 1 - exp(-1/480) is about 0.00208 per sample.
    s.smoothing = (float) (1.0 - std::exp (-1.0 / (fs * 0.01)));
    // For example, a 10 ms attack at 48000 Hz gives exp(-1/480), about 0.99792.
    s.attack = (float) std::exp (-1.0 / (attackMs * 0.001 * fs));
    s.release = (float) std::exp (-1.0 / (releaseMs * 0.001 * fs));
    // Fixed time constants of 100, 150 and 900 ms.
    s.autoRelease = (float) std::exp (-1.0 / (fs * 0.1));
    s.slowRise = (float) std::exp (-1.0 / (fs * 0.15));
    s.slowFall = (float) std::exp (-1.0 / (fs * 0.9));
    s.sidechainHpf = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * sidechainHpfHz / fs);
    // Tests the unclamped value, so below the threshold the filter is switched off even though its
    // coefficient was computed for the threshold.
    s.sidechainHpfOff = p.sidechainHpfHz < EngineParams::sidechainHpfOffBelowHz;
    takeTargets (s, p);
    return s;
}

void OversamplingPath::prepare (double baseSampleRate, int channels, int factorExponent)
{
    kernel = chooseCompressAndMixKernel();
    numChannels = channels;
    // An exponent of 2 gives factor 4, so a 48000 Hz base runs the gain engine at 192000 Hz.
    factor = 1 << factorExponent;
    pathSampleRate = factor * baseSampleRate;
    // The rate may have changed, so the next chunk must rebuild the cached coefficients.
    settingsValid = false;

    oversamplerLatency = 0;

    // At exponent 0 the oversampler is never prepared and adds no latency.
    if (factorExponent > 0)
    {
        oversampler.prepare (channels, factorExponent, maxChunkSize);
        oversamplerLatency = oversampler.getLatencyInSamples();
    }

    reset();
}

void OversamplingPath::reset() noexcept
{
    if (factor > 1)
        oversampler.reset();

    alignDelay.clear();
    clearDetectorAndEnvelopes();
    snapSmoothing = true;
}

void OversamplingPath::takeEnvelopesFrom (const OversamplingPath& other) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        state.envelopeDb[ch] = other.state.envelopeDb[ch];
        state.slowEnvelopeDb[ch] = other.state.slowEnvelopeDb[ch];
    }
}

void OversamplingPath::process (const float* const* input, int n, float** output, const EngineParams& params) noexcept
{
    // At 1x the gain engine works on the chunk inside the alignment delay,
    // which saves copying it in and out once more.
    if (factor == 1)
    {
        blockMaxGainReductionDb = 0.0f;
        alignDelay.write (input, numChannels, n);
        // The lambda may be given the chunk in more than one piece, so it keeps the largest
        // reduction over all of them, starting from 0.
        alignDelay.editWritten (n, [this, &params] (float* const* chunk, int length) {
            const float reduction = compress (chunk, length, params);
            blockMaxGainReductionDb = reduction < blockMaxGainReductionDb ? blockMaxGainReductionDb : reduction;
        });
    }
    else
    {
        // The down-sampler writes here where its output would run past the end of the delay ring.
        float* spare[2] = { downsampled[0], downsampled[1] };
        // The gain engine sees n * factor samples at the oversampled rate.
        blockMaxGainReductionDb = compress (oversampler.processUp (input, n), n * factor, params);
        alignDelay.writeInPlace (numChannels, n, spare, [this, n] (float* const* down) {
            oversampler.processDown (down, n);
        });
    }

    alignDelay.readInPlace (output, numChannels, n, alignmentDelay);

    // A non-finite input sample would otherwise stay in the recursive detector
    // filter and envelopes for good; normal input never takes this branch.
    if (! (allFinite (state.sidechainHpfLastOutput) && allFinite (state.envelopeDb) && allFinite (state.slowEnvelopeDb)))
        recoverFromNonFiniteState();
}

// The oversampler's filters may hold the same non-finite values, so they are cleared along with
// the detector.
void OversamplingPath::recoverFromNonFiniteState() noexcept
{
    if (factor > 1)
        oversampler.reset();

    clearDetectorAndEnvelopes();
}

void OversamplingPath::clearDetectorAndEnvelopes() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        state.envelopeDb[ch] = 0.0f;
        state.slowEnvelopeDb[ch] = 0.0f;
        state.sidechainHpfLastInput[ch] = 0.0f;
        state.sidechainHpfLastOutput[ch] = 0.0f;
    }
}

void OversamplingPath::compressBlock (juce::dsp::AudioBlock<float>& block, const EngineParams& p) noexcept
{
    // A mono block passes null for the second channel.
    float* channels[2] = { block.getChannelPointer (0), numChannels > 1 ? block.getChannelPointer (1) : nullptr };
    blockMaxGainReductionDb = compress (channels, (int) block.getNumSamples(), p);
}

float OversamplingPath::compress (float* const* channels, int numSamples, const EngineParams& p) noexcept
{
    // After a reset the smoothed parameters jump to their targets instead of gliding toward them
    // from stale values.
    if (snapSmoothing)
    {
        state.smoothedThresholdDb = p.thresholdDb;
        state.smoothedRatio = p.ratio;
        state.smoothedStereoLink = p.stereoLink;
        snapSmoothing = false;
    }

    return kernel.compress (channels, numChannels, numSamples, settingsFor (p), state);
}

const GainKernelSettings& OversamplingPath::settingsFor (const EngineParams& p) noexcept
{
    // Exact float comparison: any change in the three times recomputes the exponentials; otherwise
    // only the targets are refreshed.
    if (! (settingsValid && p.attackMs == settingsAttackMs && p.releaseMs == settingsReleaseMs
           && p.sidechainHpfHz == settingsSidechainHpfHz))
    {
        settings = kernelSettings (pathSampleRate, p);
        settingsAttackMs = p.attackMs;
        settingsReleaseMs = p.releaseMs;
        settingsSidechainHpfHz = p.sidechainHpfHz;
        settingsValid = true;
        return settings;
    }

    takeTargets (settings, p);
    return settings;
}
