#include "EditorTestSupport.h"
#include "RenamedState.h"

namespace
{
const juce::String refusedMessage { "For level matching, set Mix to 100% and turn Bypass off." };
const juce::String measuringMessage { "Play audio: measuring input and output for 3 seconds..." };
const juce::String matchedMessage { "Level matched. Output gain is now held; compare using Bypass." };
const juce::String failedMessage { "Match needs audible playback, 100% Mix, and Bypass off. Try again." };
} // namespace

TEST_CASE ("The gain-reduction reading moves a quarter of the way per tick", "[editor][timer]")
{
    EditorFixture f;
    f.processor->grMeterDb = 10.0f;

    f.tick();
    CHECK (f.meterReading() == Approx (2.4f).epsilon (1e-6));
    CHECK (f.meterText() == "2.4 dB");
    f.tick();
    CHECK (f.meterReading() == Approx (4.224f).epsilon (1e-6));
    f.tick();
    CHECK (f.meterReading() == Approx (5.61024f).epsilon (1e-6));
    CHECK (f.meterText() == "5.6 dB");

    f.processor->grMeterDb = 0.0f;
    f.tick();
    CHECK (f.meterReading() == Approx (5.61024f * 0.76f).epsilon (1e-6));
}

TEST_CASE ("RELEASE follows AUTO RELEASE and STEREO LINK the input's channel count within one tick",
           "[editor][timer]")
{
    SECTION ("auto release disables RELEASE, host automation still moves it")
    {
        EditorFixture f;
        auto& release = f.knob ("Release");
        f.editor.timerCallback();
        CHECK (release.isEnabled());

        f.setParameterFromHost ("auto", 1.0f);
        f.editor.timerCallback();
        CHECK_FALSE (release.isEnabled());

        f.setParameterFromHost ("release", 900.0f);
        CHECK (release.getValue() == Approx (900.0));

        f.setParameterFromHost ("auto", 0.0f);
        f.editor.timerCallback();
        CHECK (release.isEnabled());
    }

    SECTION ("the link knob is active only with more than one input channel")
    {
        EditorFixture mono (juce::AudioChannelSet::mono());
        EditorFixture stereo;
        mono.editor.timerCallback();
        stereo.editor.timerCallback();
        CHECK_FALSE (mono.knob ("Stereo link").isEnabled());
        CHECK (stereo.knob ("Stereo link").isEnabled());
    }
}

TEST_CASE ("MATCH LEVEL asks for a measurement only at full mix with bypass off", "[editor][match]")
{
    struct Case
    {
        float mixPercent;
        bool bypass;
        bool requests;
    };

    const auto c = GENERATE (Case { 100.0f, false, true }, Case { 99.9f, false, true }, Case { 99.8f, false, false },
                             Case { 50.0f, false, false }, Case { 100.0f, true, false }, Case { 0.0f, true, false });

    EditorFixture f;
    f.processor->setParameterPlain ("mix", c.mixPercent);
    f.processor->setParameterPlain ("bypass", c.bypass ? 1.0f : 0.0f);
    INFO ("mix " << c.mixPercent << " %, bypass " << c.bypass);

    f.button ("Match level").onClick();

    CHECK (f.processor->matchRequested.load() == c.requests);
    CHECK (f.statusText() == (c.requests ? measuringMessage : refusedMessage));
    CHECK (f.processor->matchState.load() == levelMatchIdle);
}

TEST_CASE ("The timer drives MATCH LEVEL through measuring, matched and failed", "[editor][match]")
{
    EditorFixture f;
    auto& button = f.button ("Match level");

    SECTION ("while measuring the button reads MEASURING... and is disabled")
    {
        f.processor->matchState = levelMatchMeasuring;
        f.editor.timerCallback();
        CHECK (button.getButtonText() == "MEASURING...");
        CHECK_FALSE (button.isEnabled());
        CHECK (f.processor->matchState.load() == levelMatchMeasuring);

        f.processor->matchState = levelMatchIdle;
        f.editor.timerCallback();
        CHECK (button.getButtonText() == "MATCH LEVEL");
        CHECK (button.isEnabled());
    }

    SECTION ("a match adds the correction to OUTPUT once, within its range")
    {
        struct Case
        {
            float outputDb, correctionDb, expectedDb;
        };

        const auto c = GENERATE (Case { 0.0f, 3.5f, 3.5f }, Case { -2.0f, -4.0f, -6.0f }, Case { 20.0f, 10.0f, 24.0f },
                                 Case { -10.0f, -15.0f, -18.0f });
        INFO ("output " << c.outputDb << " dB, correction " << c.correctionDb << " dB");

        f.processor->setParameterPlain ("makeup", c.outputDb);
        f.processor->matchState = levelMatchMeasuring;
        f.editor.timerCallback();

        f.processor->matchGainDb = c.correctionDb;
        f.processor->matchState = levelMatchMatched;
        f.editor.timerCallback();

        CHECK (f.parameterValue ("makeup") == Approx (c.expectedDb).margin (1e-4));
        CHECK (f.knob ("Output gain").getValue() == Approx (c.expectedDb).margin (1e-4));
        CHECK (f.processor->matchState.load() == levelMatchIdle);
        CHECK (f.statusText() == matchedMessage);
        CHECK (button.getButtonText() == "MATCH LEVEL");
        CHECK (button.isEnabled());

        f.editor.timerCallback();
        CHECK (f.parameterValue ("makeup") == Approx (c.expectedDb).margin (1e-4));
    }

    SECTION ("a failed measurement returns to idle with the failure message and leaves OUTPUT alone")
    {
        f.processor->matchGainDb = 6.0f;
        f.processor->matchState = levelMatchFailed;
        f.editor.timerCallback();

        CHECK (f.processor->matchState.load() == levelMatchIdle);
        CHECK (f.statusText() == failedMessage);
        CHECK (f.parameterValue ("makeup") == 0.0f);
        CHECK (button.isEnabled());
    }

    SECTION ("a message stays until the next event replaces it")
    {
        f.button ("Match level").onClick();
        for (int i = 0; i < 5; ++i)
            f.editor.timerCallback();
        CHECK (f.statusText() == measuringMessage);
    }
}

TEST_CASE ("The preset selector follows the processor's preset name within one tick", "[editor][timer]")
{
    EditorFixture f;
    auto& box = f.selector ("Preset");
    const auto initialName = f.processor->getCurrentPresetName();
    CHECK (box.getText() == initialName);

    bool changeNotified = false;
    box.onChange = [&changeNotified] { changeNotified = true; };

    restoreStateNamed (*f.processor, "Custom");
    REQUIRE (f.processor->getCurrentPresetName() == "Custom");

    f.editor.timerCallback();
    CHECK (box.getText() == "Custom");
    CHECK (box.getSelectedId() == 0);
    CHECK_FALSE (changeNotified);

    // Case matters: a name differing only in case is another name.
    restoreStateNamed (*f.processor, "custom");
    f.editor.timerCallback();
    CHECK (box.getText() == "custom");

    // Back to the first name: a change again, since the editor last showed another.
    restoreStateNamed (*f.processor, initialName);
    f.editor.timerCallback();
    CHECK (box.getText() == initialName);
    CHECK_FALSE (changeNotified);
}
