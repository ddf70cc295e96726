#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Lets our glue in front of a format's wrapper reach the processor that the
// wrapper has createPluginFilter() make, without the wrapper's help. While a
// watch lives, the processors made on its thread are handed to it before the
// wrapper sees them; a listener it adds then is called after the wrapper's
// own, which JUCE calls last-added first.
class CreatedProcessorWatch
{
public:
    CreatedProcessorWatch() noexcept;
    virtual ~CreatedProcessorWatch();

    // Called by createPluginFilter() with each processor it makes; tells the
    // innermost watch on this thread, if there is one.
    static void announce (juce::AudioProcessor& processor);

    CreatedProcessorWatch (const CreatedProcessorWatch&) = delete;
    CreatedProcessorWatch& operator= (const CreatedProcessorWatch&) = delete;

protected:
    virtual void processorCreated (juce::AudioProcessor& processor) = 0;

private:
    CreatedProcessorWatch* const outer;
};
