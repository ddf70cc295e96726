// What screen readers announce for the window's controls (knobs and readouts describe
// themselves), the reading order, and the keyboard's path through the window.
#include "CorvallineEditor.h"

namespace
{
// The keyboard's path: the window's controls in their focus order, each once. A knob's
// text box is not a stop of its own (Return on the knob opens it).
class ControlsInOrder : public juce::ComponentTraverser
{
public:
    explicit ControlsInOrder (juce::Component& windowToTraverse) : window (windowToTraverse) {}

    juce::Component* getDefaultComponent (juce::Component*) override
    {
        const auto controls = getAllComponents (&window);
        return controls.empty() ? nullptr : controls.front();
    }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }

    std::vector<juce::Component*> getAllComponents (juce::Component*) override
    {
        std::vector<juce::Component*> controls;

        for (auto* child : window.getChildren())
            if (child->getExplicitFocusOrder() > 0 && child->getWantsKeyboardFocus() && child->isShowing()
                && child->isEnabled())
                controls.push_back (child);

        std::stable_sort (controls.begin(), controls.end(), [] (auto* a, auto* b) { return a->getExplicitFocusOrder() < b->getExplicitFocusOrder(); });
        return controls;
    }

private:
    // From the control that holds the focus (a knob's text editor counts as its knob).
    juce::Component* step (juce::Component* current, int direction)
    {
        const auto controls = getAllComponents (&window);

        for (auto* c = current; c != nullptr && c != &window; c = c->getParentComponent())
        {
            const auto found = std::find (controls.begin(), controls.end(), c);

            if (found != controls.end())
            {
                const auto index = (std::ptrdiff_t) (found - controls.begin()) + direction;
                return index >= 0 && index < (std::ptrdiff_t) controls.size() ? controls[(size_t) index] : nullptr;
            }
        }

        return getDefaultComponent (&window);
    }

    juce::Component& window;
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> CorvallineEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<ControlsInOrder> (*this);
}

void CorvallineEditor::setUpAccessibility()
{
    addAndMakeVisible (meterReadout);
    addAndMakeVisible (statusReadout);

    // A knob or readout names itself; the others are named here.
    struct Entry
    {
        juce::Component& element;
        const char* title = nullptr;
        bool isControl = true;
    };

    // Reading order: the header row, the meter and the controls beside it, each knob row
    // with the button to its right, then the status line.
    const Entry inVisualOrder[] {
        { presetRow.box, "Preset" },
        { presetRow.saveButton, "Save preset as" },
        { presetRow.importButton, "Import preset" },
        { meterReadout, nullptr, false },
        { oversamplingBox, parameterSpec (ParameterIds::oversampling).accessibleTitle },
        { bypassButton, parameterSpec (ParameterIds::bypass).accessibleTitle },
        { knobs[0] },
        { knobs[1] },
        { knobs[2] },
        { knobs[3] },
        { autoReleaseButton, parameterSpec (ParameterIds::autoRelease).accessibleTitle },
        { knobs[4] },
        { knobs[5] },
        { knobs[6] },
        { knobs[7] },
        { matchButton, "Match level" },
        { statusReadout, nullptr, false },
        { zoomButton, "Window zoom" },
    };

    int order = 0;

    for (const auto& [element, title, isControl] : inVisualOrder)
    {
        if (title != nullptr)
            element.setTitle (title);

        element.setExplicitFocusOrder (++order);
        element.setWantsKeyboardFocus (isControl);
        // Only the keyboard moves the focus, so that its outline means it was tabbed to
        // and a knob dragged with the mouse leaves the arrow keys to the host.
        element.setMouseClickGrabsKeyboardFocus (false);
    }

    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // Controls with a hover hint describe themselves with it.
    const auto describeByTooltip = [] (auto& control) { control.setDescription (control.getTooltip()); };

    describeByTooltip (oversamplingBox);
    describeByTooltip (presetRow.saveButton);
    describeByTooltip (presetRow.importButton);
    describeByTooltip (matchButton);
    describeByTooltip (zoomButton);

    presetRow.box.setDescription ("Choose a factory starting point or one of your saved presets.");
    bypassButton.setDescription ("Passes the input through without compression.");
    autoReleaseButton.setDescription ("Release follows the passage with a fast recovery and a slower settling tail. "
                                      "The Release knob is inactive while this is on.");

    // Each knob's title already names it.
    for (auto& caption : knobLabels)
        caption.setAccessible (false);
}
