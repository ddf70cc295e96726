#include "SettingSteps.h"

#include <cmath>

namespace
{
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// A choice's value that the window shows as this number with a unit after it
// ("2" for "2x"); -1 if none.
int choiceShownAs (const ParameterSpec& spec, const juce::String& number)
{
    for (int i = 0; i < spec.choices.size; ++i)
        for (const auto& half : juce::StringArray::fromTokens (spec.choices.names[i], "/", {}))
        {
            const auto shown = half.trim();
            const auto digits = shown.initialSectionContainingOnly ("0123456789");

            if (digits.isNotEmpty() && shown.substring (digits.length()).containsOnly ("abcdefghijklmnopqrstuvwxyz")
                && (double) digits.getIntValue() == number.getDoubleValue())
                return i;
        }

    return -1;
}

// The numbers a choice's texts show, "1, 2, 4, 8".
juce::String choiceNumbers (const ParameterSpec& spec)
{
    juce::StringArray numbers;

    for (int i = 0; i < spec.choices.size; ++i)
        if (const auto digits = juce::String (spec.choices.names[i]).initialSectionContainingOnly ("0123456789"); digits.isNotEmpty())
            numbers.add (digits);

    return numbers.joinIntoString (", ");
}

// The words a choice or a switch takes, for a refusal.
juce::String wordsFor (const ParameterSpec& spec)
{
    switch (spec.kind)
    {
        case ParameterSpec::Kind::choice:
            return "; it takes " + juce::StringArray (spec.choices.names, spec.choices.size).joinIntoString (", ")
                   + " or the numbers " + choiceNumbers (spec);
        case ParameterSpec::Kind::toggle:
            return "; it takes on, off, 1 or 0";
        case ParameterSpec::Kind::continuous:
            break;
    }

    return {};
}

// A caption as a word for the command line: "SIDECHAIN HPF" is sidechain-hpf.
juce::String captionWord (const ParameterSpec& spec)
{
    return juce::String (spec.caption).trim().toLowerCase().replaceCharacter (' ', '-');
}

// A parameter by its ID or the window's caption, in any case.
const ParameterSpec* findSettable (const juce::String& name)
{
    for (const auto& spec : parameterTable)
        if (name.equalsIgnoreCase (spec.id) || name.equalsIgnoreCase (captionWord (spec)))
            return &spec;

    return nullptr;
}

juce::String knownNames()
{
    juce::StringArray names;

    for (const auto& spec : parameterTable)
        names.add (captionWord (spec) == spec.id ? juce::String (spec.id) : juce::String (spec.id) + " or " + captionWord (spec));

    return names.joinIntoString (", ");
}

juce::String setParameter (Corvalline& processor, const juce::String& assignment)
{
    const auto equals = assignment.indexOfChar ('=');

    if (equals <= 0)
        return "malformed --set '" + assignment + "': expected name=value";

    const auto name = assignment.substring (0, equals).trim();
    const auto text = assignment.substring (equals + 1).trim();
    const auto* spec = findSettable (name);
    auto* parameter = spec != nullptr ? processor.findParameter (spec->id) : nullptr;

    if (spec == nullptr || parameter == nullptr)
        return "unknown parameter '" + name + "' in --set '" + assignment + "' (known: " + knownNames() + ")";

    const juce::String id (spec->id);

    // The words and units the window shows ("8x", "off", "4:1", "50%").
    if (const auto word = valueOfWord (*spec, text))
    {
        processor.setParameterPlain (id, *word);
        return {};
    }

    // A bare number names the choice the window shows with it: 2 is 2x.
    if (spec->kind == ParameterSpec::Kind::choice && text.containsOnly ("0123456789.") && text.containsAnyOf ("0123456789"))
    {
        const auto choice = choiceShownAs (*spec, text);

        if (choice < 0)
            return "value " + text + " for '" + id + "' is not " + (text.containsChar ('.') ? "a whole number" : "one the window shows")
                   + wordsFor (*spec);

        processor.setParameterPlain (id, (float) choice);
        return {};
    }

    const auto check = checkPlainValue (*parameter, withoutUnit (*spec, text));
    const auto& range = parameter->getNormalisableRange();

    if (check.refusal == PlainValueCheck::Refusal::notANumber)
        return "malformed --set '" + assignment + "': '" + text + "' is not a number" + wordsFor (*spec);

    if (check.refusal == PlainValueCheck::Refusal::outsideRange)
        return "value " + text + " for '" + id + "' is outside its range " + juce::String (range.start)
               + " to " + juce::String (range.end);

    const auto value = check.value;

    // Choices and switches hold whole numbers; the parameter would quietly round a
    // fraction to some entry the user did not name.
    if (spec->kind != ParameterSpec::Kind::continuous && value != std::floor (value))
        return "value " + text + " for '" + id + "' is not a whole number" + wordsFor (*spec);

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

namespace
{
// 0.1, 20, -60: whole values without a decimal point.
juce::String plainNumber (float value)
{
    return value == std::floor (value) ? juce::String ((int) value) : juce::String (value);
}

// "-60 to 0 dB", "1 to 20:1", "0 to 400 Hz, or off", "on or off", "1x / Off, 2x, 4x, 8x".
juce::String valuesTaken (const ParameterSpec& spec)
{
    switch (spec.kind)
    {
        case ParameterSpec::Kind::choice:
            return juce::StringArray (spec.choices.names, spec.choices.size).joinIntoString (", ");
        case ParameterSpec::Kind::toggle:
            return "on or off";
        case ParameterSpec::Kind::continuous:
            break;
    }

    return plainNumber (spec.minimum) + " to " + plainNumber (spec.maximum) + spec.unitSuffix
           + (spec.offBelow ? ", or off" : "");
}
} // namespace

void printSettableParameters (std::ostream& out)
{
    out << "Parameters for --set, with the values they take and their defaults:\n";

    for (const auto& spec : parameterTable)
        out << "  " << juce::String (spec.id).paddedRight (' ', 11) << valuesTaken (spec) << "; default "
            << spec.text (spec.defaultValue) << "\n";
}

void printFactoryPresets (std::ostream& out)
{
    const auto& presets = getFactoryPresets();

    for (size_t i = 0; i < presets.size(); ++i)
        out << juce::String (i + 1).paddedLeft (' ', 2) << "  " << presets[i].name << "\n";
}
