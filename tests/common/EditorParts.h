#pragma once

#include <catch2/catch.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

// Finds the editor's parts the way a screen reader or a UI script does: a control by
// its accessible title, a part without one by its component ID, at any depth.
template <typename ComponentType = juce::Component>
ComponentType* findPart (juce::Component& parent, const juce::String& titleOrId)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getTitle() == titleOrId || child->getComponentID() == titleOrId)
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                return typed;

        if (auto* inside = findPart<ComponentType> (*child, titleOrId))
            return inside;
    }

    return nullptr;
}

template <typename ComponentType = juce::Component>
ComponentType& childOf (juce::Component& parent, const juce::String& titleOrId)
{
    if (auto* part = findPart<ComponentType> (parent, titleOrId))
        return *part;

    FAIL ("no part titled or identified as " << titleOrId);
    throw std::logic_error ("unreachable");
}

// Where a part sits in the window, whatever part holds it.
inline juce::Rectangle<int> boundsIn (juce::Component& window, juce::Component& part)
{
    return window.getLocalArea (&part, part.getLocalBounds());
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
