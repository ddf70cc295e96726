#include "EditorText.h"

#include "Palette.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace EditorText
{
namespace
{
constexpr float silenceLevel = 0.00001f;
constexpr double hpfOffBelowHz = 10.0;
} // namespace

juce::String gainReductionText (float reductionDb)
{
    return juce::String (reductionDb, 1) + " dB";
}

juce::String peakLevelNumber (float level)
{
    if (level < silenceLevel)
        return "-inf";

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
    return outputLevel > 1.0f ? Palette::accent : Palette::muted;
}

juce::String latencyText (int latencySamples)
{
    return juce::String (latencySamples) + " samples latency / compensated by host";
}

juce::String inputChannelsCaption (int numInputChannels)
{
    return numInputChannels == 1 ? "MONO INPUT" : "STEREO INPUT";
}

juce::String hpfValueText (double hz)
{
    if (hz < hpfOffBelowHz)
        return "Off";

    return juce::String ((int) hz) + " Hz";
}

double hpfTextValue (const juce::String& text)
{
    if (text.equalsIgnoreCase ("Off"))
        return 0.0;

    return text.getDoubleValue();
}
} // namespace EditorText
