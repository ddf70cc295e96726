#include "EditorTestSupport.h"

namespace
{
// Stands in for a native window: the framework creates accessibility handlers only
// for components inside a window.
class HeadlessPeer : public juce::ComponentPeer
{
public:
    explicit HeadlessPeer (juce::Component& window) : ComponentPeer (window, 0) {}

    using ComponentPeer::globalToLocal;
    using ComponentPeer::localToGlobal;

    void* getNativeHandle() const override { return const_cast<HeadlessPeer*> (this); }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

// A window around the editor, on the desktop through the headless peer.
class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Component& content)
    {
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        addToDesktop (0);
    }

    ~HeadlessWindow() override { removeAllChildren(); }

private:
    juce::ComponentPeer* createNewPeer (int, void*) override { return new HeadlessPeer (*this); }
};

struct Element
{
    juce::String title;
    juce::AccessibilityRole role;
    juce::String value;
};

// The controls in the order a screen reader reaches them.
const std::vector<Element> controlsInVisualOrder {
    { "Preset", juce::AccessibilityRole::comboBox, "Init / Gentle Glue" },
    { "Save preset as", juce::AccessibilityRole::button, {} },
    { "Import preset", juce::AccessibilityRole::button, {} },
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
};
} // namespace

TEST_CASE ("Screen readers find every control by what it controls, in the window's order", "[editor][accessibility]")
{
    EditorFixture f;
    HeadlessWindow window (f.editor);
    auto* editorHandler = f.editor.getAccessibilityHandler();
    REQUIRE (editorHandler != nullptr);

    const auto children = editorHandler->getChildren();
    REQUIRE (children.size() == controlsInVisualOrder.size());

    for (size_t i = 0; i < children.size(); ++i)
    {
        const auto& expected = controlsInVisualOrder[i];
        auto& handler = *children[i];
        INFO (i << ": " << handler.getTitle());

        CHECK (handler.getTitle() == expected.title);
        CHECK (handler.getRole() == expected.role);
        CHECK (handler.getDescription().length() > 20);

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
    auto& a = f.access;
    const auto knobAndTextBox = [&a] (size_t i) -> std::vector<juce::Component*>
    {
        // Tab reaches a knob's text box right after the knob, to type a value.
        auto& knob = a.knob (i);
        return { &knob, knob.getChildComponent (0) };
    };

    std::vector<juce::Component*> expected { &a.presetBox(), &a.saveButton(), &a.importButton(), &a.qualityBox(),
                                             &a.bypassButton() };

    for (size_t i = 0; i < 4; ++i)
        for (auto* c : knobAndTextBox (i))
            expected.push_back (c);

    expected.push_back (&a.autoReleaseButton());

    for (size_t i = 4; i < 8; ++i)
        for (auto* c : knobAndTextBox (i))
            expected.push_back (c);

    expected.push_back (&a.matchButton());

    auto traverser = f.editor.createKeyboardFocusTraverser();
    const auto reachable = traverser->getAllComponents (&f.editor);

    CHECK (reachable == expected);
    CHECK (f.editor.isKeyboardFocusContainer());

    SECTION ("each step goes to the next control")
    {
        for (size_t i = 0; i + 1 < reachable.size(); ++i)
            CHECK (traverser->getNextComponent (reachable[i]) == reachable[i + 1]);
    }
}
