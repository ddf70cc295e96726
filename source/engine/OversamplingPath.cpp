#include "OversamplingPath.h"

#include <cmath>

namespace
{
struct GainCoefficients
{
    float smoothing, attack, release, autoRelease, slowRise, slowFall, highPass;
};

// Computed once per chunk in double precision, each used as a float.
GainCoefficients computeCoefficients (double fs, const EngineParams& p) noexcept
{
    const double attackMs = (double) juce::jmax (p.attackMs, 0.1f);
    const double releaseMs = (double) juce::jmax (p.releaseMs, 20.0f);
    const double hpfHz = (double) juce::jmax (p.hpfHz, 10.0f);

    return { (float) (1.0 - std::exp (-1.0 / (fs * 0.01))),
             (float) std::exp (-1.0 / (attackMs * 0.001 * fs)),
             (float) std::exp (-1.0 / (releaseMs * 0.001 * fs)),
             (float) std::exp (-1.0 / (fs * 0.1)),
             (float) std::exp (-1.0 / (fs * 0.15)),
             (float) std::exp (-1.0 / (fs * 0.9)),
             (float) std::exp (-2.0 * juce::MathConstants<double>::pi * hpfHz / fs) };
}

// Static gain reduction in dB for an overshoot o over the threshold, with a
// quadratic knee of width W around it.
inline float staticGainReduction (float overshoot, float slope, float kneeWidth) noexcept
{
    const float halfKnee = kneeWidth * 0.5f;

    if (overshoot > halfKnee)
        return slope * overshoot;

    if (overshoot > -halfKnee)
        return (halfKnee + overshoot) * slope * (halfKnee + overshoot) / (kneeWidth + kneeWidth);

    return 0.0f;
}

inline float kneeWidthForRatio (float ratio) noexcept
{
    float k = (ratio - 2.0f) / 18.0f;
    k = k < 0.0f ? 0.0f : juce::jmin (k, 1.0f);
    return 6.0f - 4.0f * k;
}

inline float levelDb (float v) noexcept
{
    return v > 0.0f ? juce::jmax (20.0f * std::log10 (v), -120.0f) : -120.0f;
}

inline bool allFinite (const std::array<float, 2>& values) noexcept
{
    return std::isfinite (values[0]) && std::isfinite (values[1]);
}
} // namespace

void OversamplingPath::prepare (double baseSampleRate, int channels, int factorExponent)
{
    numChannels = channels;
    factor = 1 << factorExponent;
    pathSampleRate = factor * baseSampleRate;

    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) channels, (size_t) factorExponent,
        juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) maxChunkSize);
    oversamplerLatency = (int) std::lround (oversampler->getLatencyInSamples());

    reset();
}

void OversamplingPath::reset() noexcept
{
    if (oversampler != nullptr)
        oversampler->reset();

    alignDelay.clear();
    envelopeDb = {};
    slowEnvelopeDb = {};
    hpfLastInput = {};
    hpfLastOutput = {};
    snapSmoothing = true;
}

void OversamplingPath::takeEnvelopesFrom (const OversamplingPath& other) noexcept
{
    envelopeDb = other.envelopeDb;
    slowEnvelopeDb = other.slowEnvelopeDb;
}

void OversamplingPath::process (juce::AudioBuffer<float>& work, const EngineParams& params) noexcept
{
    juce::dsp::AudioBlock<float> block (work);
    auto upsampled = oversampler->processSamplesUp (block);
    compressBlock (upsampled, params);
    oversampler->processSamplesDown (block);

    auto* left = work.getWritePointer (0);
    auto* right = numChannels > 1 ? work.getWritePointer (1) : nullptr;

    for (int i = 0; i < work.getNumSamples(); ++i)
    {
        const float a = left[i];
        const float b = right != nullptr ? right[i] : a;
        float delayedA, delayedB;
        alignDelay.writeThenRead (a, b, alignmentDelay, delayedA, delayedB);
        left[i] = delayedA;

        if (right != nullptr)
            right[i] = delayedB;
    }

    // A non-finite input sample would otherwise stay in the recursive detector
    // filter and envelopes for good; normal input never takes this branch.
    if (! (allFinite (hpfLastOutput) && allFinite (envelopeDb) && allFinite (slowEnvelopeDb)))
        recoverFromNonFiniteState();
}

void OversamplingPath::recoverFromNonFiniteState() noexcept
{
    oversampler->reset();
    envelopeDb = {};
    slowEnvelopeDb = {};
    hpfLastInput = {};
    hpfLastOutput = {};
}

void OversamplingPath::compressBlock (juce::dsp::AudioBlock<float>& block, const EngineParams& p) noexcept
{
    if (snapSmoothing)
    {
        smoothedThresholdDb = p.thresholdDb;
        smoothedRatio = p.ratio;
        smoothedLink = p.link;
        snapSmoothing = false;
    }

    const auto c = computeCoefficients (pathSampleRate, p);
    const bool filterOff = p.hpfHz < 10.0f;
    const int numSamples = (int) block.getNumSamples();
    float* channel[2] = { block.getChannelPointer (0),
                          numChannels > 1 ? block.getChannelPointer (1) : nullptr };
    float blockMax = 0.0f;

    for (int s = 0; s < numSamples; ++s)
    {
        smoothedThresholdDb += (p.thresholdDb - smoothedThresholdDb) * c.smoothing;
        smoothedRatio += (p.ratio - smoothedRatio) * c.smoothing;
        smoothedLink += (p.link - smoothedLink) * c.smoothing;

        float detector[2];

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channel[ch][s];
            const float y = (x + hpfLastOutput[(size_t) ch] - hpfLastInput[(size_t) ch]) * c.highPass;
            hpfLastInput[(size_t) ch] = x;
            hpfLastOutput[(size_t) ch] = y;
            detector[ch] = filterOff ? std::abs (x) : std::abs (y);
        }

        if (numChannels == 1)
            detector[1] = detector[0];

        const float peak = detector[1] > detector[0] ? detector[1] : detector[0];
        const float kneeWidth = kneeWidthForRatio (smoothedRatio);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto idx = (size_t) ch;
            const float linked = detector[ch] + (peak - detector[ch]) * smoothedLink;
            const float overshoot = levelDb (linked) - smoothedThresholdDb;
            const float slope = 1.0f - 1.0f / smoothedRatio;
            const float g = staticGainReduction (overshoot, slope, kneeWidth);

            const float q = g > slowEnvelopeDb[idx] ? c.slowRise : c.slowFall;
            slowEnvelopeDb[idx] = (1.0f - q) * g + q * slowEnvelopeDb[idx];

            const float target = p.autoRelease ? juce::jmax (0.65f * slowEnvelopeDb[idx], g) : g;
            const float releaseCoeff = p.autoRelease ? c.autoRelease : c.release;
            const float e = target > envelopeDb[idx] ? c.attack : releaseCoeff;
            envelopeDb[idx] = (1.0f - e) * target + e * envelopeDb[idx];

            const float gain = envelopeDb[idx] < 100.0f ? std::pow (10.0f, -envelopeDb[idx] * 0.05f) : 0.0f;
            channel[ch][s] = channel[ch][s] * gain;
            blockMax = juce::jmax (envelopeDb[idx], blockMax);
        }
    }

    blockMaxGainReductionDb = blockMax;
}
