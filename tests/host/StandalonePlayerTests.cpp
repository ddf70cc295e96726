// The stand-alone application plays the processor through JUCE's
// AudioProcessorPlayer, prepared for the sound card's block size. Some
// drivers hand longer blocks than they announced; the output must not change.
#include <catch2/catch.hpp>

#include "processor/Corvalline.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace
{
// Half a second at 48 kHz; 24000 is not a multiple of 512, so even the reference run ends on a
// short 448-sample block (24000 - 46 × 512).
constexpr double sampleRate = 48000.0;
constexpr int announcedBlock = 512;
constexpr int numSamples = 24000;

// A sound card that announces 512-sample blocks at 48 kHz, stereo in and out.
class AnnouncingDevice final : public juce::AudioIODevice
{
public:
    AnnouncingDevice() : juce::AudioIODevice ("test", "test") {}

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { announcedBlock }; }
    int getDefaultBufferSize() override { return announcedBlock; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return announcedBlock; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    // Bits 0 and 1 set (binary 11), so both the L and R channels count as active.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

// Noise and a low sine, compressed hard at the default settings.
juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // A fixed seed makes every call return the same samples, so each run and the check below see
    // identical input.
    juce::Random random (1217);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, 0.4f * (random.nextFloat() * 2.0f - 1.0f) + 0.4f * std::sin (0.02f * (float) i + (float) c));

    return buffer;
}

juce::AudioBuffer<float> playedInBlocksOf (int blockLength)
{
    // A new processor for each run, so no state carries over from an earlier block length.
    Corvalline processor;
    AnnouncingDevice device;
    juce::AudioProcessorPlayer player;
    player.setProcessor (&processor);
    // The player prepares the processor for the device's announced 512-sample blocks at 48 kHz,
    // whatever length the callbacks below use.
    player.audioDeviceAboutToStart (&device);

    const auto input = programme();
    juce::AudioBuffer<float> output (2, numSamples);

    for (int start = 0; start < numSamples; start += blockLength)
    {
        // The last block takes what remains: with 4096-sample blocks that is 24000 - 5 × 4096 =
        // 3520 samples.
        const int length = juce::jmin (blockLength, numSamples - start);
        // Pointers offset by start, so each callback reads and writes its own span of the whole
        // buffers.
        const float* ins[] { input.getReadPointer (0, start), input.getReadPointer (1, start) };
        float* outs[] { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        player.audioDeviceIOCallbackWithContext (ins, 2, outs, 2, length, {});
    }

    player.audioDeviceStopped();
    player.setProcessor (nullptr);
    return output;
}
} // namespace

TEST_CASE ("The stand-alone player's blocks longer than the sound card announced give the output of announced blocks", "[standalone]")
{
    const auto reference = playedInBlocksOf (announcedBlock);
    // The last output sample must differ from the input 73 samples earlier, so a reference equal
    // to the input at that offset fails.
    CHECK (reference.getSample (0, numSamples - 1) != programme().getSample (0, numSamples - 1 - 73));

    // Lengths of 1 and 37 are shorter than the announced 512; 4096 and 9000 are longer.
    for (const int blockLength : { 1, 37, 4096, 9000 })
    {
        INFO ("blocks of " << blockLength);
        const auto output = playedInBlocksOf (blockLength);
        int firstDifference = -1;

        // Exact float equality is required; the outer loop stops at the first sample index where
        // either channel differs.
        for (int i = 0; i < numSamples && firstDifference < 0; ++i)
            for (int c = 0; c < 2; ++c)
                if (output.getSample (c, i) != reference.getSample (c, i))
                    firstDifference = i;

        CHECK (firstDifference == -1);
    }
}
