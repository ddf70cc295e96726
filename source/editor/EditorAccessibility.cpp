// What screen readers announce for each control and readout, and the keyboard's path
// through the window.
#include "CorvallineEditor.h"

void CorvallineEditor::setUpAccessibility()
{
    addAndMakeVisible (meterReadout);
    addAndMakeVisible (statusReadout);

    struct Entry
    {
        juce::Component& element;
        const char* title;
        bool isControl = true;
    };

    // Reading order: the header row, the meter and the controls beside it, each knob row
    // with the button to its right, then the status line.
    const Entry inVisualOrder[] {
        { presetBox, "Preset" },
        { saveButton, "Save preset as" },
        { importButton, "Import preset" },
        { meterReadout, "Gain reduction", false },
        { qualityBox, "Oversampling" },
        { bypassButton, "Bypass" },
        { knobs[0], "Threshold" },
        { knobs[1], "Ratio" },
        { knobs[2], "Attack" },
        { knobs[3], "Release" },
        { autoReleaseButton, "Auto release" },
        { knobs[4], "Output gain" },
        { knobs[5], "Mix" },
        { knobs[6], "Sidechain high-pass filter" },
        { knobs[7], "Stereo link" },
        { matchButton, "Match level" },
        { statusReadout, "Status", false },
    };

    int order = 0;

    for (const auto& [element, title, isControl] : inVisualOrder)
    {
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

    for (auto& knob : knobs)
        describeByTooltip (knob);

    describeByTooltip (qualityBox);
    describeByTooltip (saveButton);
    describeByTooltip (importButton);
    describeByTooltip (matchButton);

    presetBox.setDescription ("Choose a factory starting point or one of your saved presets.");
    bypassButton.setDescription ("Passes the input through without compression.");
    autoReleaseButton.setDescription ("Release follows the passage with a fast recovery and a slower settling tail. "
                                      "The Release knob is inactive while this is on.");
    meterReadout.setDescription ("How far the compressor is turning the signal down, smoothed as the meter shows it.");
    statusReadout.setDescription ("Hints for the chosen preset, and the results of saving, importing and "
                                  "level matching.");

    // Each knob's title already names it.
    for (auto& caption : knobLabels)
        caption.setAccessible (false);
}
