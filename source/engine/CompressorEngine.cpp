#include "CompressorEngine.h"

#include <cmath>

namespace
{
// Gain factor of the output control; -100 dB and below is silence.
inline float outputGainFactor (float makeupDb) noexcept
{
    return makeupDb > -100.0f ? std::pow (10.0f, makeupDb * 0.05f) : 0.0f;
}

inline int pathIndexFor (int quality) noexcept
{
    return juce::jlimit (0, CompressorEngine::numPaths - 1, quality);
}
} // namespace

void CompressorEngine::prepare (double newSampleRate, int channels, const EngineParams& params)
{
    sampleRate = newSampleRate;
    numChannels = channels;
    totalLatency = 0;

    for (int k = 0; k < numPaths; ++k)
    {
        auto& path = paths[(size_t) k];
        path.prepare (sampleRate, numChannels, k);
        totalLatency = juce::jmax (totalLatency, path.getOversamplerLatency());
    }

    // A few samples of headroom beyond the slowest oversampler.
    totalLatency += 8;
    jassert (totalLatency < StereoDelayRing::length);

    for (auto& path : paths)
        path.setAlignmentDelay (totalLatency - path.getOversamplerLatency());

    currentWork.setSize (numChannels, chunkSize, false, false, true);
    incomingWork.setSize (numChannels, chunkSize, false, false, true);
    dryDelay.clear();

    currentPath = pathIndexFor (params.quality);
    incomingPath = -1;
    fadeDelayLeft = 0;
    fadeCounter = 0;
    fadeLength = juce::jmax (1, (int) (sampleRate * 0.025));

    mixSmoother.reset (sampleRate, 0.02);
    outputGainSmoother.reset (sampleRate, 0.02);
    wetSmoother.reset (sampleRate, 0.01);
    mixSmoother.setCurrentAndTargetValue (params.mix);
    outputGainSmoother.setCurrentAndTargetValue (outputGainFactor (params.makeupDb));
    wetSmoother.setCurrentAndTargetValue (params.bypass ? 0.0f : 1.0f);
}

void CompressorEngine::setSmootherTargets (const EngineParams& params) noexcept
{
    mixSmoother.setTargetValue (params.mix);
    outputGainSmoother.setTargetValue (outputGainFactor (params.makeupDb));
    wetSmoother.setTargetValue (params.bypass ? 0.0f : 1.0f);
}

void CompressorEngine::process (juce::AudioBuffer<float>& buffer, const EngineParams& params) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (numSamples == 0)
        return;

    // Unprepared, or handed fewer channels than prepared for: pass the audio
    // through untouched and report an empty block rather than stale results.
    if (currentWork.getNumChannels() == 0 || buffer.getNumChannels() < numChannels)
    {
        resetBlockResults();
        return;
    }

    setSmootherTargets (params);
    resetBlockResults();

    for (int pos = 0; pos < numSamples; pos += chunkSize)
        processChunk (buffer, pos, juce::jmin (chunkSize, numSamples - pos), params);

    if (params.bypass)
        blockGainReductionDb = 0.0f;
}

void CompressorEngine::resetBlockResults() noexcept
{
    blockGainReductionDb = 0.0f;
    blockInputPeak = 0.0f;
    blockOutputPeak = 0.0f;
    blockDryEnergy = 0.0;
    blockOutputEnergy = 0.0;
}

void CompressorEngine::startModeSwitchIfNeeded (int requestedPath) noexcept
{
    if (incomingPath != -1 || requestedPath == currentPath)
        return;

    incomingPath = requestedPath;
    auto& incoming = paths[(size_t) incomingPath];
    incoming.reset();
    incoming.takeEnvelopesFrom (paths[(size_t) currentPath]);
    fadeDelayLeft = totalLatency;
    fadeCounter = 0;
}

void CompressorEngine::processChunk (juce::AudioBuffer<float>& buffer, int pos, int length,
                                     const EngineParams& params) noexcept
{
    startModeSwitchIfNeeded (pathIndexFor (params.quality));
    const bool switching = incomingPath != -1;

    currentWork.setSize (numChannels, length, false, false, true);
    incomingWork.setSize (numChannels, length, false, false, true);

    for (int c = 0; c < numChannels; ++c)
    {
        currentWork.copyFrom (c, 0, buffer, c, pos, length);

        if (switching)
            incomingWork.copyFrom (c, 0, buffer, c, pos, length);
    }

    paths[(size_t) currentPath].process (currentWork, params);

    if (switching)
        paths[(size_t) incomingPath].process (incomingWork, params);

    blockGainReductionDb = juce::jmax (blockGainReductionDb, paths[(size_t) currentPath].getBlockMaxGainReductionDb());

    float* out[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    const float* current[2] = { currentWork.getReadPointer (0),
                                numChannels > 1 ? currentWork.getReadPointer (1) : nullptr };
    const float* incoming[2] = { incomingWork.getReadPointer (0),
                                 numChannels > 1 ? incomingWork.getReadPointer (1) : nullptr };
    bool switchFinished = false;

    for (int j = 0; j < length; ++j)
    {
        const int i = pos + j;
        const float l = out[0][i];
        const float r = numChannels > 1 ? out[1][i] : l;
        blockInputPeak = juce::jmax (blockInputPeak, juce::jmax (std::abs (r), std::abs (l)));

        float dry[2];
        dryDelay.writeThenRead (l, r, totalLatency, dry[0], dry[1]);

        float a = 0.0f;

        if (switching)
        {
            if (fadeDelayLeft > 0)
            {
                --fadeDelayLeft;
            }
            else
            {
                ++fadeCounter;
                a = juce::jmin ((float) fadeCounter / (float) fadeLength, 1.0f);

                if (a >= 1.0f)
                    switchFinished = true;
            }
        }

        const float n = mixSmoother.getNextValue();
        const float g = outputGainSmoother.getNextValue();
        const float w = wetSmoother.getNextValue();

        for (int c = 0; c < numChannels; ++c)
        {
            const float x = dry[c];
            float v = current[c][j];

            if (switching)
                v = v + (incoming[c][j] - current[c][j]) * a;

            // Kept in exactly this order: out = (1 - w) dry + w (n g wet + (1 - n) dry).
            float t = v * g;
            t = t * n;
            t = t + (1.0f - n) * x;
            t = t - x;
            t = t * w;
            t = t + x;
            out[c][i] = t;

            blockDryEnergy += (double) x * (double) x;
            blockOutputEnergy += (double) t * (double) t;
            blockOutputPeak = juce::jmax (std::abs (t), blockOutputPeak);
        }
    }

    if (switchFinished)
    {
        currentPath = incomingPath;
        incomingPath = -1;
    }
}
