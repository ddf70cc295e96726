#include "SettingSteps.h"

#include <cmath>

namespace
{
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Choices and switches hold whole numbers; the parameter would quietly round a
// fraction to some entry the user did not name.
bool takesWholeNumbers (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr
           || dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}

juce::String setParameter (Corvalline& processor, const juce::String& assignment)
{
    const auto equals = assignment.indexOfChar ('=');

    if (equals <= 0)
        return "malformed --set '" + assignment + "': expected id=value";

    const auto id = assignment.substring (0, equals);
    const auto text = assignment.substring (equals + 1);
    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return "unknown parameter '" + id + "' (known: "
               + juce::StringArray (ParameterIds::all.data(), (int) ParameterIds::all.size()).joinIntoString (", ")
               + ")";

    const auto check = checkPlainValue (*parameter, text);
    const auto& range = parameter->getNormalisableRange();

    if (check.refusal == PlainValueCheck::Refusal::notANumber)
        return "malformed --set '" + assignment + "': '" + text + "' is not a number";

    if (check.refusal == PlainValueCheck::Refusal::outsideRange)
        return "value " + text + " for '" + id + "' is outside its range " + juce::String (range.start)
               + " to " + juce::String (range.end);

    const auto value = check.value;

    if (takesWholeNumbers (*parameter) && value != std::floor (value))
        return "value " + text + " for '" + id + "' is not a whole number; it takes " + juce::String (range.start)
               + " to " + juce::String (range.end);

    processor.setParameterPlain (id, value);
    return {};
}

// A menu number from 1 to 12 or a preset's name (case ignored); -1 if neither.
int findFactoryPreset (const juce::String& nameOrNumber)
{
    const auto& presets = getFactoryPresets();
    const auto text = nameOrNumber.trim();

    if (text.containsOnly ("0123456789") && text.isNotEmpty() && text.length() < 4)
    {
        const auto number = text.getIntValue();
        return number >= 1 && number <= (int) presets.size() ? number - 1 : -1;
    }

    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name.equalsIgnoreCase (text))
            return (int) i;

    return -1;
}

juce::String applyFactoryPreset (Corvalline& processor, const juce::String& nameOrNumber)
{
    const auto index = findFactoryPreset (nameOrNumber);

    if (index < 0)
        return "unknown preset '" + nameOrNumber + "' (--list-presets shows the twelve)";

    processor.applyFactoryPreset (index);
    return {};
}

juce::String loadPresetFile (Corvalline& processor, const juce::String& path)
{
    const auto decoded = StateCodec::decodePresetFile (fileFromArgument (path));

    if (! processor.installState (decoded))
        return "cannot load preset file '" + path + "': " + decoded.refusal;

    return {};
}
} // namespace

juce::String applySettingStep (Corvalline& processor, const SettingStep& step)
{
    switch (step.kind)
    {
        case SettingStep::Kind::setParameter: return setParameter (processor, step.argument);
        case SettingStep::Kind::factoryPreset: return applyFactoryPreset (processor, step.argument);
        case SettingStep::Kind::presetFile: return loadPresetFile (processor, step.argument);
    }

    return {};
}

void printFactoryPresets (std::ostream& out)
{
    const auto& presets = getFactoryPresets();

    for (size_t i = 0; i < presets.size(); ++i)
        out << juce::String (i + 1).paddedLeft (' ', 2) << "  " << presets[i].name << "\n";
}
