#include "Knob.h"

#include "KeyboardPath.h"
#include "Palette.h"

Knob::Knob()
{
    addAndMakeVisible (dial);
    addAndMakeVisible (caption);

    // The dial is the knob's one stop on the keyboard's path; the gaps are the window's.
    dial.setExplicitFocusOrder (1);
    KeyboardPath::makeStop (dial);
    setInterceptsMouseClicks (false, true);

    caption.setFont (juce::Font (12.0f, juce::Font::bold));
    caption.setColour (juce::Label::textColourId, Palette::muted);
    caption.setJustificationType (juce::Justification::centred);
    caption.setAccessible (false);
}

void Knob::attach (const ParameterSpec& spec, juce::RangedAudioParameter& parameter)
{
    // Captions have no title; the ID names the knob's parameter.
    caption.setComponentID (juce::String (spec.id) + "Caption");
    caption.setText (spec.caption, juce::dontSendNotification);

    dial.setName (spec.caption);
    dial.setTooltip (spec.tooltip);
    dial.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    dial.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 28);
    dial.setRotaryParameters (juce::MathConstants<float>::pi * 1.22f, juce::MathConstants<float>::pi * 2.78f, true);
    dial.setDoubleClickReturnValue (true, spec.defaultValue, juce::ModifierKeys::altModifier);
    attachment = std::make_unique<juce::SliderParameterAttachment> (parameter, dial);

    // The attachment installed the host's plain-number texts; the window's, unit included, replace them.
    dial.textFromValueFunction = [&spec] (double value) { return spec.text (value); };
    dial.valueFromTextFunction = [&spec] (const juce::String& text) { return spec.value (text); };
    dial.setNumDecimalPlacesToDisplay (spec.decimals);
    dial.updateText();

    dial.setTitle (spec.accessibleTitle);
    dial.setDescription (spec.tooltip);
}

// The caption's line, and the dial below it, 5 pixels in from either side.
void Knob::resized()
{
    auto area = getLocalBounds();
    caption.setBounds (area.removeFromTop (24));
    area.removeFromTop (1);
    dial.setBounds (area.reduced (5, 0));
}

std::unique_ptr<juce::AccessibilityHandler> Knob::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

bool Knob::Dial::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::returnKey || ! isTextBoxEditable())
        return juce::Slider::keyPressed (key);

    showTextBox();
    return true;
}
