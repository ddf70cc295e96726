#include "KeyboardPath.h"

namespace
{
// The parent's parts that take a turn, in their order, and within each part that is no
// stop itself (and no focus container of its own) its stops in turn.
void appendStops (juce::Component& parent, std::vector<juce::Component*>& stops)
{
    std::vector<juce::Component*> parts;

    for (auto* child : parent.getChildren())
        if (child->getExplicitFocusOrder() > 0 && child->isShowing() && child->isEnabled())
            parts.push_back (child);

    std::stable_sort (parts.begin(), parts.end(), [] (auto* a, auto* b) { return a->getExplicitFocusOrder() < b->getExplicitFocusOrder(); });

    for (auto* part : parts)
    {
        if (part->getWantsKeyboardFocus())
            stops.push_back (part);
        else if (! part->isKeyboardFocusContainer())
            appendStops (*part, stops);
    }
}
} // namespace

void KeyboardPath::makeStop (juce::Component& control)
{
    control.setWantsKeyboardFocus (true);
    control.setMouseClickGrabsKeyboardFocus (false);
}

juce::Component* KeyboardPath::getDefaultComponent (juce::Component*)
{
    const auto stops = getAllComponents (&window);
    return stops.empty() ? nullptr : stops.front();
}

std::vector<juce::Component*> KeyboardPath::getAllComponents (juce::Component*)
{
    std::vector<juce::Component*> stops;
    appendStops (window, stops);
    return stops;
}

// From the control that holds the focus (a knob's text editor counts as its knob).
juce::Component* KeyboardPath::step (juce::Component* current, int direction)
{
    const auto stops = getAllComponents (&window);

    for (auto* c = current; c != nullptr && c != &window; c = c->getParentComponent())
    {
        const auto found = std::find (stops.begin(), stops.end(), c);

        if (found != stops.end())
        {
            const auto index = (std::ptrdiff_t) (found - stops.begin()) + direction;
            return index >= 0 && index < (std::ptrdiff_t) stops.size() ? stops[(size_t) index] : nullptr;
        }
    }

    return getDefaultComponent (&window);
}
