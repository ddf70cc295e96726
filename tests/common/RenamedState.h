#pragma once

#include "processor/Corvalline.h"

#include <catch2/catch.hpp>

// Restores, as a host would, a state chunk that is the processor's own but for
// its preset name.
inline void restoreStateNamed (Corvalline& processor, const juce::String& presetName)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    REQUIRE (xml != nullptr);
    xml->setAttribute (StateCodec::presetNameProperty, presetName);

    juce::MemoryBlock renamed;
    juce::AudioProcessor::copyXmlToBinary (*xml, renamed);
    processor.setStateInformation (renamed.getData(), (int) renamed.getSize());
}
