#pragma once

#include "parameters/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

constexpr int parameterVersionHint = 1;

// The parameters of the table, in its order. The processor's layout is made
// of them, and so are the ranges that stored documents are checked against.
std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters();

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The plain value that a text gives a parameter, as stored documents and the
// render tool's settings write it: the whole text one finite number in the C
// locale's notation (leading white space allowed), whatever the process locale,
// and inside the parameter's range. Nothing otherwise, with the reason.
struct PlainValueCheck
{
    enum class Refusal
    {
        none,
        notANumber,
        outsideRange
    };

    float value = 0.0f;
    Refusal refusal = Refusal::none;

    bool accepted() const noexcept { return refusal == Refusal::none; }
};

PlainValueCheck checkPlainValue (const juce::RangedAudioParameter& parameter, const juce::String& text);
