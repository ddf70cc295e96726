// Feeds arbitrary bytes to both readers of the state document: the host chunk
// (setStateInformation) and the preset-file loader, which share the one parser
// and the codec. Input that does not start like a chunk is also offered
// wrapped in a well-formed chunk header, so that every text reaches the XML
// reading of both. Besides the sanitizers it checks the all-or-nothing rule: a
// refused input leaves the state of a new instance untouched, and an accepted
// one saves a chunk that restores to the same state and a preset file that
// loads with the same values.
#include "processor/Corvalline.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
juce::String stateText (Corvalline& processor)
{
    return processor.copyStateTree().toXmlString();
}

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}

struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile presetFile { ".corvalline" };
    juce::TemporaryFile savedPresetFile { ".corvalline" };
    juce::String freshState;
};

Session* session = nullptr;

std::vector<float> valuesOf (Corvalline& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

void checkSavesRestore (Corvalline& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    Corvalline restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    require (stateText (restored) == stateText (processor), "a saved chunk does not restore the same state");

    // A preset file may leave out unknown content that would take it past a
    // bound, never the values.
    const auto& file = session->savedPresetFile.getFile();
    require (processor.savePresetToFile (file), "a preset file cannot be saved");

    Corvalline loaded;
    require (loaded.loadPresetFromFile (file), "a saved preset file does not load");
    require (valuesOf (loaded) == valuesOf (processor), "a saved preset file loads other values");
    require (loaded.getCurrentPresetName() == processor.getCurrentPresetName(), "a saved preset file loads another name");
}

void restoreChunk (const void* data, std::size_t size)
{
    Corvalline processor;
    processor.setStateInformation (data, (int) size);

    if (stateText (processor) != session->freshState)
        checkSavesRestore (processor);
}

// The framework's chunk wrapper around the bytes as text.
juce::MemoryBlock wrappedAsChunk (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryBlock chunk;
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                  juce::ByteOrder::swapIfBigEndian ((juce::uint32) size) };
    chunk.append (header, sizeof (header));
    chunk.append (data, size);
    chunk.append ("", 1);
    return chunk;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    session = new Session();
    Corvalline fresh;
    session->freshState = stateText (fresh);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    restoreChunk (data, size);

    if (size < 4 || std::memcmp (data, "VC2!", 4) != 0)
    {
        const auto chunk = wrappedAsChunk (data, size);
        restoreChunk (chunk.getData(), chunk.getSize());
    }

    const auto& file = session->presetFile.getFile();
    require (file.replaceWithData (data, size), "cannot write the preset file");

    Corvalline processor;

    if (processor.loadPresetFromFile (file))
        checkSavesRestore (processor);
    else
        require (stateText (processor) == session->freshState, "a refused preset file changed the state");

    return 0;
}
