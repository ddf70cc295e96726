#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The plug-in's visual style: the palette's colours on the framework's default
// scheme, flat rounded button bodies, knobs drawn as an arc around a shaded disc,
// an ink outline or ring around the control with keyboard focus, and message boxes
// whose icon lies whole inside the box.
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

    // Screen readers read and set a knob's value through the knob itself, so its text
    // box stays out of their way.
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;

    // Message boxes opened for the editor keep the framework's V4 style, with their icon
    // whole inside the box.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    // A message box's icon, whole inside a box of the given local bounds.
    static void drawAlertIcon (juce::Graphics& g, juce::MessageBoxIconType iconType, juce::Rectangle<int> boxBounds);

private:
    class AlertLook : public juce::LookAndFeel_V4
    {
    public:
        void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                           juce::TextLayout& textLayout) override;
    };

    AlertLook alertLook;
    // Boxes still open when the look goes (the editor closed) fall back to the default look.
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> alertWindows;
};
