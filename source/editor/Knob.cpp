#include "Knob.h"

void Knob::attach (const ParameterSpec& spec, juce::RangedAudioParameter& parameter)
{
    setName (spec.caption);
    setTooltip (spec.tooltip);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 28);
    setRotaryParameters (juce::MathConstants<float>::pi * 1.22f, juce::MathConstants<float>::pi * 2.78f, true);
    setDoubleClickReturnValue (true, spec.defaultValue, juce::ModifierKeys::altModifier);
    attachment = std::make_unique<juce::SliderParameterAttachment> (parameter, *this);

    // The attachment installed the host's plain-number texts; the window's, unit included, replace them.
    textFromValueFunction = [&spec] (double value) { return spec.text (value); };
    valueFromTextFunction = [&spec] (const juce::String& text) { return spec.value (text); };
    setNumDecimalPlacesToDisplay (spec.decimals);
    updateText();

    setTitle (spec.accessibleTitle);
    setDescription (spec.tooltip);
}

bool Knob::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::returnKey || ! isTextBoxEditable())
        return juce::Slider::keyPressed (key);

    showTextBox();
    return true;
}
