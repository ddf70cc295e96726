/*
 * Builds reproducible test buffers: seeded noise, a sine that starts at zero phase, and a constant
 * fill, plus a decibel-to-gain conversion. Each builder returns a new buffer with the channel and
 * sample counts it was given.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Deterministic signals for the test programs.
namespace testsignals
{
// One Random seeded with `seed` fills channel 0 completely, then channel 1, so the channels differ
// from each other. The same seed always gives the same buffer. Values lie in [-amplitude,
// amplitude) because nextFloat is in [0, 1).
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, juce::int64 seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}

inline juce::AudioBuffer<float> sine (int channels, int samples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int i = 0; i < samples; ++i)
    {
        // The phase is zero at sample 0, and every channel gets the same value. At 500 Hz and an
        // 8000 Hz rate, one period is 16 samples.
        const auto value = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, value);
    }

    return buffer;
}

inline juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);

    return buffer;
}

// For example, -6 dB gives about 0.501 and +20 dB gives 10.
inline float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }
} // namespace testsignals
