// The state from three threads at once, as hosts drive it: a host thread saves
// and restores, the message thread applies presets and reads the preset name,
// and the audio thread processes. Built with ThreadSanitizer in CI, where any
// data race fails the run.
#include "StateFixtures.h"

#include <atomic>
#include <set>
#include <thread>

using namespace statefixtures;

TEST_CASE ("State saved and restored on a host thread while presets apply and audio runs", "[state][threads]")
{
    constexpr int rounds = 150;

    StateScratchFolder scratch;
    const auto presetFile = scratch.file ("Preset.corvalline");
    REQUIRE (incomingDocument()->writeTo (presetFile));
    const auto incomingChunk = chunkOf (*incomingDocument());

    Corvalline processor;
    processor.prepareToPlay (48000.0, 256);

    std::set<juce::String> expectedNames { "Incoming" };

    for (const auto& preset : getFactoryPresets())
        expectedNames.insert (preset.name);

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (running.load())
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, buffer.getNumSamples());

            processor.processBlock (buffer, midi);
        }
    });

    std::thread host ([&] {
        juce::MemoryBlock saved;

        for (int round = 0; round < rounds; ++round)
        {
            processor.getStateInformation (saved);
            restoreChunk (processor, round % 2 == 0 ? incomingChunk : saved);
        }
    });

    std::set<juce::String> unexpectedNames;
    bool allLoaded = true;

    for (int round = 0; round < rounds; ++round)
    {
        if (round % 3 == 0)
            allLoaded = processor.loadPresetFromFile (presetFile) && allLoaded;
        else
            processor.applyFactoryPreset (round % (int) getFactoryPresets().size());

        if (const auto name = processor.getCurrentPresetName(); expectedNames.count (name) == 0)
            unexpectedNames.insert (name);
    }

    host.join();
    running.store (false);
    audio.join();

    CHECK (allLoaded);
    CHECK (unexpectedNames.empty());
    CHECK (StateCodec::decodeTree (processor.copyStateTree()).accepted());
}
