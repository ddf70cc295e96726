/*
 * Turns parameter values into the host's text and back, one spec at a time. Numbers go through the
 * spec's range and step as the host would take them. The filter reads Off below its threshold,
 * switches read On or Off and choices read their names, while findParameterSpec finds a spec by id
 * in parameterTable.
 */
#include "ParameterTable.h"

juce::NormalisableRange<float> ParameterSpec::range() const
{
    juce::NormalisableRange<float> result (minimum, maximum, interval, 1.0f, false);

    // Skew is set only when the centre lies strictly inside the range; a centre at either end
    // leaves the mapping linear.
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
    // The normalised value is clamped to 0..1 before it goes back to plain units, so the result
    // always lands on a legal step inside the range.
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (plainValue));
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}
} // namespace

juce::String numberText (const ParameterSpec& spec, double plainValue)
{
    return juce::String (asTheHostTakesIt (spec, (float) plainValue), spec.decimals) + spec.unitSuffix;
}

double numberValue (const ParameterSpec& spec, const juce::String& text)
{
    // The suffix is stripped only when it ends the text; getFloatValue then reads the leading
    // number, and a text with no number gives 0.
    const auto number = text.endsWith (spec.unitSuffix) ? text.dropLastCharacters ((int) std::strlen (spec.unitSuffix))
                                                        : text;
    return asTheHostTakesIt (spec, number.getFloatValue());
}

juce::String hpfText (const ParameterSpec& spec, double plainValue)
{
    if (plainValue < EngineParams::hpfOffBelowHz)
        return "Off";

    // Truncates to whole hertz: 80.7 shows as 80 followed by the unit suffix.
    return juce::String ((int) plainValue) + spec.unitSuffix;
}

double hpfValue (const ParameterSpec& spec, const juce::String& text)
{
    if (text.equalsIgnoreCase ("Off"))
        return spec.minimum;

    return text.getDoubleValue();
}

juce::String switchText (const ParameterSpec&, double plainValue)
{
    return plainValue > 0.5 ? "On" : "Off";
}

double switchValue (const ParameterSpec&, const juce::String& text)
{
    if (text.equalsIgnoreCase ("On"))
        return 1.0;

    if (text.equalsIgnoreCase ("Off"))
        return 0.0;

    // Any other text is read as a number, and anything above one half counts as on.
    return text.getDoubleValue() > 0.5 ? 1.0 : 0.0;
}

juce::String choiceText (const ParameterSpec& spec, double plainValue)
{
    const auto index = juce::jlimit (0, spec.choices.size - 1, (int) plainValue);
    return spec.choices.names[index];
}

double choiceValue (const ParameterSpec& spec, const juce::String& text)
{
    for (int i = 0; i < spec.choices.size; ++i)
        if (text.equalsIgnoreCase (spec.choices.names[i]))
            return i;

    // Names match regardless of case; otherwise the text is read as an index and clamped, so an
    // unknown word gives 0, the first choice.
    return juce::jlimit (0, spec.choices.size - 1, text.getIntValue());
}

const ParameterSpec* findParameterSpec (const juce::String& id)
{
    for (const auto& spec : parameterTable)
        if (id == spec.id)
            return &spec;

    return nullptr;
}
