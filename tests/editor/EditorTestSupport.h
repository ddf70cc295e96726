#pragma once

#include "EditorParts.h"
#include "HeadlessWindow.h"
#include "RecordingNotifier.h"
#include "TestSignals.h"
#include "editor/CorvallineEditor.h"
#include "editor/Palette.h"

#include <catch2/catch.hpp>

// The knobs in the window's order: the parameter each controls and its accessible title.
struct KnobName
{
    const char* parameterId;
    const char* title;
};

inline const KnobName knobNames[CorvallineEditor::numKnobs] {
    { "threshold", "Threshold" },
    { "ratio", "Ratio" },
    { "attack", "Attack" },
    { "release", "Release" },
    { "makeup", "Output gain" },
    { "mix", "Mix" },
    { "hpf", "Sidechain high-pass filter" },
    { "link", "Stereo link" },
};

// Playback as a host runs it: 8 kHz in blocks of 400, where a three-second
// measurement takes 60 blocks, of a 500 Hz sine.
namespace playback
{
constexpr double rate = 8000.0;
constexpr int blockSize = 400;
constexpr int blocksPerMeasurement = 60;

inline void prepare (Corvalline& processor)
{
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

inline void play (Corvalline& processor, int blocks, float amplitude = 0.5f)
{
    const auto sine = testsignals::sine (2, blockSize, 500.0, rate, amplitude);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        auto block = sine;
        processor.processBlock (block, midi);
    }
}

// At 1x with ratio 1 and 100 % mix the output is the input times the output
// gain, so a match measured at `outputDb` corrects by -outputDb.
inline void useIdentitySettings (Corvalline& processor, float outputDb = 0.0f)
{
    processor.setParameterPlain ("quality", 0.0f);
    processor.setParameterPlain ("ratio", 1.0f);
    processor.setParameterPlain ("mix", 100.0f);
    processor.setParameterPlain ("makeup", outputDb);
}
} // namespace playback

// A processor whose meters read what the test sets, as though audio had moved
// them; preparing returns them to 0, as it does the real ones.
class MeterStagingProcessor : public Corvalline
{
public:
    MeterReadings getMeterReadings() const override { return meters; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override
    {
        Corvalline::prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
        meters = {};
    }

    MeterReadings meters;
};

// A processor and its editor in a window, with preset folders of the test's own. The
// tests reach the editor as a user, a screen reader or the window system would.
struct EditorFixture
{
    explicit EditorFixture (const juce::AudioChannelSet& channels = juce::AudioChannelSet::stereo())
        : processor (withLayout (channels))
    {
    }

    ~EditorFixture() { presetRoot.deleteRecursively(); }

    float parameterValue (const char* id) const { return processor->getParameterPlain (id); }

    void setParameterFromHost (const char* id, float plainValue)
    {
        auto* parameter = processor->findParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    juce::Image snapshot() { return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); }

    juce::Slider& knob (const juce::String& title) { return childOf<juce::Slider> (editor, title); }
    juce::Label& captionOf (const juce::String& parameterId)
    {
        return childOf<juce::Label> (editor, parameterId + "Caption");
    }
    juce::TextButton& button (const juce::String& title) { return childOf<juce::TextButton> (editor, title); }
    juce::ComboBox& selector (const juce::String& title) { return childOf<juce::ComboBox> (editor, title); }

    juce::String statusText() { return screenReaderValue (editor, "Status").getCurrentValueAsString(); }
    double meterReading() { return screenReaderValue (editor, "Gain reduction").getCurrentValue(); }
    juce::String meterText() { return screenReaderValue (editor, "Gain reduction").getCurrentValueAsString(); }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor.timerCallback();
    }

    // Enough ticks for the reading to come within a millionth of its way to the published value.
    void settleMeterAt (float reductionDb)
    {
        processor->meters.gainReductionDb = reductionDb;
        tick (70);
    }

    // A name of its own: test programs run side by side, and each removes its folder.
    juce::File presetRoot = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("corvalline-editor-test-" + juce::Uuid().toString());
    std::unique_ptr<MeterStagingProcessor> processor;
    // A 4K screen, and a zoom remembered in the test's own folder.
    juce::Rectangle<int> screenWorkArea { 3840, 2100 };
    CorvallineEditor::WindowPlace windowPlace { presetRoot.getChildFile ("Window.settings"),
                                                [this] { return screenWorkArea; } };
    // The recorder stands in for alert boxes and file dialogs, with or without a display.
    CorvallineEditor editor { *processor,
                              { presetRoot.getChildFile ("save"), presetRoot.getChildFile ("scan") },
                              std::make_unique<RecordingNotifier>(),
                              windowPlace };
    HeadlessWindow window { editor };

private:
    static std::unique_ptr<MeterStagingProcessor> withLayout (const juce::AudioChannelSet& channels)
    {
        auto p = std::make_unique<MeterStagingProcessor>();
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
