#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A combo box that screen readers announce by its title, with the selected item as
// its value. The framework's own combo box gives them the selected item as the title,
// so a selector would not say what it chooses.
class TitledComboBox : public juce::ComboBox
{
public:
    // Space opens the menu as Return does. With this set the arrow keys open it too,
    // rather than choosing the next item at once.
    void setArrowKeysOpenMenu (bool shouldOpen) { arrowKeysOpenMenu = shouldOpen; }

    bool keyPressed (const juce::KeyPress& key) override;

private:
    bool arrowKeysOpenMenu = false;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
