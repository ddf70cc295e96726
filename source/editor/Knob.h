#pragma once

#include "parameters/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// One parameter's knob as the window shows it: its caption above a rotary dial
// attached to the parameter, showing the window's texts for it, with the hover hint,
// the title screen readers announce and the description they read from its table
// row. Return on the dial opens its text box, which the Tab key passes by. The
// caption is no element for screen readers: the dial's title names the knob.
class Knob : public juce::Component
{
public:
    Knob();

    void attach (const ParameterSpec& spec, juce::RangedAudioParameter& parameter);

    // An inactive knob's dial takes no input and shows it; its caption reads as ever.
    void setActive (bool shouldBeActive) { dial.setEnabled (shouldBeActive); }

    void resized() override;

private:
    class Dial : public juce::Slider
    {
    public:
        bool keyPressed (const juce::KeyPress& key) override;
    };

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Label caption;
    Dial dial;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
};
