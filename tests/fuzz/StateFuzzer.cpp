// Feeds arbitrary bytes to both readers of the state document: the host chunk
// (setStateInformation) and the preset-file loader. Besides the sanitizers it
// checks the all-or-nothing rule: a refused input leaves the state of a new
// instance untouched, and an accepted one saves a chunk that restores to the
// same state.
#include "processor/Corvalline.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    {
        Corvalline processor;
        processor.setStateInformation (data, (int) size);

        if (stateText (processor) != session->freshState)
            checkSavedChunkRestores (processor);
    }

    {
        const auto& file = session->presetFile.getFile();
        require (file.replaceWithData (data, size), "cannot write the preset file");

        Corvalline processor;

        if (processor.loadPresetFromFile (file))
            checkSavedChunkRestores (processor);
        else
            require (stateText (processor) == session->freshState, "a refused preset file changed the state");
    }

    return 0;
}
