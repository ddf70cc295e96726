#include "CompressorEngine.h"
#include "kernels/KernelDispatch.h"

#include <algorithm>
#include <cmath>

namespace
{
// Gain factor of the output control; -100 dB and below is silence.
inline float outputGainFactor (float outputDb) noexcept
{
    return outputDb > -100.0f ? std::pow (10.0f, outputDb * 0.05f) : 0.0f;
}

inline int pathIndexFor (int oversampling) noexcept
{
    return juce::jlimit (0, CompressorEngine::numPaths - 1, oversampling);
}

// The smoother's next `length` values; a constant fill once it has arrived.
template <typename Smoother>
void fillSmoothed (Smoother& smoother, float* values, int length) noexcept
{
    if (! smoother.isSmoothing())
    {
        std::fill (values, values + length, smoother.getTargetValue());
        return;
    }

    for (int j = 0; j < length; ++j)
        values[j] = smoother.getNextValue();
}
} // namespace

void CompressorEngine::prepare (double newSampleRate, int channels, const EngineParams& params)
{
    sampleRate = newSampleRate;
    numChannels = channels;
    kernel = chooseCompressAndMixKernel();
    totalLatency = 0;

    for (int k = 0; k < numPaths; ++k)
    {
        auto& path = paths[(size_t) k];
        path.prepare (sampleRate, numChannels, k);
        totalLatency = juce::jmax (totalLatency, path.getOversamplerLatency());
    }

    // A few samples of headroom beyond the slowest oversampler. The delay rings
    // take a whole chunk at once on top of the delay.
    totalLatency += 8;
    jassert (totalLatency + chunkSize <= StereoDelayRing::length);

    for (auto& path : paths)
        path.setAlignmentDelay (totalLatency - path.getOversamplerLatency());

    dryDelay.clear();
    prepared = true;

    currentPath = pathIndexFor (params.oversampling);
    incomingPath = -1;
    fadeDelayLeft = 0;
    fadeCounter = 0;
    fadeLength = juce::jmax (1, (int) (sampleRate * 0.025));

    mixSmoother.reset (sampleRate, 0.02);
    outputSmoother.reset (sampleRate, 0.02);
    wetSmoother.reset (sampleRate, 0.01);
    mixSmoother.setCurrentAndTargetValue (params.mix);
    outputSmoother.setCurrentAndTargetValue (outputGainFor (params.outputDb));
    wetSmoother.setCurrentAndTargetValue (params.bypass ? 0.0f : 1.0f);
}

void CompressorEngine::setSmootherTargets (const EngineParams& params) noexcept
{
    mixSmoother.setTargetValue (params.mix);
    outputSmoother.setTargetValue (outputGainFor (params.outputDb));
    wetSmoother.setTargetValue (params.bypass ? 0.0f : 1.0f);
}

// The power is worked out again only when the setting moves, not with every block.
float CompressorEngine::outputGainFor (float outputDb) noexcept
{
    if (outputDb != lastOutputDb)
    {
        lastOutputDb = outputDb;
        outputGain = outputGainFactor (outputDb);
    }

    return outputGain;
}

void CompressorEngine::process (juce::AudioBuffer<float>& buffer, const EngineParams& params) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (numSamples == 0)
        return;

    // Unprepared, or handed fewer channels than prepared for: pass the audio
    // through untouched and report an empty block rather than stale results.
    if (! prepared || buffer.getNumChannels() < numChannels)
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
    startModeSwitchIfNeeded (pathIndexFor (params.oversampling));
    const bool switching = incomingPath != -1;

    const float* in[2] = { buffer.getReadPointer (0, pos), numChannels > 1 ? buffer.getReadPointer (1, pos) : nullptr };
    float* wet[2] = { nullptr, nullptr };
    paths[(size_t) currentPath].process (in, length, wet, params);

    float* incoming[2] = { nullptr, nullptr };

    if (switching)
        paths[(size_t) incomingPath].process (in, length, incoming, params);

    blockGainReductionDb = juce::jmax (blockGainReductionDb, paths[(size_t) currentPath].getBlockMaxGainReductionDb());

    float* out[2] = { buffer.getWritePointer (0, pos), numChannels > 1 ? buffer.getWritePointer (1, pos) : nullptr };
    float* dry[2] = { nullptr, nullptr };
    dryDelay.processInPlace (out, dry, numChannels, length, totalLatency);

    const bool switchFinished = switching && crossfadeIncoming (wet, incoming, length);
    mixAndMeasure (out, dry, wet, length);

    if (switchFinished)
    {
        currentPath = incomingPath;
        incomingPath = -1;
    }
}

// Blends the incoming path's output into the current one's, in place: the old
// path alone for the latency, then a linear fade. True once the fade is complete.
bool CompressorEngine::crossfadeIncoming (float* const* wet, const float* const* incoming, int length) noexcept
{
    bool finished = false;

    for (int j = 0; j < length; ++j)
    {
        float a = 0.0f;

        if (fadeDelayLeft > 0)
        {
            --fadeDelayLeft;
        }
        else
        {
            ++fadeCounter;
            a = juce::jmin ((float) fadeCounter / (float) fadeLength, 1.0f);

            if (a >= 1.0f)
                finished = true;
        }

        for (int c = 0; c < numChannels; ++c)
            wet[c][j] = wet[c][j] + (incoming[c][j] - wet[c][j]) * a;
    }

    return finished;
}

// Replaces the input in out with the mix and measures the chunk. While every
// smoother has arrived, the kernel takes their values once instead of per sample.
void CompressorEngine::mixAndMeasure (float* const* out, const float* const* dry, const float* const* wet,
                                      int length) noexcept
{
    float n[chunkSize], g[chunkSize], w[chunkSize];
    const bool ramping = mixSmoother.isSmoothing() || outputSmoother.isSmoothing() || wetSmoother.isSmoothing();

    if (ramping)
    {
        fillSmoothed (mixSmoother, n, length);
        fillSmoothed (outputSmoother, g, length);
        fillSmoothed (wetSmoother, w, length);
    }
    else
    {
        n[0] = mixSmoother.getTargetValue();
        g[0] = outputSmoother.getTargetValue();
        w[0] = wetSmoother.getTargetValue();
    }

    MixLevels levels { blockInputPeak, blockOutputPeak, {}, {} };
    kernel.mix (out, dry, wet, numChannels, length, { n, g, w, ramping }, levels);
    blockInputPeak = levels.inputPeak;
    blockOutputPeak = levels.outputPeak;

    for (int c = 0; c < numChannels; ++c)
    {
        blockDryEnergy += levels.dryEnergy[c];
        blockOutputEnergy += levels.outputEnergy[c];
    }
}
