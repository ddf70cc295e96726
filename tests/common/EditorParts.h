#pragma once

#include <catch2/catch.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

// Finds the editor's parts the way a screen reader or a UI script does: a control by
// its accessible title, a part without one by its component ID.
template <typename ComponentType = juce::Component>
ComponentType& childOf (juce::Component& parent, const juce::String& titleOrId)
{
    for (auto* child : parent.getChildren())
        if (child->getTitle() == titleOrId || child->getComponentID() == titleOrId)
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                return *typed;

    FAIL ("no child titled or identified as " << titleOrId);
    throw std::logic_error ("unreachable");
}

// What a screen reader reads as the value of the child with this title. The parent
// must be in a window: the framework gives a component a handler only there.
inline juce::AccessibilityValueInterface& screenReaderValue (juce::Component& parent, const juce::String& title)
{
    auto* handler = childOf (parent, title).getAccessibilityHandler();
    REQUIRE (handler != nullptr);
    auto* value = handler->getValueInterface();
    REQUIRE (value != nullptr);
    return *value;
}
