#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keyboard's path through the window: its controls in the reading order (each
// part's explicit focus order among its siblings, parts that hold controls entered
// in place), each control once. A knob's text box is not a stop of its own (Return
// on the knob opens it).
class KeyboardPath : public juce::ComponentTraverser
{
public:
    explicit KeyboardPath (juce::Component& windowToTraverse) : window (windowToTraverse) {}

    // Makes a control a stop on the path. Only the keyboard moves the focus, so that its
    // outline means it was tabbed to and a knob dragged with the mouse leaves the arrow
    // keys to the host.
    static void makeStop (juce::Component& control);

    juce::Component* getDefaultComponent (juce::Component*) override;
    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }
    std::vector<juce::Component*> getAllComponents (juce::Component*) override;

private:
    juce::Component* step (juce::Component* current, int direction);

    juce::Component& window;
};
