#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CorvallineLook : public juce::LookAndFeel_V4
{
public:
    CorvallineLook();
};
