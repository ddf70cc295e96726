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
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);
    return strtof_l (text, end, cLocale);
#endif
}

// The whole text as one finite number (leading white space allowed); nothing otherwise.
std::optional<float> parsePlainNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const char* begin = utf8.c_str();
    char* end = nullptr;
    const float result = cLocaleStrtof (begin, &end);

    if (end == begin || end != begin + utf8.size() || ! std::isfinite (result))
        return {};

    return result;
}
} // namespace

PlainValueCheck checkPlainValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto number = parsePlainNumber (text);

    if (! number)
        return { 0.0f, PlainValueCheck::Refusal::notANumber };

    const auto& range = parameter.getNormalisableRange();

    if (*number < range.start || *number > range.end)
        return { *number, PlainValueCheck::Refusal::outsideRange };

    return { *number, PlainValueCheck::Refusal::none };
}

namespace
{
// The host's texts are the framework's own: for a number, its decimals follow
// from the step, and the unit label is reported beside it.
std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterSpec& spec)
{
    const juce::ParameterID id { spec.id, parameterVersionHint };

    switch (spec.kind)
    {
        case ParameterSpec::Kind::continuous:
            return std::make_unique<juce::AudioParameterFloat> (
                id, spec.name, spec.range(), spec.defaultValue,
                juce::AudioParameterFloatAttributes().withLabel (spec.unitLabel()));
        case ParameterSpec::Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue > 0.5f);
        case ParameterSpec::Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (
                id, spec.name, juce::StringArray (spec.choices.names, spec.choices.size), (int) spec.defaultValue);
    }

    return nullptr;
}
} // namespace

std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& spec : parameterTable)
        parameters.push_back (createParameter (spec));

    return parameters;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    auto parameters = createParameters();
    return { parameters.begin(), parameters.end() };
}
