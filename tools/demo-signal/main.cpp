// Writes a short stereo test passage (kick, bass line and hi-hat, 48 kHz,
// 24-bit WAV) for trying the compressor without any audio of one's own.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
// The sample rate is also the step of the time axis: sample i lies at i / 48000 seconds.
constexpr double sampleRate = 48000.0;
constexpr double beatsPerMinute = 110.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

float kick (double t)
{
    // The pitch falls from 135 Hz at the beat (t = 0) toward 45 Hz, shrinking its excess by a
    // factor of e every 1/30 s, while the level decays by e every 1/7 s.
    const double pitch = 45.0 + 90.0 * std::exp (-t * 30.0);
    return (float) (0.9 * std::sin (twoPi * pitch * t) * std::exp (-t * 7.0));
}

float bass (double t, double frequency)
{
    // tanh of a doubled sine flattens the wave toward a square; t is the time since the beat, so
    // the note restarts and decays on every beat.
    return (float) (0.35 * std::tanh (2.0 * std::sin (twoPi * frequency * t)) * std::exp (-t * 2.5));
}

float hat (double t, juce::Random& random)
{
    // Each call takes the next value from the shared generator, so the noise depends on calls
    // coming in sample order.
    return (float) (0.12 * (2.0 * random.nextDouble() - 1.0) * std::exp (-t * 60.0));
}

juce::AudioBuffer<float> makePassage (double seconds)
{
    const int numSamples = (int) (seconds * sampleRate);
    const double beat = 60.0 / beatsPerMinute;
    const double bassNotes[] = { 55.0, 55.0, 65.41, 49.0 };
    // A fixed seed makes every run write the same hi-hat noise.
    juce::Random random (42);
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const int beatIndex = (int) (t / beat);
        const double sinceBeat = t - beatIndex * beat;
        const double sinceEighth = std::fmod (t, beat * 0.5);
        // At 110 beats per minute a beat lasts about 0.545 s; the note changes every four beats
        // and the four notes repeat, so beat 9 takes index 2.
        const double note = bassNotes[(beatIndex / 4) % 4];

        const float k = kick (sinceBeat);
        const float b = bass (sinceBeat, note);
        const float h = hat (sinceEighth, random);
        // The hi-hat is louder on the left than on the right, so the two channels differ.
        buffer.setSample (0, i, 0.7f * (k + b + 1.2f * h));
        buffer.setSample (1, i, 0.7f * (k + b + 0.8f * h));
    }

    return buffer;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: corvalline-demo-signal OUT.wav\n";
        return 2;
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto passage = makePassage (12.0);

    // A JUCE file output stream appends to an existing file, so the old file goes first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);

    if (writer == nullptr)
    {
        std::cerr << "corvalline-demo-signal: cannot write " << file.getFullPathName() << "\n";
        return 1;
    }

    // On success the writer owns the stream and deletes it, so the pointer is released rather than
    // deleted twice.
    stream.release();
    writer->writeFromAudioSampleBuffer (passage, 0, passage.getNumSamples());
    std::cout << "Wrote " << passage.getNumSamples() / sampleRate << " s of demo audio to "
              << file.getFullPathName() << "\n";
    return 0;
}
