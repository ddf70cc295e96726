#pragma once

#include "parameters/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// One parameter's knob: a rotary slider attached to the parameter, showing the
// window's texts for it, with the hover hint, the title screen readers announce
// and the description they read from its table row. Return opens its text box,
// which the Tab key passes by.
class Knob : public juce::Slider
{
public:
    void attach (const ParameterSpec& spec, juce::RangedAudioParameter& parameter);

    bool keyPressed (const juce::KeyPress& key) override;

private:
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
};
