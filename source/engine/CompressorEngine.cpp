#include "CompressorEngine.h"

#include <emmintrin.h>

#include <algorithm>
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

// The larger of `peak` and the largest magnitude in x. NaN samples are passed
// over (the comparison in max keeps the running value).
float peakOf (const float* x, int length, float peak) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 m0 = _mm_set1_ps (peak), m1 = m0;
    int j = 0;

    for (; j + 8 <= length; j += 8)
    {
        m0 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + j), magnitude), m0);
        m1 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + j + 4), magnitude), m1);
    }

    for (; j < length; ++j)
        m0 = _mm_max_ps (_mm_and_ps (_mm_set1_ps (x[j]), magnitude), m0);

    m0 = _mm_max_ps (m0, m1);
    m0 = _mm_max_ps (m0, _mm_movehl_ps (m0, m0));
    return _mm_cvtss_f32 (_mm_max_ss (m0, _mm_shuffle_ps (m0, m0, 1)));
}

inline __m128d squaresOfLow (__m128 x) noexcept
{
    const __m128d wide = _mm_cvtps_pd (x);
    return _mm_mul_pd (wide, wide);
}

// The sum of x's squares in double precision, in eight interleaved partial
// sums rather than sample by sample: a few ulps of a double apart, far below
// what a level match can show.
double sumOfSquares (const float* x, int length) noexcept
{
    __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    int j = 0;

    for (; j + 8 <= length; j += 8)
    {
        const __m128 a = _mm_loadu_ps (x + j), b = _mm_loadu_ps (x + j + 4);
        s0 = _mm_add_pd (s0, squaresOfLow (a));
        s1 = _mm_add_pd (s1, squaresOfLow (_mm_movehl_ps (a, a)));
        s2 = _mm_add_pd (s2, squaresOfLow (b));
        s3 = _mm_add_pd (s3, squaresOfLow (_mm_movehl_ps (b, b)));
    }

    const __m128d s = _mm_add_pd (_mm_add_pd (s0, s1), _mm_add_pd (s2, s3));
    double sum = _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));

    for (; j < length; ++j)
        sum += (double) x[j] * (double) x[j];

    return sum;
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

    // A few samples of headroom beyond the slowest oversampler. The delay rings
    // take a whole chunk at once on top of the delay.
    totalLatency += 8;
    jassert (totalLatency + chunkSize <= StereoDelayRing::length);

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

    float* out[2] = { buffer.getWritePointer (0, pos), numChannels > 1 ? buffer.getWritePointer (1, pos) : nullptr };
    measureInputPeak (out, length);

    float dryStore[2][chunkSize];
    float* dry[2] = { dryStore[0], dryStore[1] };

    dryDelay.process (out, dry, numChannels, length, totalLatency);

    float* wet[2] = { currentWork.getWritePointer (0), numChannels > 1 ? currentWork.getWritePointer (1) : nullptr };
    const bool switchFinished = switching && crossfadeIncoming (wet, length);
    mix (out, dry, wet, length);
    accumulateOutputResults (out, dry, length);

    if (switchFinished)
    {
        currentPath = incomingPath;
        incomingPath = -1;
    }
}

void CompressorEngine::measureInputPeak (const float* const* in, int length) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        blockInputPeak = peakOf (in[c], length, blockInputPeak);
}

// Blends the incoming path's output into the current one's, in place: the old
// path alone for the latency, then a linear fade. True once the fade is complete.
bool CompressorEngine::crossfadeIncoming (float* const* wet, int length) noexcept
{
    const float* incoming[2] = { incomingWork.getReadPointer (0),
                                 numChannels > 1 ? incomingWork.getReadPointer (1) : nullptr };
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

void CompressorEngine::mix (float* const* out, const float* const* dry, const float* const* wet, int length) noexcept
{
    float n[chunkSize], g[chunkSize], w[chunkSize];
    fillSmoothed (mixSmoother, n, length);
    fillSmoothed (outputGainSmoother, g, length);
    fillSmoothed (wetSmoother, w, length);

    for (int c = 0; c < numChannels; ++c)
    {
        for (int j = 0; j < length; ++j)
        {
            const float x = dry[c][j];

            // Kept in exactly this order: out = (1 - w) dry + w (n g wet + (1 - n) dry).
            float t = wet[c][j] * g[j];
            t = t * n[j];
            t = t + (1.0f - n[j]) * x;
            t = t - x;
            t = t * w[j];
            t = t + x;
            out[c][j] = t;
        }
    }
}

void CompressorEngine::accumulateOutputResults (const float* const* out, const float* const* dry, int length) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        blockDryEnergy += sumOfSquares (dry[c], length);
        blockOutputEnergy += sumOfSquares (out[c], length);
        blockOutputPeak = peakOf (out[c], length, blockOutputPeak);
    }
}
