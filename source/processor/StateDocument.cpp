// The state document: host chunks, user preset files and factory presets.
#include "Corvalline.h"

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
    static const _locale_t cLocale = _create_locale (LC_ALL, "C");
    return _strtof_l (text, end, cLocale);
   #else
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);
    return strtof_l (text, end, cLocale);
   #endif
}

// True when the whole text is one finite number (leading white space allowed).
bool parseStoredNumber (const juce::String& text, float& result)
{
    const auto utf8 = text.toStdString();
    const char* begin = utf8.c_str();
    char* end = nullptr;
    result = cLocaleStrtof (begin, &end);
    return end != begin && end == begin + utf8.size() && std::isfinite (result);
}

const juce::Identifier parameterIdProperty ("id");
const juce::Identifier parameterValueProperty ("value");
} // namespace

bool Corvalline::isValidStateTree (const juce::ValueTree& tree) const
{
    if (! tree.isValid() || tree.getType().toString() != stateType)
        return false;

    if ((int) tree.getProperty (schemaProperty, 0) != schemaVersion)
        return false;

    for (const auto* id : ParameterIds::all)
    {
        const auto child = tree.getChildWithProperty (parameterIdProperty, juce::String (id));

        if (! child.isValid() || ! child.hasProperty (parameterValueProperty))
            return false;

        float value = 0.0f;

        if (! parseStoredNumber (child.getProperty (parameterValueProperty).toString(), value))
            return false;

        const auto& range = apvts.getParameter (id)->getNormalisableRange();

        if (value < range.start || value > range.end)
            return false;
    }

    return true;
}

void Corvalline::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();

    if (const auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void Corvalline::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (isValidStateTree (tree))
        apvts.replaceState (tree);
}

bool Corvalline::savePresetToFile (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    auto tree = apvts.copyState();
    tree.setProperty (presetNameProperty, name, nullptr);

    const auto xml = tree.createXml();

    if (xml == nullptr || ! xml->writeTo (file))
        return false;

    setPresetName (name);
    return true;
}

bool Corvalline::loadPresetFromFile (const juce::File& file)
{
    if (file.getSize() > maxPresetFileBytes)
        return false;

    const auto xml = juce::parseXML (file);

    if (xml == nullptr)
        return false;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (! isValidStateTree (tree))
        return false;

    apvts.replaceState (tree);
    matchState.exchange (levelMatchIdle);
    return true;
}

juce::String Corvalline::getCurrentPresetName() const
{
    return apvts.state.getProperty (presetNameProperty, "Custom").toString();
}

void Corvalline::setPresetName (const juce::String& name)
{
    apvts.state.setProperty (presetNameProperty, name, nullptr);
}

void Corvalline::applyFactoryPreset (int index)
{
    const auto& presets = getFactoryPresets();

    if (index < 0 || index >= (int) presets.size())
        return;

    const auto& preset = presets[(size_t) index];
    namespace id = ParameterIds;

    setParameterPlain (id::threshold, preset.thresholdDb);
    setParameterPlain (id::ratio, preset.ratio);
    setParameterPlain (id::attack, preset.attackMs);
    setParameterPlain (id::release, preset.releaseMs);
    setParameterPlain (id::makeup, preset.makeupDb);
    setParameterPlain (id::mix, preset.mixPercent);
    setParameterPlain (id::hpf, preset.hpfHz);
    setParameterPlain (id::link, preset.linkPercent);
    setParameterPlain (id::autoRelease, preset.autoRelease ? 1.0f : 0.0f);

    setPresetName (preset.name);
    matchState.exchange (levelMatchIdle);
}
