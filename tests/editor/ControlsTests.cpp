/*
 * Checks the editor's fixed size, where each control sits, how each knob is set up and bound, how
 * typed values are parsed, how the selector and toggles are bound, the tooltips and texts, and the
 * embedded brand image. Table-driven cases use GENERATE, so each row reruns the test case with a
 * fresh fixture. Small helpers build synthetic mouse events and reach a knob's text box, so the
 * tests can drive controls without a real pointer.
 */
#include "EditorTestSupport.h"

#include <BinaryData.h>

namespace
{
// Builds a mouse event at the component's centre, with the component as both event and origin and
// one timestamp for event and press. It is handed straight to the knob's handlers, not routed
// through the desktop.
juce::MouseEvent mouseEventOn (juce::Component& c, juce::ModifierKeys mods, int numClicks)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &c, &c, now, centre, now, numClicks, false };
}

// Returns the knob's first Label child. FAIL ends the test by throwing, and the throw after it
// only gives the function a path that does not return a value.
juce::Label& textBoxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;

    FAIL ("the knob has no text box");
    throw std::logic_error ("unreachable");
}

// Types into the knob's text box as a user would and commits the edit.
void typeInto (juce::Slider& knob, const juce::String& text)
{
    // The synchronous notification lets the knob act on the new text before this returns, so
    // callers can check the parameter at once.
    textBoxOf (knob).setText (text, juce::sendNotificationSync);
}

// One knob's expectations: its accessible title, parameter ID, caption, text at default, the value
// double-click returns it to, and a different value the host moves it to.
struct KnobRow
{
    const char* title;
    const char* parameterId;
    const char* caption;
    const char* defaultText;
    double resetValue;
    float otherValue;
};

// The order matches the knobs' order in the window.
const KnobRow knobRows[] {
    { "Threshold", "threshold", "THRESHOLD", "-18.0 dB", -18.0, -40.0f },
    { "Ratio", "ratio", "RATIO", "2.00:1", 2.0, 8.0f },
    { "Attack", "attack", "ATTACK", "30.00 ms", 30.0, 3.0f },
    { "Release", "release", "RELEASE", "300 ms", 300.0, 1200.0f },
    { "Output gain", "makeup", "OUTPUT", "0.0 dB", 0.0, 6.0f },
    { "Mix", "mix", "MIX", "100.0 %", 100.0, 40.0f },
    { "Sidechain high-pass filter", "hpf", "SIDECHAIN HPF", "80 Hz", 80.0, 200.0f },
    { "Stereo link", "link", "STEREO LINK", "100 %", 100.0, 30.0f },
};
} // namespace

TEST_CASE ("The window is fixed at 1000 x 650 and opaque", "[editor][layout]")
{
    EditorFixture f;
    CHECK (f.editor.getWidth() == 1000);
    CHECK (f.editor.getHeight() == 650);
    CHECK (f.editor.isOpaque());
    CHECK_FALSE (f.editor.isResizable());
    // A resize corner may exist as a child, but it must not be visible.
    for (auto* child : f.editor.getChildren())
        CHECK_FALSE ((dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr && child->isVisible()));
    CHECK (dynamic_cast<CorvallineLook*> (&f.editor.getLookAndFeel()) != nullptr);
    // The editor's timer runs every 33 ms.
    CHECK (f.editor.getTimerInterval() == 33);
}

TEST_CASE ("resized() places every control at its bounds", "[editor][layout]")
{
    EditorFixture f;

    // Controls by title, knob captions by ID.
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> placed {
        { "Preset", { 446, 29, 300, 34 } },
        { "Save preset as", { 756, 29, 98, 34 } },
        { "Import preset", { 864, 29, 100, 34 } },
        { "Oversampling", { 850, 94, 114, 30 } },
        { "Bypass", { 850, 139, 114, 30 } },
        { "Auto release", { 684, 330, 280, 34 } },
        { "Match level", { 684, 478, 280, 36 } },
        { "thresholdCaption", { 36, 268, 140, 24 } },
        { "Threshold", { 41, 293, 130, 132 } },
        { "releaseCaption", { 516, 268, 140, 24 } },
        { "Release", { 521, 293, 130, 132 } },
        { "mixCaption", { 196, 435, 140, 24 } },
        { "Mix", { 201, 460, 130, 132 } },
        { "hpfCaption", { 356, 435, 140, 24 } },
        { "Sidechain high-pass filter", { 361, 460, 130, 132 } },
    };

    for (const auto& [titleOrId, bounds] : placed)
    {
        INFO (titleOrId);
        auto& component = childOf (f.editor, titleOrId);
        CHECK (boundsIn (f.editor, component) == bounds);
        CHECK (component.isVisible());
    }

    // The whole grid: four columns 160 pixels apart, two rows.
    for (size_t i = 0; i < CorvallineEditor::numKnobs; ++i)
    {
        const auto [parameterId, title] = knobNames[i];
        INFO (title);
        const int x = 36 + 160 * (int) (i % 4);
        const int y = i < 4 ? 268 : 435;
        CHECK (boundsIn (f.editor, f.captionOf (parameterId)) == juce::Rectangle<int> (x, y, 140, 24));
        CHECK (boundsIn (f.editor, f.knob (title)) == juce::Rectangle<int> (x + 5, y + 25, 130, 132));
    }
}

TEST_CASE ("Each knob is a rotary control bound to its parameter with its caption, text and reset value",
           "[editor][knobs]")
{
    EditorFixture f;
    // Each row becomes its own run of the test case, and every section reruns that row's setup.
    const auto& row = GENERATE (from_range (std::begin (knobRows), std::end (knobRows)));
    auto& knob = f.knob (row.title);
    auto& caption = f.captionOf (row.parameterId);
    auto* parameter = f.processor->findParameter (row.parameterId);
    INFO (row.caption);

    CHECK (knob.getName() == row.caption);
    CHECK (knob.getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag);
    CHECK (knob.getTextBoxPosition() == juce::Slider::TextBoxBelow);
    CHECK (knob.isTextBoxEditable());
    CHECK (knob.getTextBoxWidth() == 110);
    CHECK (knob.getTextBoxHeight() == 28);

    const auto rotary = knob.getRotaryParameters();
    CHECK (rotary.startAngleRadians == 3.8327432f);
    // The angles are compared exactly, not with Approx.
    CHECK (rotary.endAngleRadians == 8.7336273f);
    CHECK (rotary.stopAtEnd);

    CHECK (knob.isDoubleClickReturnEnabled());
    CHECK (knob.getDoubleClickReturnValue() == Approx (row.resetValue));
    CHECK (textBoxOf (knob).getText() == row.defaultText);

    SECTION ("the knob's travel is the parameter's normalised range, skew included")
    {
        // The knob's travel mirrors the parameter's normalisable range. Checking proportions 0.1,
        // 0.5 and 0.9 shows that the skew maps both the same way.
        CHECK (knob.getMinimum() == Approx (parameter->getNormalisableRange().start));
        CHECK (knob.getMaximum() == Approx (parameter->getNormalisableRange().end));
        for (const double proportion : { 0.1, 0.5, 0.9 })
            CHECK (knob.proportionOfLengthToValue (proportion)
                   == Approx (parameter->getNormalisableRange().convertFrom0to1 ((float) proportion)));
    }

    SECTION ("host changes move the knob, and double-click or Alt-click returns it to its reset value")
    {
        f.setParameterFromHost (row.parameterId, row.otherValue);
        CHECK (knob.getValue() == Approx (row.otherValue));

        // Calls the knob's handler directly with a two-click event, bypassing the window.
        knob.mouseDoubleClick (mouseEventOn (knob, juce::ModifierKeys::leftButtonModifier, 2));
        CHECK (f.parameterValue (row.parameterId) == Approx (row.resetValue));
        CHECK (textBoxOf (knob).getText() == row.defaultText);

        // The knob is moved away again, so the Alt-click reset has something to undo.
        f.setParameterFromHost (row.parameterId, row.otherValue);
        const juce::ModifierKeys altClick (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
        // Alt-click needs both press and release before it resets.
        knob.mouseDown (mouseEventOn (knob, altClick, 1));
        knob.mouseUp (mouseEventOn (knob, altClick, 1));
        CHECK (f.parameterValue (row.parameterId) == Approx (row.resetValue));
    }

    SECTION ("the caption above the knob")
    {
        CHECK (caption.getText() == row.caption);
        // The caption is in a 12-pixel bold font.
        CHECK (caption.getFont().getHeight() == 12.0f);
        CHECK (caption.getFont().isBold());
        CHECK (caption.getJustificationType() == juce::Justification::centred);
        CHECK (caption.findColour (juce::Label::textColourId) == Palette::muted);
        CHECK (caption.getTooltip().isEmpty());
    }
}

TEST_CASE ("Typed values are read back through the parameter after the suffix", "[editor][knobs]")
{
    struct Case
    {
        const char* title;
        const char* parameterId;
        const char* typed;
        float value;
        const char* shown;
    };

    const char* const hpf = "Sidechain high-pass filter";
    // Covers a missing suffix, rounding on entry (-31.25 is stored as -31.2), "off" in any case,
    // and the 10 Hz edge: 10 stays 10 Hz, while 9 is stored as 9 yet shown as Off. A bare suffix
    // ("Hz") gives 0 and Off.
    const auto c = GENERATE_COPY (Case { "Threshold", "threshold", "-24 dB", -24.0f, "-24.0 dB" },
                                  Case { "Threshold", "threshold", "-31.25", -31.2f, "-31.2 dB" },
                                  Case { "Ratio", "ratio", "4:1", 4.0f, "4.00:1" },
                                  Case { "Release", "release", "850 ms", 850.0f, "850 ms" },
                                  Case { "Mix", "mix", "55 %", 55.0f, "55.0 %" },
                                  Case { hpf, "hpf", "120 Hz", 120.0f, "120 Hz" },
                                  Case { hpf, "hpf", "off", 0.0f, "Off" },
                                  Case { hpf, "hpf", "OFF", 0.0f, "Off" },
                                  Case { hpf, "hpf", "10", 10.0f, "10 Hz" },
                                  Case { hpf, "hpf", "9", 9.0f, "Off" },
                                  Case { hpf, "hpf", "400 Hz", 400.0f, "400 Hz" },
                                  Case { hpf, "hpf", "Hz", 0.0f, "Off" });

    EditorFixture f;
    auto& knob = f.knob (c.title);
    INFO ("typed \"" << c.typed << "\"");

    typeInto (knob, c.typed);

    // An absolute margin of 1e-4 tolerates float storage of values like -31.2.
    CHECK (f.parameterValue (c.parameterId) == Approx (c.value).margin (1e-4));
    CHECK (textBoxOf (knob).getText() == c.shown);
}

TEST_CASE ("The oversampling selector and the two toggles follow their parameters both ways", "[editor][controls]")
{
    EditorFixture f;

    // Item IDs are the choice index plus one: selecting ID 4 sets quality 3, and a host's 0 shows
    // as ID 1.
    SECTION ("oversampling: items 1 to 4 stand for choices 0 to 3")
    {
        auto& box = f.selector ("Oversampling");
        REQUIRE (box.getNumItems() == 4);
        const char* items[] { "1x / Off", "2x", "4x", "8x" };
        for (int i = 0; i < 4; ++i)
        {
            CHECK (box.getItemId (i) == i + 1);
            CHECK (box.getItemText (i) == items[i]);
        }

        CHECK (box.getText() == "2x");

        // The synchronous notification updates the parameter before the check.
        box.setSelectedId (4, juce::sendNotificationSync);
        CHECK (f.parameterValue ("quality") == 3.0f);

        f.setParameterFromHost ("quality", 0.0f);
        CHECK (box.getSelectedId() == 1);
        CHECK (box.getText() == "1x / Off");
    }

    SECTION ("AUTO RELEASE and BYPASS toggle on click and are bound to \"auto\" and \"bypass\"")
    {
        const std::vector<std::pair<juce::TextButton*, const char*>> toggles { { &f.button ("Auto release"), "auto" },
                                                                               { &f.button ("Bypass"), "bypass" } };

        for (const auto& [button, id] : toggles)
        {
            INFO (id);
            CHECK (button->getClickingTogglesState());
            CHECK_FALSE (button->getToggleState());

            // Switching on with a synchronous notification writes 1 to the bound parameter.
            button->setToggleState (true, juce::sendNotificationSync);
            CHECK (f.parameterValue (id) == 1.0f);

            // A host change back to 0 must switch the button off again.
            f.setParameterFromHost (id, 0.0f);
            CHECK_FALSE (button->getToggleState());
        }
    }

    // These three act once per click and keep no on or off state.
    SECTION ("the other buttons do not toggle")
    {
        for (auto* button : { &f.button ("Save preset as"), &f.button ("Import preset"), &f.button ("Match level") })
            CHECK_FALSE (button->getClickingTogglesState());
    }
}

TEST_CASE ("Texts, tooltips and the hint window", "[editor][controls]")
{
    EditorFixture f;

    // An empty string means the control must have no hover hint.
    const std::vector<std::pair<const char*, const char*>> tooltips {
        { "Threshold", "Lower threshold for more compression. Start with 1-2 dB on a mix bus." },
        { "Ratio", "Continuous ratio from 1:1 to 20:1. Double-click for 2:1." },
        { "Attack", "Continuous attack: 0.1-100 ms. Slower settings preserve more transient attack." },
        { "Release",
          "Continuous release: 20-2000 ms. Auto uses a fast recovery with a slower program-dependent component." },
        { "Output gain",
          "Wet-path output gain. Match Level measures 3 seconds at 100% Mix, then sets this control." },
        { "Mix", "Delay-aligned parallel mix. 0% is dry; 100% is compressed." },
        { "Sidechain high-pass filter",
          "Filters the detector only. Below 10 Hz is Off. Higher settings reduce bass-driven pumping." },
        { "Stereo link",
          "100%: linked stereo. 0%: independent left/right compression. Inactive on mono tracks." },
        { "Oversampling",
          "FIR oversampling of the compression engine. Higher quality uses more CPU. Latency stays fixed across modes." },
        { "Save preset as", "Save the current settings as a named .corvalline preset." },
        { "Import preset", "Import a saved .corvalline preset from disk." },
        { "Match level",
          "Play a representative passage at 100% Mix. Measures 3 seconds and holds the output correction. "
          "This is RMS matching, not LUFS." },
        { "Auto release", "" },
        { "Bypass", "" },
        { "Preset", "" },
    };

    for (const auto& [title, tooltip] : tooltips)
    {
        INFO (title);
        CHECK (childOf<juce::SettableTooltipClient> (f.editor, title).getTooltip() == tooltip);
    }

    CHECK (f.button ("Save preset as").getButtonText() == "SAVE AS");
    CHECK (f.button ("Import preset").getButtonText() == "IMPORT");
    CHECK (f.button ("Auto release").getButtonText() == "AUTO RELEASE");
    CHECK (f.button ("Bypass").getButtonText() == "BYPASS");
    CHECK (f.button ("Match level").getButtonText() == "MATCH LEVEL");
    // The preset selector has no name and no placeholder text.
    CHECK (f.selector ("Preset").getName().isEmpty());
    CHECK (f.selector ("Preset").getTextWhenNothingSelected().isEmpty());
    CHECK (f.statusText() == "Start here. Adjust threshold for 1-2 dB of gain reduction.");

    // The hover hints show in a window of the editor's own.
    int hintWindows = 0;
    // Only direct children of the editor are counted, and exactly one must be a tooltip window.
    for (auto* child : f.editor.getChildren())
        hintWindows += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
    CHECK (hintWindows == 1);
}

TEST_CASE ("The brand mark is a full-size image with alpha", "[editor]")
{
    // Decodes the image embedded in the binary resources and checks its pixel size and that it
    // keeps an alpha channel.
    const auto image = juce::ImageFileFormat::loadFrom (BinaryData::brand_png, BinaryData::brand_pngSize);
    REQUIRE (image.isValid());
    CHECK (image.getWidth() == 2172);
    CHECK (image.getHeight() == 724);
    CHECK (image.hasAlphaChannel());
}
