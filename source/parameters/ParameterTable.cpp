/*
 * Turns plain parameter values into the window's texts and typed texts back into plain values,
 * using each ParameterSpec's range, step, unit, choices and off cutoff. Numbers pass through
 * asTheHostTakesIt, so shown and parsed values match the host's normalised round trip. value tries
 * the shown words first, then the number with its unit removed.
 */
#include "ParameterTable.h"

juce::NormalisableRange<float> ParameterSpec::range() const
{
    juce::NormalisableRange<float> result (minimum, maximum, interval, 1.0f, false);

    // A centre that is not strictly inside leaves the range linear: centre 0 on a 0 to 1 switch
    // gives no skew.
    if (minimum < centre && maximum > centre)
        result.setSkewForCentre (centre);

    return result;
}

namespace
{
// Through the normalised value and back, snapped to the step on both sides:
// the way the host's text and the host's reading of a text take a value.
float asTheHostTakesIt (const ParameterSpec& spec, float plainValue)
{
    const auto range = spec.range();
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (plainValue));
    // Both snaps clamp and step: threshold -75 becomes -60, and -24.04 becomes -24.0 at a 0.1
    // step.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

constexpr const char* offWord = "Off";
} // namespace

juce::String numberText (const ParameterSpec& spec, double plainValue)
{
    return juce::String (asTheHostTakesIt (spec, (float) plainValue), spec.decimals) + spec.unitSuffix;
}

juce::String wholeNumberOrOffText (const ParameterSpec& spec, double plainValue)
{
    if (spec.offBelow && plainValue < *spec.offBelow)
        return offWord;

    // The cast truncates, so 79.9 gives "79 Hz".
    return juce::String ((int) plainValue) + spec.unitSuffix;
}

juce::String switchText (const ParameterSpec&, double plainValue)
{
    return plainValue > 0.5 ? "On" : offWord;
}

juce::String choiceText (const ParameterSpec& spec, double plainValue)
{
    // The index is clamped into the names: 3.7 reads the fourth name, and anything past the end
    // reads the last.
    return spec.choices.names[juce::jlimit (0, spec.choices.size - 1, (int) plainValue)];
}

double ParameterSpec::value (const juce::String& text) const
{
    if (const auto word = valueOfWord (*this, text))
        return *word;

    return asTheHostTakesIt (*this, withoutUnit (*this, text).getFloatValue());
}

std::optional<float> valueOfWord (const ParameterSpec& spec, const juce::String& word)
{
    for (int i = 0; i < spec.choices.size; ++i)
    {
        const juce::String choice (spec.choices.names[i]);

        if (choice.equalsIgnoreCase (word))
            return (float) i;

        // Splitting at '/' lets "1x / Off" answer to "1x" or "Off" as well.
        for (const auto& half : juce::StringArray::fromTokens (choice, "/", {}))
            if (half.trim().equalsIgnoreCase (word))
                return (float) i;
    }

    if (spec.kind == ParameterSpec::Kind::toggle)
        for (const float value : { 0.0f, 1.0f })
            if (spec.text (value).equalsIgnoreCase (word))
                return value;

    // "Off" names the bottom of the range, which always reads Off.
    if (spec.offBelow && word.equalsIgnoreCase (offWord))
        return spec.minimum;

    return std::nullopt;
}

juce::String withoutUnit (const ParameterSpec& spec, const juce::String& text)
{
    const auto unit = spec.unitLabel();

    if (unit.isEmpty() || ! text.endsWithIgnoreCase (unit))
        return text;

    // "-24 dB" loses "dB" and then the space before it, leaving "-24".
    return text.dropLastCharacters (unit.length()).trimEnd();
}

const ParameterSpec* findParameterSpec (const juce::String& id)
{
    for (const auto& spec : parameterTable)
        if (id == spec.id)
            return &spec;

    return nullptr;
}
