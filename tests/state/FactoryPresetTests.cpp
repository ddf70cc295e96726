// The twelve factory presets and how applying one reaches the host.
#include "LevelMatchUnderWay.h"
#include "StateFixtures.h"

#include <climits>
#include <vector>

using namespace statefixtures;

namespace
{
struct ExpectedPreset
{
    const char* name;
    const char* hint;
    float threshold, ratio, attack, release, makeup, mix, hpf, link;
    bool autoRelease;
};

const ExpectedPreset expectedPresets[] {
    { "Init / Gentle Glue", "Start here. Adjust threshold for 1-2 dB of gain reduction.",
      -18, 2, 30, 300, 0, 100, 80, 100, false },
    { "Mix Bus / Open & Cohesive", "Aim for 1-2 dB reduction on the loudest sections.",
      -14, 1.5f, 30, 300, 0, 100, 100, 100, true },
    { "Mix Bus / Firm Glue", "A little more grip. Aim for 2-3 dB reduction.",
      -18, 2, 10, 300, 0, 100, 90, 100, true },
    { "Drums / Punch", "Let the attack through. Aim for 3-5 dB reduction.",
      -20, 4, 30, 100, 0, 100, 70, 100, false },
    { "Drums / Parallel Crush", "Aggressive wet compression blended with the dry drums.",
      -28, 10, 3, 60, 6, 35, 100, 100, false },
    { "Vocals / Steady Lead", "Moderate attack and quick recovery. Aim for 3-6 dB reduction.",
      -22, 3, 5, 120, 0, 100, 100, 100, false },
    { "Bass / Even Foundation", "Slower recovery keeps low notes smooth. HPF is off.",
      -22, 4, 15, 250, 0, 100, 0, 100, false },
    { "Acoustic / Natural", "Gentle control while keeping pick and finger detail.",
      -20, 2, 25, 220, 0, 100, 90, 100, false },
    { "Piano / Floating", "Light compression and program-dependent release.",
      -18, 1.7f, 40, 500, 0, 100, 80, 100, true },
    { "Guitar Bus / Tight", "Control a layered guitar bus. Aim for 2-4 dB reduction.",
      -20, 3, 10, 150, 0, 100, 120, 100, false },
    { "Room / Excitement", "Bring up room sustain; adjust threshold to taste.",
      -26, 8, 15, 80, 4, 65, 120, 75, false },
    { "Master / Light Touch", "Very gentle ratio. Aim for less than 1 dB reduction.",
      -12, 1.3f, 50, 600, 0, 100, 120, 100, true },
};

const char* const presetIds[] { "threshold", "ratio", "attack", "release", "makeup",
                                "mix", "hpf", "link", "auto" };

std::vector<float> valuesOf (const ExpectedPreset& p)
{
    return { p.threshold, p.ratio, p.attack, p.release, p.makeup, p.mix, p.hpf, p.link,
             p.autoRelease ? 1.0f : 0.0f };
}

// Records what the host would see: gestures and value changes, by parameter ID.
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (Corvalline& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.add ("set " + idOf (index));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + idOf (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + idOf (index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::String idOf (int index) const
    {
        const auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return parameter != nullptr ? parameter->paramID : juce::String ("?");
    }

    Corvalline& processor;
    juce::StringArray events;
};
} // namespace

TEST_CASE ("The factory preset table", "[presets]")
{
    const auto& presets = getFactoryPresets();
    REQUIRE (presets.size() == std::size (expectedPresets));
    CHECK (&presets == &getFactoryPresets());

    const auto index = GENERATE (range (0, 12));
    const auto& expected = expectedPresets[index];
    const auto& preset = presets[(size_t) index];
    INFO (expected.name);

    CHECK (preset.name == expected.name);
    CHECK (preset.hint == expected.hint);
    CHECK (std::vector<float> { preset.thresholdDb, preset.ratio, preset.attackMs, preset.releaseMs,
                                preset.outputDb, preset.mixPercent, preset.sidechainHpfHz, preset.stereoLinkPercent,
                                preset.autoRelease ? 1.0f : 0.0f }
           == valuesOf (expected));

    SECTION ("applying it sets the nine values exactly and leaves oversampling and bypass alone")
    {
        Corvalline processor;
        REQUIRE (startLevelMatch (processor));
        processor.setParameterPlain ("quality", 3.0f);
        processor.setParameterPlain ("bypass", 1.0f);

        processor.applyFactoryPreset (index);

        const auto values = valuesOf (expected);

        // The framework snaps to the step from the range's start in float
        // arithmetic, so an attack of 3 ms lands one float step away from 3.
        for (size_t i = 0; i < values.size(); ++i)
        {
            INFO (presetIds[i]);
            CHECK (plainValue (processor, presetIds[i]) == Approx (values[i]).epsilon (1.0e-6));
        }

        CHECK (plainValue (processor, "quality") == 3.0f);
        CHECK (plainValue (processor, "bypass") == 1.0f);
        CHECK (processor.getCurrentPresetName() == expected.name);
        CHECK_FALSE (levelMatchUnderWay (processor));
    }
}

TEST_CASE ("Applying a preset is nine host gestures in order", "[presets]")
{
    const auto index = GENERATE (0, 4, 11);
    Corvalline processor;
    HostRecorder recorder (processor);

    processor.applyFactoryPreset (index);

    juce::StringArray expected;

    for (const auto* id : presetIds)
        expected.addArray (juce::StringArray { juce::String ("begin ") + id, juce::String ("set ") + id,
                                               juce::String ("end ") + id });

    CHECK (recorder.events.joinIntoString (", ") == expected.joinIntoString (", "));
}

TEST_CASE ("A preset index outside the list changes nothing", "[presets]")
{
    const auto index = GENERATE (-1, 12, INT_MIN, INT_MAX);
    Corvalline processor;
    processor.applyFactoryPreset (3);
    REQUIRE (startLevelMatch (processor));
    const auto before = stateText (processor);
    HostRecorder recorder (processor);

    processor.applyFactoryPreset (index);

    CHECK (stateText (processor) == before);
    CHECK (recorder.events.isEmpty());
    CHECK (levelMatchUnderWay (processor));
}

TEST_CASE ("The first preset is the state of a new instance", "[presets]")
{
    Corvalline fresh;
    Corvalline processor;
    processor.applyFactoryPreset (10);
    processor.applyFactoryPreset (0);

    CHECK (plainValues (processor) == plainValues (fresh));
    CHECK (stateText (processor) == stateText (fresh));
}

TEST_CASE ("A state the host applies is told apart as the factory preset whose values it holds", "[presets]")
{
    const auto& presets = getFactoryPresets();

    const auto noticeAfterRestoring = [] (const juce::XmlElement& document) {
        Corvalline processor;
        processor.applyFactoryPreset (7);
        restoreChunk (processor, chunkOf (document));
        return processor.getHostStateNotice();
    };

    SECTION ("every factory preset, whatever its name, oversampling and bypass")
    {
        for (int k = 0; k < (int) presets.size(); ++k)
        {
            INFO (presets[(size_t) k].name);
            Corvalline source;
            source.applyFactoryPreset (k);
            source.setParameterPlain (ParameterIds::oversampling, 3.0f);
            source.setParameterPlain (ParameterIds::bypass, 1.0f);
            auto document = documentOf (source);
            document->setAttribute (StateCodec::presetNameProperty, "Renamed");

            const auto notice = noticeAfterRestoring (*document);
            CHECK (notice.applications == 1);
            CHECK (notice.factoryPreset == k);
        }
    }

    SECTION ("one value a step away from a preset is no preset")
    {
        Corvalline source;
        source.applyFactoryPreset (4);
        auto document = documentOf (source);
        auto& attack = paramElement (*document, ParameterIds::attack);
        attack.setAttribute ("value", attack.getDoubleAttribute ("value") + 0.01);

        const auto notice = noticeAfterRestoring (*document);
        CHECK (notice.applications == 1);
        CHECK (notice.factoryPreset == -1);
    }

    SECTION ("a refused state is not counted")
    {
        Corvalline processor;
        const char garbage[] = "not a state";
        processor.setStateInformation (garbage, (int) sizeof (garbage));
        CHECK (processor.getHostStateNotice().applications == 0);
    }
}
