/*
 * Replaces the combo box's accessibility handler so that screen readers announce the component's
 * title and hear the selected item as a read-only text value. They also hear expanded or collapsed
 * as the popup opens and closes, and both press and showMenu open it. Key handling turns Space,
 * and the arrows when the flag is set, into Return before the framework's handler sees them.
 */
#include "TitledComboBox.h"

namespace
{
class SelectedItemValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit SelectedItemValue (juce::ComboBox& boxToRead) : box (boxToRead) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return box.getText(); }
    void setValueAsString (const juce::String&) override {}

private:
    juce::ComboBox& box;
};

// The framework's combo box role, actions and states; the title and description are
// the component's own.
class TitledComboBoxHandler : public juce::AccessibilityHandler
{
public:
    explicit TitledComboBoxHandler (juce::ComboBox& boxToWrap)
        : AccessibilityHandler (boxToWrap, juce::AccessibilityRole::comboBox, actionsFor (boxToWrap),
                                { std::make_unique<SelectedItemValue> (boxToWrap) }),
          box (boxToWrap)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = AccessibilityHandler::getCurrentState().withExpandable();
        // Always reported as expandable, and as expanded only while the popup is open.
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    // The hover hint becomes the help text.
    juce::String getHelp() const override { return box.getTooltip(); }

private:
    static juce::AccessibilityActions actionsFor (juce::ComboBox& box)
    {
        return juce::AccessibilityActions()
            .addAction (juce::AccessibilityActionType::press, [&box] { box.showPopup(); })
            .addAction (juce::AccessibilityActionType::showMenu, [&box] { box.showPopup(); });
    }

    juce::ComboBox& box;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> TitledComboBox::createAccessibilityHandler()
{
    return std::make_unique<TitledComboBoxHandler> (*this);
}

bool TitledComboBox::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const bool arrow = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey
                       || code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;

    // Rewriting the key as Return makes the framework open the menu. With the flag off, an arrow
    // passes through unchanged and the framework moves the selection at once.
    if (key == juce::KeyPress::spaceKey || (arrow && arrowKeysOpenMenu))
        return ComboBox::keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    return ComboBox::keyPressed (key);
}
