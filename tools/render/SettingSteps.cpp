#include "SettingSteps.h"

#include <cmath>
#include <optional>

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

// The words that the window and the host show for a value, case ignored: a
// choice by its text or either half of "1x / Off", a switch "on" or "off",
// and the sidechain filter "off", which the window shows below 10 Hz.
std::optional<float> valueOfWord (const juce::RangedAudioParameter& parameter, const juce::String& word)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        for (int i = 0; i < choice->choices.size(); ++i)
        {
            auto names = juce::StringArray::fromTokens (choice->choices[i], "/", {});
            names.trim();
            names.add (choice->choices[i]);

            if (names.contains (word, true))
                return (float) i;
        }

    const auto isSwitch = dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;

    if (isSwitch && word.equalsIgnoreCase ("on"))
        return 1.0f;

    if ((isSwitch || parameter.getParameterID() == ParameterIds::hpf) && word.equalsIgnoreCase ("off"))
        return 0.0f;

    return std::nullopt;
}

// The words a choice or a switch takes, for a refusal.
juce::String wordsFor (const juce::RangedAudioParameter& parameter)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return "; it takes " + choice->choices.joinIntoString (", ") + " or their numbers 0 to "
               + juce::String (choice->choices.size() - 1);

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "; it takes on, off, 1 or 0";

    return {};
}

// A number as the window shows it, its unit after it or not: "-24 dB", "4:1", "50%".
juce::String withoutUnit (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto unit = parameter.getLabel();
    return unit.isNotEmpty() && text.endsWithIgnoreCase (unit) ? text.dropLastCharacters (unit.length()).trimEnd()
                                                                : text;
}

juce::String setParameter (Corvalline& processor, const juce::String& assignment)
{
    const auto equals = assignment.indexOfChar ('=');

    if (equals <= 0)
        return "malformed --set '" + assignment + "': expected id=value";

    const auto id = assignment.substring (0, equals);
    const auto text = assignment.substring (equals + 1).trim();
    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return "unknown parameter '" + id + "' (known: "
               + juce::StringArray (ParameterIds::all.data(), (int) ParameterIds::all.size()).joinIntoString (", ")
               + ")";

    if (const auto word = valueOfWord (*parameter, text))
    {
        processor.setParameterPlain (id, *word);
        return {};
    }

    const auto check = checkPlainValue (*parameter, withoutUnit (*parameter, text));
    const auto& range = parameter->getNormalisableRange();

    if (check.refusal == PlainValueCheck::Refusal::notANumber)
        return "malformed --set '" + assignment + "': '" + text + "' is not a number" + wordsFor (*parameter);

    if (check.refusal == PlainValueCheck::Refusal::outsideRange)
        return "value " + text + " for '" + id + "' is outside its range " + juce::String (range.start)
               + " to " + juce::String (range.end);

    const auto value = check.value;

    if (takesWholeNumbers (*parameter) && value != std::floor (value))
        return "value " + text + " for '" + id + "' is not a whole number" + wordsFor (*parameter);

    processor.setParameterPlain (id, value);
    return {};
}

// The form in which preset names are compared: case ignored, and " - " read
// as the " / " that separates a preset's group from its name.
juce::String comparablePresetName (const juce::String& name)
{
    return name.trim().replace (" - ", " / ").toLowerCase();
}

// A menu number from 1 to 12 or a preset's name; -1 if neither.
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
        if (comparablePresetName (presets[i].name) == comparablePresetName (text))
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
