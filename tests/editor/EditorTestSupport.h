#pragma once

#include "RecordingNotifier.h"
#include "editor/CorvallineEditor.h"
#include "editor/Palette.h"

#include <catch2/catch.hpp>

// Reaches the editor's private controls and state.
struct CorvallineEditorTestAccess
{
    CorvallineEditor& editor;

    juce::Slider& knob (size_t i) { return editor.knobs[i]; }
    juce::Label& caption (size_t i) { return editor.knobLabels[i]; }
    juce::ComboBox& presetBox() { return editor.presetBox; }
    juce::ComboBox& qualityBox() { return editor.qualityBox; }
    juce::TextButton& saveButton() { return editor.saveButton; }
    juce::TextButton& importButton() { return editor.importButton; }
    juce::TextButton& autoReleaseButton() { return editor.autoReleaseButton; }
    juce::TextButton& bypassButton() { return editor.bypassButton; }
    juce::TextButton& matchButton() { return editor.matchButton; }
    juce::TooltipWindow& tooltipWindow() { return editor.tooltipWindow; }
    const juce::Image& brandImage() { return editor.brandImage; }
    juce::String& statusText() { return editor.statusText; }
    juce::String& shownPresetName() { return editor.shownPresetName; }
    float& smoothedGainReduction() { return editor.smoothedGainReduction; }
    int timerIntervalMs() { return static_cast<juce::Timer&> (editor).getTimerInterval(); }

    const juce::Image& backdrop() { return editor.backdrop; }

    // The editor's own picture drawn in full, without its kept backdrop image.
    void paintAfresh (juce::Graphics& g)
    {
        editor.paintBackdrop (g);
        editor.paintLiveParts (g);
    }
};

// A processor and its editor, with preset folders of the test's own.
struct EditorFixture
{
    explicit EditorFixture (const juce::AudioChannelSet& channels = juce::AudioChannelSet::stereo())
        : processor (withLayout (channels))
    {
    }

    ~EditorFixture() { presetRoot.deleteRecursively(); }

    float parameterValue (const char* id) const { return processor->apvts.getRawParameterValue (id)->load(); }

    void setParameterFromHost (const char* id, float plainValue)
    {
        auto* parameter = processor->apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    juce::Image snapshot() { return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); }

    juce::File presetRoot = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("corvalline-editor-test", {});
    std::unique_ptr<Corvalline> processor;
    // No test here opens a window, with or without a display.
    CorvallineEditor editor { *processor,
                              { presetRoot.getChildFile ("save"), presetRoot.getChildFile ("scan") },
                              std::make_unique<RecordingNotifier>() };
    CorvallineEditorTestAccess access { editor };

private:
    static std::unique_ptr<Corvalline> withLayout (const juce::AudioChannelSet& channels)
    {
        auto p = std::make_unique<Corvalline>();
        REQUIRE (p->setBusesLayout ({ { channels }, { channels } }));
        return p;
    }
};

// Matches a colour channel by channel; anti-aliasing and colour rounding may
// move a channel by a step or two.
class ColourNear : public Catch::MatcherBase<juce::Colour>
{
public:
    explicit ColourNear (juce::Colour expectedColour, int channelTolerance = 2)
        : expected (expectedColour), tolerance (channelTolerance)
    {
    }

    bool match (const juce::Colour& actual) const override
    {
        return near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
            && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue());
    }

    std::string describe() const override
    {
        return "is within " + std::to_string (tolerance) + " of 0x" + expected.toString().toStdString();
    }

private:
    bool near (juce::uint8 a, juce::uint8 b) const { return std::abs ((int) a - (int) b) <= tolerance; }

    juce::Colour expected;
    int tolerance;
};

namespace Catch
{
template <>
struct StringMaker<juce::Colour>
{
    static std::string convert (juce::Colour c) { return "0x" + c.toString().toStdString(); }
};

template <>
struct StringMaker<juce::String>
{
    static std::string convert (const juce::String& s) { return "\"" + s.toStdString() + "\""; }
};
} // namespace Catch
