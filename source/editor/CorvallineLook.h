#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in's visual style: the palette's colours on the framework's default
// scheme, flat rounded button bodies and knobs drawn as an arc around a shaded disc.
class CorvallineLook : public juce::LookAndFeel_V4
{
public:
    CorvallineLook();
    ~CorvallineLook() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;
};
