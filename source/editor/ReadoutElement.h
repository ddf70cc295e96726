#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A painted part of the window that screen readers can read. It draws nothing and
// lets the mouse through to the window; its value is what the window shows there.
class ReadoutElement : public juce::Component
{
public:
    // Screen readers announce the title and read the description. Without a number
    // of its own the value reads as the number its text starts with.
    ReadoutElement (const juce::String& title, const juce::String& description,
                    std::function<juce::String()> shownText, std::function<double()> shownNumber = {});

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<juce::String()> text;
    std::function<double()> number;
};

// The gain-reduction meter as screen readers read it: the number the window shows,
// with the smoothed reading the segments follow as its value.
class GainReductionReadout : public ReadoutElement
{
public:
    GainReductionReadout (std::function<juce::String()> shownText, std::function<double()> reading);
};

// The status line as screen readers read it.
class StatusReadout : public ReadoutElement
{
public:
    explicit StatusReadout (std::function<juce::String()> shownText);
};
