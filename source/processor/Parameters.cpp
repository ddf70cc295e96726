/*
 * Builds the plug-in's eleven parameters and checks stored texts against their ranges.
 * checkPlainValue parses a text with a C conversion that ignores the process locale, requires the
 * whole text to be one finite number, and then compares that number with the parameter's range
 * bounds. createParameters makes every float parameter through one helper that skews its range
 * around a centre, and createParameterLayout hands that same list to the value tree state.
 */
#include "Parameters.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

#if JUCE_WINDOWS
 #include <locale.h>
#endif

namespace
{
// The C library's single-precision conversion, always with the C locale's
// decimal point whatever the process locale is.
float cLocaleStrtof (const char* text, char** end)
{
   #if JUCE_WINDOWS
    // msvcrt.dll, the C library of MinGW builds, has no _strtof_l. Narrowing the
    // double differs from a direct conversion only for texts that lie almost
    // exactly halfway between two floats.
    static const _locale_t cLocale = _create_locale (LC_ALL, "C");
    return (float) _strtod_l (text, end, cLocale);
   #else
    // Made on first use and shared by every later call; strtof_l then reads '.' as the decimal
    // point even where the process locale uses a comma.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);
    return strtof_l (text, end, cLocale);
   #endif
}

// The whole text as one finite number (leading white space allowed); nothing otherwise.
std::optional<float> parsePlainNumber (const juce::String& text)
{
    // Works on a UTF-8 copy so that the end pointer can be compared with the copy's byte length.
    const auto utf8 = text.toStdString();
    const char* begin = utf8.c_str();
    char* end = nullptr;
    const float result = cLocaleStrtof (begin, &end);

    // Refused when nothing was read, when anything follows the number (a trailing space or a unit,
    // as in "3 dB"), or when the result is infinite or NaN, which covers "inf", "nan" and a number
    // too large for a float such as "1e40".
    if (end == begin || end != begin + utf8.size() || ! std::isfinite (result))
        return {};

    return result;
}
} // namespace

PlainValueCheck checkPlainValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto number = parsePlainNumber (text);

    // A refused text carries 0 as its value.
    if (! number)
        return { 0.0f, PlainValueCheck::Refusal::notANumber };

    const auto& range = parameter.getNormalisableRange();

    // Both bounds are inclusive, and the step is not enforced here: 0.05 passes for Threshold
    // although its step is 0.1.
    if (*number < range.start || *number > range.end)
        return { *number, PlainValueCheck::Refusal::outsideRange };

    return { *number, PlainValueCheck::Refusal::none };
}

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeFloatParameter (const char* id, const juce::String& name,
                                                                float minimum, float maximum, float interval,
                                                                float centre, float defaultValue,
                                                                const juce::String& label)
{
    // A skew of 1 without a symmetric skew is linear until a centre is set below.
    juce::NormalisableRange<float> range (minimum, maximum, interval, 1.0f, false);

    // Puts the centre value at the middle of the control's travel.
    if (minimum < centre && maximum > centre)
        range.setSkewForCentre (centre);

    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, parameterVersionHint }, name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label));
}
} // namespace

std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters()
{
    namespace id = ParameterIds;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    // Example: Threshold runs from -60 to 0 dB in steps of 0.1, with -30 at mid-travel and -18 as
    // its default.
    parameters.push_back (makeFloatParameter (id::threshold, "Threshold", -60.0f, 0.0f, 0.1f, -30.0f, -18.0f, "dB"));
    parameters.push_back (makeFloatParameter (id::ratio, "Ratio", 1.0f, 20.0f, 0.01f, 4.0f, 2.0f, ":1"));
    parameters.push_back (makeFloatParameter (id::attack, "Attack", 0.1f, 100.0f, 0.01f, 10.0f, 30.0f, "ms"));
    parameters.push_back (makeFloatParameter (id::release, "Release", 20.0f, 2000.0f, 1.0f, 300.0f, 300.0f, "ms"));
    parameters.push_back (makeFloatParameter (id::makeup, "Output", -18.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB"));
    parameters.push_back (makeFloatParameter (id::mix, "Mix", 0.0f, 100.0f, 0.1f, 50.0f, 100.0f, "%"));
    parameters.push_back (makeFloatParameter (id::hpf, "Sidechain HPF", 0.0f, 400.0f, 1.0f, 100.0f, 80.0f, "Hz"));
    parameters.push_back (makeFloatParameter (id::link, "Stereo Link", 0.0f, 100.0f, 1.0f, 50.0f, 100.0f, "%"));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { id::autoRelease, parameterVersionHint }, "Auto Release", false));
    // The default index 1 selects "2x".
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { id::quality, parameterVersionHint }, "Oversampling",
        juce::StringArray { "1x / Off", "2x", "4x", "8x" }, 1));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { id::bypass, parameterVersionHint }, "Bypass", false));

    return parameters;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    auto parameters = createParameters();
    return { parameters.begin(), parameters.end() };
}
