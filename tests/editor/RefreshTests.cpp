/*
 * Tests how the editor's timer keeps the window in step with the processor. The areas covered are
 * the gain-reduction meter's smoothing, knobs enabled by parameters and by the input channel
 * count, the MATCH LEVEL flow, the preset selector and the status line after a host loads state.
 * `EditorFixture` pairs a processor with an editor, and its `tick` runs one editor refresh. The
 * `playback` helpers push audio blocks through the processor, and the message-loop helpers let the
 * processor's own timer run by the wall clock. A level match only completes in this order: a
 * button request, then audio blocks, then the processor's `applyLevelMatch` step, then an editor
 * tick to show the result.
 */
#include "EditorTestSupport.h"
#include "MessageLoop.h"
#include "RenamedState.h"

namespace
{
// Status strings are compared for exact equality, so any change to the editor's wording must be
// made here too.
const juce::String refusedMessage { "For level matching, set Mix to 100% and turn Bypass off." };
const juce::String measuringMessage { "Play audio: measuring input and output for 3 seconds..." };
const juce::String matchedMessage { "Level matched. Output gain is now held; compare using Bypass." };
const juce::String failedMessage { "Match needs audible playback, 100% Mix, and Bypass off. Try again." };
const juce::String noAudioMessage { "No audio is arriving. Start playback and try again." };

// Counts the changes of one parameter's value that reach the host.
struct ValueChangeCounter : juce::AudioProcessorParameter::Listener
{
    // The listener is registered for the counter's whole lifetime, so the counter must not outlive
    // the parameter it references.
    explicit ValueChangeCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ValueChangeCounter() override { parameter.removeListener (this); }

    // Every value-change callback counts, whatever its index or value; gesture begin and end are
    // ignored.
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    int changes = 0;
};
} // namespace

TEST_CASE ("The gain-reduction reading moves a quarter of the way per tick", "[editor][timer]")
{
    EditorFixture f;
    f.processor->meters.gainReductionDb = 10.0f;

    f.tick();
    // Each tick closes 24% of the gap to the published value: 0 + 0.24 × 10 = 2.4.
    CHECK (f.meterReading() == Approx (2.4f).epsilon (1e-6));
    CHECK (f.meterText() == "2.4 dB");
    f.tick();
    // 2.4 + 0.24 × (10 − 2.4) = 4.224, and next 4.224 + 0.24 × 5.776 = 5.61024.
    CHECK (f.meterReading() == Approx (4.224f).epsilon (1e-6));
    f.tick();
    CHECK (f.meterReading() == Approx (5.61024f).epsilon (1e-6));
    CHECK (f.meterText() == "5.6 dB");

    f.processor->meters.gainReductionDb = 0.0f;
    f.tick();
    // With the target at 0, each tick multiplies the reading by 0.76.
    CHECK (f.meterReading() == Approx (5.61024f * 0.76f).epsilon (1e-6));
}

TEST_CASE ("The gain-reduction reading empties once the number shows 0.0 dB", "[editor][timer]")
{
    EditorFixture f;

    SECTION ("falling from 10 dB it reaches exactly 0, with every segment dark")
    {
        f.settleMeterAt (10.0f);
        f.processor->meters.gainReductionDb = 0.0f;
        int ticks = 0;

        // The 100-tick cap turns a reading that never reaches 0 into a failed count check instead
        // of an endless loop.
        while (f.meterReading() > 0.0 && ticks < 100)
        {
            f.tick();
            ++ticks;
            // Never left just above 0: under what the number shows, it is 0.
            CHECK ((f.meterReading() == 0.0 || f.meterReading() >= 0.05));
        }

        CHECK (f.meterReading() == 0.0);
        CHECK (ticks == 20); // 10 x 0.76^20 is about 0.041
        CHECK (f.meterText() == "0.0 dB");
        // An unlit segment is paper at 9% opacity composited over ink.
        const auto unlit = Palette::ink.overlaidWith (Palette::paper.withAlpha (0.09f));
        CHECK_THAT (f.snapshot().getPixelAt (59, 180), ColourNear (unlit)); // the first segment
    }

    SECTION ("a small reduction still rises from 0, and one too small to show reads 0")
    {
        struct Case
        {
            float publishedDb;
            double settledDb;
        };
        // 0.05 dB is the smallest value that settles unchanged; 0.049 dB would display as 0.0 dB,
        // so it settles to exactly 0.
        const auto c = GENERATE (Case { 0.1f, 0.1 }, Case { 0.05f, 0.05 }, Case { 0.049f, 0.0 });
        INFO (c.publishedDb << " dB published");

        f.settleMeterAt (c.publishedDb);
        // An absolute margin is needed because a relative epsilon cannot match an expected value
        // of 0.
        CHECK (f.meterReading() == Approx (c.settledDb).margin (1e-6));
    }
}

TEST_CASE ("RELEASE follows AUTO RELEASE and STEREO LINK the input's channel count within one tick",
           "[editor][timer]")
{
    SECTION ("auto release disables RELEASE, host automation still moves it")
    {
        EditorFixture f;
        auto& release = f.knob ("Release");
        // The enabled states are only refreshed by the timer, so each parameter change is followed
        // by a direct `timerCallback`.
        f.editor.timerCallback();
        CHECK (release.isEnabled());

        f.setParameterFromHost ("auto", 1.0f);
        f.editor.timerCallback();
        CHECK_FALSE (release.isEnabled());

        // A disabled RELEASE knob still tracks host automation of its parameter.
        f.setParameterFromHost ("release", 900.0f);
        CHECK (release.getValue() == Approx (900.0));

        f.setParameterFromHost ("auto", 0.0f);
        f.editor.timerCallback();
        CHECK (release.isEnabled());
    }

    SECTION ("the link knob is active only with more than one input channel")
    {
        // Only this fixture gets a mono input; the default fixture has more than one input
        // channel.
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

    // 99.9% still counts as full mix while 99.8% does not; bypass refuses even at 100%.
    const auto c = GENERATE (Case { 100.0f, false, true }, Case { 99.9f, false, true }, Case { 99.8f, false, false },
                             Case { 50.0f, false, false }, Case { 100.0f, true, false }, Case { 0.0f, true, false });

    EditorFixture f;
    f.processor->setParameterPlain ("mix", c.mixPercent);
    f.processor->setParameterPlain ("bypass", c.bypass ? 1.0f : 0.0f);
    INFO ("mix " << c.mixPercent << " %, bypass " << c.bypass);

    f.button ("Match level").onClick();

    CHECK (f.processor->getLevelMatchStatus().requested == c.requests);
    CHECK (f.statusText() == (c.requests ? measuringMessage : refusedMessage));
    // A click only raises the request flag; the state stays idle until audio is processed.
    CHECK (f.processor->getLevelMatchStatus().state == LevelMatchState::idle);
}

// The processor's timer hands a finished match on; here its step runs where the
// test says, so each tick sees exactly what a tick would.
TEST_CASE ("The timer drives MATCH LEVEL through measuring, matched and failed", "[editor][match]")
{
    EditorFixture f;
    auto& button = f.button ("Match level");
    // Each section re-runs the setup above, so every section starts with a prepared processor and
    // a fresh fixture.
    playback::prepare (*f.processor);

    SECTION ("while measuring the button reads MEASURING... and is disabled")
    {
        playback::useIdentitySettings (*f.processor);
        f.button ("Match level").onClick();
        // One block of audio after the request moves the state to measuring.
        playback::play (*f.processor, 1);
        f.editor.timerCallback();
        CHECK (button.getButtonText() == "MEASURING...");
        CHECK_FALSE (button.isEnabled());
        CHECK (f.processor->getLevelMatchStatus().state == LevelMatchState::measuring);

        // Cancelling restores the button on the very next tick.
        f.processor->cancelLevelMatch();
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

        // Results are output plus correction, limited to −18..24 dB: 20 + 10 = 30 clamps to 24,
        // and −10 − 15 = −25 clamps to −18.
        const auto c = GENERATE (Case { 0.0f, 3.5f, 3.5f }, Case { -2.0f, -4.0f, -6.0f }, Case { 20.0f, 10.0f, 24.0f },
                                 Case { -10.0f, -15.0f, -18.0f });
        INFO ("output " << c.outputDb << " dB, correction " << c.correctionDb << " dB");

        // The negated correction is passed so the measured correction equals `c.correctionDb`,
        // which the second REQUIRE confirms.
        playback::useIdentitySettings (*f.processor, -c.correctionDb);
        // Ten blocks let the gain settle before the request, so the measurement does not see a
        // ramp.
        playback::play (*f.processor, 10); // past the output gain's ramp
        f.button ("Match level").onClick();
        playback::play (*f.processor, playback::blocksPerMeasurement);
        REQUIRE (f.processor->getLevelMatchStatus().state == LevelMatchState::matched);
        REQUIRE (f.processor->getLevelMatchStatus().correctionDb == Approx (c.correctionDb).margin (0.01));

        // OUTPUT is set after the measurement, so the correction is added to whatever OUTPUT holds
        // when the match is applied.
        f.processor->setParameterPlain ("makeup", c.outputDb);
        f.processor->applyLevelMatch();
        f.editor.timerCallback();

        CHECK (f.parameterValue ("makeup") == Approx (c.expectedDb).margin (0.01));
        CHECK (f.knob ("Output gain").getValue() == Approx (c.expectedDb).margin (0.01));
        CHECK (f.processor->getLevelMatchStatus().state == LevelMatchState::idle);
        CHECK (f.statusText() == matchedMessage);
        CHECK (button.getButtonText() == "MATCH LEVEL");
        CHECK (button.isEnabled());

        const float applied = f.parameterValue ("makeup");
        // A second apply with no new match must leave OUTPUT exactly where the first one put it.
        f.processor->applyLevelMatch();
        f.editor.timerCallback();
        CHECK (f.parameterValue ("makeup") == applied);
    }

    SECTION ("a failed measurement returns to idle with the failure message and leaves OUTPUT alone")
    {
        playback::useIdentitySettings (*f.processor);
        f.button ("Match level").onClick();
        // Playing with 0.0f as the last argument makes the measurement end in the failed state, as
        // the REQUIRE checks.
        playback::play (*f.processor, playback::blocksPerMeasurement, 0.0f);
        REQUIRE (f.processor->getLevelMatchStatus().state == LevelMatchState::failed);

        f.processor->applyLevelMatch();
        f.editor.timerCallback();

        CHECK (f.processor->getLevelMatchStatus().state == LevelMatchState::idle);
        CHECK (f.statusText() == failedMessage);
        CHECK (f.parameterValue ("makeup") == 0.0f);
        CHECK (button.isEnabled());
    }

    SECTION ("a message stays until the next event replaces it")
    {
        f.button ("Match level").onClick();
        // Five ticks with no processor change must not clear or replace the message.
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
    // The flag shows whether the timer's update of the box fires `onChange`; the checks expect it
    // never does.
    box.onChange = [&changeNotified] { changeNotified = true; };

    restoreStateNamed (*f.processor, "Custom");
    REQUIRE (f.processor->getCurrentPresetName() == "Custom");

    f.editor.timerCallback();
    CHECK (box.getText() == "Custom");
    // "Custom" is not a listed item, so the box shows the text with no item selected, which reads
    // as id 0.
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

TEST_CASE ("A match finished with the window closed is applied then, once, by the processor", "[editor][match]")
{
    // A bare processor is used here because the editor must be destroyed while the processor keeps
    // playing.
    Corvalline processor;
    playback::useIdentitySettings (processor, -6.0f);
    playback::prepare (processor);
    playback::play (processor, 10);
    // Counting host-visible changes of OUTPUT proves the match is applied exactly once.
    ValueChangeCounter outputChanges (*processor.findParameter ("makeup"));
    const auto outputDb = [&processor] { return processor.getParameterPlain ("makeup"); };
    // Preset folders go to a fresh temporary directory, which is deleted at the end.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("corvalline-editor-test", {});
    const CorvallineEditor::PresetFolders folders { scratch.getChildFile ("save"), scratch.getChildFile ("scan") };

    {
        CorvallineEditor editor (processor, folders, std::make_unique<RecordingNotifier>());
        childOf<juce::TextButton> (editor, "Match level").onClick();
        REQUIRE (processor.getLevelMatchStatus().requested);
    } // the window closes; the host plays on

    // Ten blocks past the measurement length make sure the measurement completes.
    playback::play (processor, playback::blocksPerMeasurement + 10);
    // The processor's timer hands the result on at its next tick.
    REQUIRE (runMessageLoopUntil ([&] { return outputChanges.changes > 0; }));
    // An extra 100 ms gives a second, unwanted application the chance to appear.
    runMessageLoopFor (100);
    CHECK (outputDb() == Approx (0.0f).margin (0.01));
    CHECK (outputChanges.changes == 1);
    const float applied = outputDb();

    // Other settings, ten seconds of playback, and a new window.
    processor.setParameterPlain ("threshold", -40.0f);
    processor.setParameterPlain ("ratio", 8.0f);
    playback::play (processor, 200);
    runMessageLoopFor (100);

    // A new window must show the processor's current state and must not apply or announce the
    // finished match again.
    CorvallineEditor reopened (processor, folders, std::make_unique<RecordingNotifier>());
    HeadlessWindow window { reopened };
    for (int i = 0; i < 5; ++i)
        reopened.timerCallback();
    runMessageLoopFor (100);

    CHECK (outputDb() == applied);
    CHECK (outputChanges.changes == 1);
    CHECK (childOf<juce::TextButton> (reopened, "Match level").getButtonText() == "MATCH LEVEL");
    // The status shows its starting hint, not the match message, so the old outcome is not
    // replayed.
    CHECK (screenReaderValue (reopened, "Status").getCurrentValueAsString()
           == "Start here. Adjust threshold for 1-2 dB of gain reduction.");
    scratch.deleteRecursively();
}

TEST_CASE ("A match that no audio reaches ends after a few seconds with its own message", "[editor][match]")
{
    EditorFixture f;
    playback::prepare (*f.processor);
    f.button ("Match level").onClick();
    REQUIRE (f.statusText() == measuringMessage);

    // The processor's timer keeps time by the wall clock.
    const auto requestedAt = juce::Time::getMillisecondCounterHiRes();
    // 2.5 s is under the three-second limit, so the match is still measuring.
    runMessageLoopFor (2500);
    f.tick();
    CHECK (f.statusText() == measuringMessage);

    const auto ended = [&f] { return f.processor->getLevelMatchStatus().lastOutcome != LevelMatchOutcome::none; };
    REQUIRE (runMessageLoopUntil (ended));
    // The no-audio outcome comes no earlier than 3000 ms after the request.
    CHECK (juce::Time::getMillisecondCounterHiRes() - requestedAt >= 3000.0);
    f.tick();
    CHECK (f.statusText() == noAudioMessage);
    CHECK_FALSE (f.processor->getLevelMatchStatus().requested);
    CHECK (f.parameterValue ("makeup") == 0.0f);

    // Audio that arrives later starts nothing.
    playback::play (*f.processor, playback::blocksPerMeasurement + 1);
    CHECK (f.processor->getLevelMatchStatus().state == LevelMatchState::idle);
}

namespace
{
// The state a host keeps for a processor set up by `setUp`.
juce::MemoryBlock hostStateOf (const std::function<void (Corvalline&)>& setUp)
{
    // The state comes from a separate processor, so applying it to the one under test is a real
    // change.
    Corvalline source;
    setUp (source);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

void applyFromHost (Corvalline& processor, const juce::MemoryBlock& state)
{
    // JUCE's `setStateInformation` takes an `int` size, hence the cast from the block's size.
    processor.setStateInformation (state.getData(), (int) state.getSize());
}

const juce::String hostStateMessage { "Settings loaded by the host." };
} // namespace

TEST_CASE ("The status line follows a state the host applies", "[editor][timer][status]")
{
    const auto& presets = getFactoryPresets();
    const int presetIndex = 4;
    // `userState` below differs from this state only by a threshold 3 dB under the preset's, yet
    // it keeps the preset's name.
    const auto factoryState = hostStateOf ([&] (Corvalline& p) { p.applyFactoryPreset (presetIndex); });
    // A factory preset with one knob moved, still carrying the preset's name.
    const auto userState = hostStateOf ([&] (Corvalline& p) {
        p.applyFactoryPreset (presetIndex);
        p.setParameterPlain ("threshold", presets[presetIndex].thresholdDb - 3.0f);
    });

    SECTION ("a factory preset shows its hint, as the window's own menu does, within one tick")
    {
        EditorFixture f;
        // Ratio is moved first, so the preset state replaces a changed state before the tick.
        f.setParameterFromHost ("ratio", 7.0f);
        applyFromHost (*f.processor, factoryState);
        f.tick();
        CHECK (f.statusText() == presets[presetIndex].hint);
    }

    SECTION ("any other state shows a line that names no preset")
    {
        EditorFixture f;
        applyFromHost (*f.processor, userState);
        f.tick();
        CHECK (f.statusText() == hostStateMessage);

        for (const auto& preset : presets)
            CHECK_FALSE (f.statusText().contains (preset.name));
    }

    SECTION ("each application counts, also of the same state twice, and a refused one changes nothing")
    {
        EditorFixture f;
        applyFromHost (*f.processor, userState);
        f.tick();
        // A match click replaces the host message, so a second identical application must visibly
        // bring it back.
        f.editor.matchClicked();
        REQUIRE (f.statusText() != hostStateMessage);

        applyFromHost (*f.processor, userState);
        f.tick();
        CHECK (f.statusText() == hostStateMessage);

        f.editor.matchClicked();
        const auto before = f.statusText();
        const char garbage[] = "not a state";
        // Bytes that are not a valid state are refused, and a refused load must leave the status
        // line as it was.
        f.processor->setStateInformation (garbage, (int) sizeof (garbage));
        f.tick();
        CHECK (f.statusText() == before);
    }

    SECTION ("a window opened after a session reload shows it at once")
    {
        Corvalline processor;
        applyFromHost (processor, factoryState);
        // The preset folders are empty; the editor still has to show the loaded preset's hint.
        CorvallineEditor editor (processor, CorvallineEditor::PresetFolders {},
                                 std::make_unique<RecordingNotifier>(),
                                 { juce::File(), [] { return juce::Rectangle<int> (3840, 2100); } });
        // The hint is checked without any tick, so the status must be correct as soon as the
        // window is built.
        HeadlessWindow window (editor);
        CHECK (screenReaderValue (editor, "Status").getCurrentValueAsString() == presets[presetIndex].hint);
    }
}
