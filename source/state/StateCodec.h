#pragma once

#include "parameters/Parameters.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <string>

// The state document as host chunks and preset files store it, and the one rule
// by which a stored document is taken: whole, or not at all. Bytes go in and a
// validated tree with its values, or the reason for refusing it, comes out; a
// state tree goes in and the stored form comes out. It knows no processor: the
// processor installs what it returns.
namespace StateCodec
{
inline constexpr const char* stateType = "CorvallineState";
inline constexpr const char* presetNameProperty = "presetName";
inline constexpr const char* schemaProperty = "schema";
inline constexpr int schemaVersion = 1;

using PlainValues = std::array<float, ParameterIds::all.size()>;

struct Decoded
{
    // The state to install, unknown attributes and children kept; invalid
    // when the document was refused.
    juce::ValueTree tree;

    // The eleven plain values, in the order of ParameterIds::all.
    PlainValues values {};

    // Why the document was refused; empty when it was accepted.
    juce::String refusal;

    bool accepted() const noexcept { return tree.isValid(); }
};

// A host chunk: the framework's wrapper around the document's text.
Decoded decodeChunk (const void* data, int sizeInBytes);

// A preset file of at most 1 MiB: UTF-8, with or without a byte-order mark, or UTF-16.
Decoded decodePresetFile (const juce::File& file);

// A tree already in memory; the tree passed in is left as it is.
Decoded decodeTree (const juce::ValueTree& tree);

// The host chunk of a state, as the framework's chunk helper writes it. Like a
// preset file, it always loads again: what would not is left out (see the
// source), the eleven values and the preset name never.
juce::MemoryBlock encodeChunk (const juce::ValueTree& state);

// Writes a state as a preset file; false when nothing was written.
bool writePresetFile (const juce::ValueTree& state, const juce::File& file);

// The same at a path of bytes, used as given; why nothing was written, or empty.
juce::String writePresetFile (const juce::ValueTree& state, const std::string& path);
} // namespace StateCodec
