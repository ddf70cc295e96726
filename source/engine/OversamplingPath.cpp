#include "OversamplingPath.h"

#include <cmath>

namespace
{
inline bool allFinite (const float (&values)[2]) noexcept
{
    return std::isfinite (values[0]) && std::isfinite (values[1]);
}
} // namespace

// Coefficients computed once per chunk in double precision, each used as a float.
GainKernelSettings OversamplingPath::kernelSettings (double fs, const EngineParams& p) noexcept
{
    const double attackMs = (double) juce::jmax (p.attackMs, 0.1f);
    const double releaseMs = (double) juce::jmax (p.releaseMs, 20.0f);
    const double hpfHz = (double) juce::jmax (p.hpfHz, 10.0f);

    return { p.thresholdDb, p.ratio, p.link,
             (float) (1.0 - std::exp (-1.0 / (fs * 0.01))),
             (float) std::exp (-1.0 / (attackMs * 0.001 * fs)),
             (float) std::exp (-1.0 / (releaseMs * 0.001 * fs)),
             (float) std::exp (-1.0 / (fs * 0.1)),
             (float) std::exp (-1.0 / (fs * 0.15)),
             (float) std::exp (-1.0 / (fs * 0.9)),
             (float) std::exp (-2.0 * juce::MathConstants<double>::pi * hpfHz / fs),
             p.hpfHz < 10.0f,
             p.autoRelease };
}

void OversamplingPath::prepare (double baseSampleRate, int channels, int factorExponent)
{
    kernel = chooseGainKernel();
    numChannels = channels;
    factor = 1 << factorExponent;
    pathSampleRate = factor * baseSampleRate;

    oversamplerLatency = 0;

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

void OversamplingPath::process (juce::AudioBuffer<float>& work, const EngineParams& params) noexcept
{
    juce::dsp::AudioBlock<float> block (work);

    // At 1x the oversampler would only copy the samples out and back.
    if (factor == 1)
    {
        compressBlock (block, params);
    }
    else
    {
        const int n = work.getNumSamples();
        juce::dsp::AudioBlock<float> upsampled (oversampler.processUp (work.getArrayOfReadPointers(), n),
                                                (size_t) numChannels, (size_t) (n * factor));
        compressBlock (upsampled, params);
        oversampler.processDown (work.getArrayOfWritePointers(), n);
    }

    auto* const* samples = work.getArrayOfWritePointers();
    alignDelay.process (samples, samples, numChannels, work.getNumSamples(), alignmentDelay);

    // A non-finite input sample would otherwise stay in the recursive detector
    // filter and envelopes for good; normal input never takes this branch.
    if (! (allFinite (state.hpfLastOutput) && allFinite (state.envelopeDb) && allFinite (state.slowEnvelopeDb)))
        recoverFromNonFiniteState();
}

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
        state.hpfLastInput[ch] = 0.0f;
        state.hpfLastOutput[ch] = 0.0f;
    }
}

void OversamplingPath::compressBlock (juce::dsp::AudioBlock<float>& block, const EngineParams& p) noexcept
{
    if (snapSmoothing)
    {
        state.smoothedThresholdDb = p.thresholdDb;
        state.smoothedRatio = p.ratio;
        state.smoothedLink = p.link;
        snapSmoothing = false;
    }

    float* channels[2] = { block.getChannelPointer (0), numChannels > 1 ? block.getChannelPointer (1) : nullptr };
    blockMaxGainReductionDb = kernel.process (channels, numChannels, (int) block.getNumSamples(),
                                              kernelSettings (pathSampleRate, p), state);
}
