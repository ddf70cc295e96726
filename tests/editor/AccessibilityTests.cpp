/*
 * Checks the editor as assistive technology and the keyboard reach it. The editor's accessible
 * children must match a shared table in count, order, title, role and value. Tab and Shift-Tab
 * must follow that order over the controls only. A focused control must gain an ink outline. Keys
 * on the closed preset selector must only open its menu. The fixture presses keys through its
 * headless window and finds controls by their accessible titles.
 */
#include "EditorTestSupport.h"

namespace
{
// An expected accessible child. An empty `value` means the element must expose no value interface.
struct Element
{
    juce::String title;
    juce::AccessibilityRole role;
    juce::String value;
};

// The controls and readouts in the order a screen reader reaches them.
const std::vector<Element> elementsInVisualOrder {
    { "Preset", juce::AccessibilityRole::comboBox, "Init / Gentle Glue" },
    { "Save preset as", juce::AccessibilityRole::button, {} },
    { "Import preset", juce::AccessibilityRole::button, {} },
    { "Gain reduction", juce::AccessibilityRole::staticText, "0.0 dB" },
    { "Oversampling", juce::AccessibilityRole::comboBox, "2x" },
    { "Bypass", juce::AccessibilityRole::button, "Off" },
    { "Threshold", juce::AccessibilityRole::slider, "-18.0 dB" },
    { "Ratio", juce::AccessibilityRole::slider, "2.00:1" },
    { "Attack", juce::AccessibilityRole::slider, "30.00 ms" },
    { "Release", juce::AccessibilityRole::slider, "300 ms" },
    { "Auto release", juce::AccessibilityRole::button, "Off" },
    { "Output gain", juce::AccessibilityRole::slider, "0.0 dB" },
    { "Mix", juce::AccessibilityRole::slider, "100.0 %" },
    { "Sidechain high-pass filter", juce::AccessibilityRole::slider, "80 Hz" },
    { "Stereo link", juce::AccessibilityRole::slider, "100 %" },
    { "Match level", juce::AccessibilityRole::button, {} },
    { "Status", juce::AccessibilityRole::staticText, "Start here. Adjust threshold for 1-2 dB of gain reduction." },
    { "Window zoom", juce::AccessibilityRole::button, {} },
};
} // namespace

TEST_CASE ("Screen readers find every control by what it controls, and the readouts, in the window's order",
           "[editor][accessibility]")
{
    EditorFixture f;
    auto* editorHandler = f.editor.getAccessibilityHandler();
    REQUIRE (editorHandler != nullptr);

    const auto children = editorHandler->getChildren();
    // The counts must agree before the loop indexes the table by the children's positions. REQUIRE
    // stops the test here instead of letting it read past the table's end.
    REQUIRE (children.size() == elementsInVisualOrder.size());

    for (size_t i = 0; i < children.size(); ++i)
    {
        const auto& expected = elementsInVisualOrder[i];
        auto& handler = *children[i];
        // Labels each failure with its position and the title that was actually found.
        INFO (i << ": " << handler.getTitle());

        CHECK (handler.getTitle() == expected.title);
        CHECK (handler.getRole() == expected.role);
        // Every element needs a description longer than 20 characters, not just a title.
        CHECK (handler.getDescription().length() > 20);

        // A value interface is compared by its text. Its absence passes only where the table
        // expects no value, as for the plain buttons.
        if (auto* value = handler.getValueInterface())
            CHECK (value->getCurrentValueAsString() == expected.value);
        else
            CHECK (expected.value.isEmpty());

        // A control with a hover hint is described by it.
        if (auto* tooltipClient = dynamic_cast<juce::SettableTooltipClient*> (&handler.getComponent()))
            if (tooltipClient->getTooltip().isNotEmpty())
                CHECK (handler.getDescription() == tooltipClient->getTooltip());
    }
}

TEST_CASE ("Tab moves through the controls in the window's order", "[editor][accessibility]")
{
    EditorFixture f;

    // Every control a screen reader finds, and none of the readouts. A knob is one stop:
    // its text box is not another (Return on the knob opens it).
    std::vector<juce::Component*> expected;

    for (const auto& element : elementsInVisualOrder)
        if (element.role != juce::AccessibilityRole::staticText)
            expected.push_back (&childOf (f.editor, element.title));

    // 16 stops: Preset, Save, Import, Oversampling and Bypass; the eight knobs; Auto release and
    // Match level; and Window zoom.
    REQUIRE (expected.size() == 5 + 8 + 2 + 1);

    // The text box hands the focus to its text editor while it is being edited.
    const auto focusedControl = [&expected] {
        // Walks up from the focused component to the first listed ancestor, so a knob's text
        // editor counts as the knob. Gives nullptr when nothing listed holds focus.
        for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
            if (std::find (expected.begin(), expected.end(), c) != expected.end())
                return c;

        return static_cast<juce::Component*> (nullptr);
    };

    // Focus starts on the first control, and each of the size-1 Tab presses records one stop, so
    // `visited` lines up with `expected`.
    expected.front()->grabKeyboardFocus();
    std::vector<juce::Component*> visited { focusedControl() };

    for (size_t i = 1; i < expected.size(); ++i)
    {
        f.window.press (juce::KeyPress (juce::KeyPress::tabKey));
        visited.push_back (focusedControl());
    }

    CHECK (visited == expected);
    // The editor keeps Tab traversal among its own controls.
    CHECK (f.editor.isKeyboardFocusContainer());

    // Catch2 reruns the test case for each section, so every section starts after the full Tab
    // walk, with focus on Window zoom. One step back lands on Match level.
    SECTION ("Shift-Tab steps back")
    {
        f.window.press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
        CHECK (focusedControl() == expected[expected.size() - 2]);
    }

    SECTION ("Return on a knob opens its text box, and Tab from there goes on to the next control")
    {
        auto& attack = f.knob ("Attack");
        attack.grabKeyboardFocus();
        f.window.press (juce::KeyPress (juce::KeyPress::returnKey));
        // Relies on the text box being the knob's first child.
        auto* textBox = dynamic_cast<juce::Label*> (attack.getChildComponent (0));
        REQUIRE (textBox != nullptr);
        CHECK (textBox->isBeingEdited());

        f.window.press (juce::KeyPress (juce::KeyPress::tabKey));
        // Tab from an open text box skips back past Attack to the next knob.
        CHECK (focusedControl() == &f.knob ("Release"));
    }

    SECTION ("arrow keys move a focused knob by its step")
    {
        auto& ratio = f.knob ("Ratio");
        ratio.grabKeyboardFocus();
        f.window.press (juce::KeyPress (juce::KeyPress::upKey));
        // Ratio starts at 2 (shown as "2.00:1"), so one Up press adds exactly one interval.
        CHECK (f.parameterValue ("ratio") == Approx (2.0f + (float) ratio.getInterval()));
    }
}

TEST_CASE ("The focused control shows an ink outline", "[editor][accessibility]")
{
    EditorFixture f;

    // Pixels that turn to ink when the control takes the focus.
    const auto countNewInk = [] (const juce::Image& before, const juce::Image& after) {
        int count = 0;

        for (int y = 0; y < after.getHeight(); ++y)
            for (int x = 0; x < after.getWidth(); ++x)
                if (ColourNear (Palette::ink, 40).match (after.getPixelAt (x, y))
                    && ! ColourNear (Palette::ink, 40).match (before.getPixelAt (x, y)))
                    ++count;

        return count;
    };

    // One of each kind: the combo box, a plain button, a toggle, a knob and the auto-release
    // toggle.
    for (const auto* title : { "Preset", "Save preset as", "Bypass", "Threshold", "Auto release" })
    {
        INFO (title);
        auto* control = &childOf (f.editor, title);
        const auto snapshot = [control] { return control->createComponentSnapshot (control->getLocalBounds()); };
        const auto unfocused = snapshot();
        control->grabKeyboardFocus();
        // Without real focus the pixel count would mean nothing, so the test stops here.
        REQUIRE (control->hasKeyboardFocus (false));

        CHECK (countNewInk (unfocused, snapshot()) > 100);
    }
}

// Each key gets a fresh fixture, so a popup that one key left open cannot hide what the next key
// does.
TEST_CASE ("Keys on the closed preset selector open its menu and never load a preset", "[editor][accessibility][keys]")
{
    struct KeyCase
    {
        const char* name;
        int keyCode;
    };

    const KeyCase keys[] {
        { "Space", juce::KeyPress::spaceKey },
        { "Return", juce::KeyPress::returnKey },
        { "Up", juce::KeyPress::upKey },
        { "Down", juce::KeyPress::downKey },
        { "Left", juce::KeyPress::leftKey },
        { "Right", juce::KeyPress::rightKey },
    };

    for (const auto& key : keys)
    {
        INFO (key.name);
        EditorFixture f;
        auto& box = f.selector ("Preset");
        // Unsaved changes that a loaded preset would throw away.
        f.setParameterFromHost ("threshold", -31.0f);
        // The name is read after the host change, so a reload would show up as a changed name.
        const auto name = f.processor->getCurrentPresetName();
        box.grabKeyboardFocus();
        REQUIRE_FALSE (box.isPopupActive());

        f.window.press (juce::KeyPress (key.keyCode));

        CHECK (box.isPopupActive());
        // All three checks together show that nothing was loaded: the edited parameter, the
        // current name and the box text stay as they were.
        CHECK (f.parameterValue ("threshold") == -31.0f);
        CHECK (f.processor->getCurrentPresetName() == name);
        CHECK (box.getText() == name);
    }
}
