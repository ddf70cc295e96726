#pragma once

#include <juce_graphics/juce_graphics.h>

// Texts and text rules of the editor, shared by painting, the knobs and the tests.
namespace EditorText
{
// "2.4 dB": the smoothed gain reduction, one decimal.
juce::String gainReductionText (float reductionDb);

// A linear peak level in dBFS with one decimal, or "-inf" below -100 dBFS.
juce::String peakLevelNumber (float level);
juce::String inputReadoutText (float inputLevel);
juce::String outputReadoutText (float outputLevel);

// The output readout turns to the accent colour only above full scale.
juce::Colour outputReadoutColour (float outputLevel);

juce::String latencyText (int latencySamples);
// Without a host nothing delays the other tracks to match.
juce::String standaloneLatencyText (int latencySamples);
juce::String inputChannelsCaption (int numInputChannels);

// The fixed texts painted in the window.
enum class Caption
{
    title,
    gainReduction,
    oversampling,
    columnHeading,
    columnSubheading,
    autoReleaseNote,
    matchLevelNote,
    version
};

juce::String caption (Caption which);
} // namespace EditorText
