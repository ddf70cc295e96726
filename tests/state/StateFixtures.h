#pragma once

#include "processor/Corvalline.h"
#include "state/BoundedXmlReader.h"
#include "ScratchFolder.h"

#include <catch2/catch.hpp>

#include <map>
#include <memory>

// Shared helpers for the state-document and preset tests.
namespace statefixtures
{
// The whole state as saved text: equal texts mean nothing changed.
inline juce::String stateText (Corvalline& processor)
{
    return processor.copyStateTree().toXmlString();
}

inline float plainValue (Corvalline& processor, const char* id)
{
    return processor.getParameterPlain (id);
}

inline std::map<juce::String, float> plainValues (Corvalline& processor)
{
    std::map<juce::String, float> values;

    for (const auto* id : ParameterIds::all)
        values[id] = plainValue (processor, id);

    return values;
}

inline std::unique_ptr<juce::XmlElement> documentOf (Corvalline& processor)
{
    return processor.copyStateTree().createXml();
}

inline juce::XmlElement& paramElement (juce::XmlElement& document, const char* id)
{
    auto* element = document.getChildByAttribute ("id", id);
    REQUIRE (element != nullptr);
    return *element;
}

inline juce::MemoryBlock chunkOf (const juce::XmlElement& document)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (document, chunk);
    return chunk;
}

inline void restoreChunk (Corvalline& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

// A valid document in which every parameter and the name differ from a new
// instance, so that any part of it that leaks into the live state shows.
inline std::unique_ptr<juce::XmlElement> incomingDocument()
{
    Corvalline source;
    source.applyFactoryPreset (4);
    source.setParameterPlain (ParameterIds::autoRelease, 1.0f);
    source.setParameterPlain (ParameterIds::oversampling, 3.0f);
    source.setParameterPlain (ParameterIds::bypass, 1.0f);

    auto document = documentOf (source);
    document->setAttribute (StateCodec::presetNameProperty, "Incoming");
    return document;
}

// A scratch folder named for these tests.
struct StateScratchFolder : ScratchFolder
{
    StateScratchFolder() : ScratchFolder ("corvalline-state-test-") {}
};
} // namespace statefixtures
