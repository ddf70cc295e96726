// Feeds arbitrary bytes to both readers of the state document: the host chunk
// (setStateInformation) and the preset-file loader. Input that does not start
// like a chunk is also offered wrapped in a well-formed chunk header, so that
// every text reaches the XML reading of both. Besides the sanitizers it checks
// the all-or-nothing rule: a refused input leaves the state of a new instance
// untouched, and an accepted one saves a chunk that restores to the same state.
#include "processor/Corvalline.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
juce::String stateText (Corvalline& processor)
{
    return processor.apvts.copyState().toXmlString();
}

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}

void checkSavedChunkRestores (Corvalline& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    Corvalline restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    require (stateText (restored) == stateText (processor), "a saved chunk does not restore the same state");
}

struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile presetFile { ".corvalline" };
    juce::String freshState;
};

Session* session = nullptr;

void restoreChunk (const void* data, std::size_t size)
{
    Corvalline processor;
    processor.setStateInformation (data, (int) size);

    if (stateText (processor) != session->freshState)
        checkSavedChunkRestores (processor);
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
        checkSavedChunkRestores (processor);
    else
        require (stateText (processor) == session->freshState, "a refused preset file changed the state");

    return 0;
}
