/*
 * Builds the editor's display strings and the output readout's colour from plain numbers, with no
 * state of its own. Level readouts go through peakLevelNumber, which turns a linear peak into
 * dBFS. The oversampling caption is read from the parameter table, so it matches the parameter's
 * own caption.
 */
#include "EditorText.h"

#include "Palette.h"
#include "parameters/ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace EditorText
{
namespace
{
// Linear 0.00001 is -100 dBFS (20·log10 of 1e-5). Below it the readout shows "-inf" rather than an
// ever larger negative number.
constexpr float silenceLevel = 0.00001f;
} // namespace

juce::String gainReductionText (float reductionDb)
{
    return juce::String (reductionDb, 1) + " dB";
}

juce::String peakLevelNumber (float level)
{
    if (level < silenceLevel)
        return "-inf";

    // One decimal: a peak of 0.5 reads "-6.0", since 20·log10 0.5 ≈ -6.02.
    return juce::String (juce::Decibels::gainToDecibels (level), 1);
}

juce::String inputReadoutText (float inputLevel)
{
    return "IN  " + peakLevelNumber (inputLevel) + " dBFS";
}

juce::String outputReadoutText (float outputLevel)
{
    return "OUT  " + peakLevelNumber (outputLevel) + " dBFS";
}

juce::Colour outputReadoutColour (float outputLevel)
{
    // The test is strictly above 1.0, so a peak of exactly 1.0 (0.0 dBFS) stays muted.
    return outputLevel > 1.0f ? Palette::accent : Palette::muted;
}

juce::String latencyText (int latencySamples)
{
    return juce::String (latencySamples) + " samples latency / compensated by host";
}

juce::String standaloneLatencyText (int latencySamples)
{
    return juce::String (latencySamples) + " samples latency / no host to compensate";
}

juce::String inputChannelsCaption (int numInputChannels)
{
    return numInputChannels == 1 ? "MONO INPUT" : "STEREO INPUT";
}

juce::String caption (Caption which)
{
    switch (which)
    {
        case Caption::title:
            return "CORVALLINE   /   BUS COMPRESSOR";
        case Caption::gainReduction:
            return "GAIN REDUCTION";
        case Caption::oversampling:
            return parameterSpec (ParameterIds::oversampling).caption;
        case Caption::columnHeading:
            return "Shape the movement.";
        case Caption::columnSubheading:
            return "Continuous timing. Familiar feel.";
        case Caption::autoReleaseNote:
            return "Auto release follows the passage with a fast recovery and a slower settling tail.";
        case Caption::matchLevelNote:
            return "Play 3 seconds at 100% Mix to match the processed level to the input.";
        case Caption::version:
            return "v0.2.0";
    }

    // Reached only for a value outside the enumerators, such as one made by a cast, and gives an
    // empty string.
    return {};
}
} // namespace EditorText
