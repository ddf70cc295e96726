/*
 * These tests drive the Corvalline processor through the calls a host makes and check what it
 * reports and outputs. They cover identity answers, the parameter table, value snapping, the
 * engine snapshot, bus layouts, latency and block handling, and real-time behaviour. Small helpers
 * find parameters by ID and set normalised values the way host automation does. Another helper
 * runs one block through either the normal or the bypassed call with a fresh empty MIDI buffer,
 * and one compares buffers sample by sample. Where two processors are prepared identically and fed
 * the same noise, any exact difference in their output comes from the single change under test.
 */
#include "processor/Corvalline.h"
#include "AllocationCounter.h"
#include "TestSignals.h"

#include <catch2/catch.hpp>

#include <functional>
#include <vector>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace
{
// REQUIRE stops the current test if the ID is unknown, so callers can use the returned reference
// without a null check.
juce::RangedAudioParameter& parameter (Corvalline& processor, const juce::String& id)
{
    auto* p = processor.findParameter (id);
    REQUIRE (p != nullptr);
    return *p;
}

float plainValue (Corvalline& processor, const juce::String& id)
{
    return processor.getParameterPlain (id);
}

// setValueNotifyingHost is the path host automation takes, so tests using it exercise the
// processor's listener route rather than setParameterPlain.
void setNormalised (Corvalline& processor, const juce::String& id, float normalised)
{
    parameter (processor, id).setValueNotifyingHost (normalised);
}

// A new empty MIDI buffer is made for every call; the processor neither accepts nor produces MIDI.
void process (Corvalline& processor, juce::AudioBuffer<float>& buffer, bool bypassed = false)
{
    juce::MidiBuffer midi;

    if (bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
}

// Sets a processor to compress hard and prepares it at 48 kHz.
void prepareCompressing (Corvalline& processor, int blockSize)
{
    // A -40 dB threshold with an 8:1 ratio makes the 0.8 to 0.9 amplitude noise used below
    // compress hard, so gain reduction and output differences are large.
    processor.setParameterPlain ("threshold", -40.0f);
    processor.setParameterPlain ("ratio", 8.0f);
    processor.prepareToPlay (48000.0, blockSize);
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The comparison is exact with no tolerance, so a single differing bit fails it. b must have
    // at least as many channels and samples as a.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}
} // namespace

// The bare class reports no editor, while the instance from createPluginFilter reports one. Asking
// for the name of a program index that does not exist gives an empty string.
TEST_CASE ("The processor answers the host's identity questions", "[processor][identity]")
{
    Corvalline processor;

    CHECK (processor.getName() == "Corvalline");
    CHECK (processor.getTailLengthSeconds() == 0.0);
    CHECK_FALSE (processor.acceptsMidi());
    CHECK_FALSE (processor.producesMidi());
    CHECK_FALSE (processor.hasEditor());
    CHECK (std::unique_ptr<juce::AudioProcessor> (createPluginFilter())->hasEditor());
    CHECK (processor.getNumPrograms() == 1);
    CHECK (processor.getCurrentProgram() == 0);
    CHECK (processor.getProgramName (0) == "Default");
    CHECK (processor.getProgramName (5).isEmpty());
    // The saved state tree must carry its type name, the initial preset name and schema version 1.
    CHECK (processor.copyStateTree().getType().toString() == "CorvallineState");
    CHECK (processor.copyStateTree()["presetName"].toString() == "Init / Gentle Glue");
    CHECK ((int) processor.copyStateTree()["schema"] == 1);
    CHECK (processor.getBypassParameter() == processor.findParameter ("bypass"));
    CHECK (processor.getBus (true, 0)->getName() == "Input");
    CHECK (processor.getBus (false, 0)->getName() == "Output");
    CHECK (processor.getTotalNumInputChannels() == 2);
}

// GENERATE runs this test once with the LV2 wrapper type and once with VST3. Under LV2, both
// prepareToPlay and setStateInformation must send every parameter's current normalised value to
// listeners, in index order. Under VST3 neither call may send anything.
TEST_CASE ("Under LV2 the processor tells the host every value after preparing and restoring", "[processor][lv2]")
{
    // The parameter changes that a wrapper passes on to its host.
    struct Recorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changes.emplace_back (index, value);
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<std::pair<int, float>> changes;
    };

    const auto wrapper = GENERATE (juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3);
    const auto isLv2 = wrapper == juce::AudioProcessor::wrapperType_LV2;
    INFO ((isLv2 ? "LV2" : "VST3"));

    // The wrapper type applies to the next processor constructed, so it is set just before
    // construction and reset straight afterwards to keep other tests' processors undefined.
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    Corvalline processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    // Ratio is moved off its default so the saved state, and the value list expected from the
    // listener, are not all defaults.
    processor.setParameterPlain ("ratio", 4.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    std::vector<std::pair<int, float>> everyValue;

    // The expected list is captured before the recorder listens, in getParameters order, with
    // exact normalised values.
    for (auto* p : processor.getParameters())
        everyValue.emplace_back (p->getParameterIndex(), p->getValue());

    Recorder recorder;
    processor.addListener (&recorder);

    processor.prepareToPlay (48000.0, 512);
    CHECK (recorder.changes == (isLv2 ? everyValue : std::vector<std::pair<int, float>>()));

    // Restoring the same values changes none of them, yet the LV2 host hears all.
    recorder.changes.clear();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    CHECK (recorder.changes == (isLv2 ? everyValue : std::vector<std::pair<int, float>>()));

    processor.removeListener (&recorder);
}

TEST_CASE ("The eleven parameters are exactly as tabled", "[processor][parameters]")
{
    struct Row
    {
        const char* id;
        const char* name;
        float start, end, interval, skew, defaultValue;
        const char* defaultText;
        const char* label;
    };

    // Rows follow the processor's parameter order, with bypass last. The skew is compared to
    // within 5e-6 because the table gives five decimals.
    const Row rows[] = {
        { "threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -18.0f, "-18.0", "dB" },
        { "ratio", "Ratio", 1.0f, 20.0f, 0.01f, 0.37552f, 2.0f, "2.00", ":1" },
        { "attack", "Attack", 0.1f, 100.0f, 0.01f, 0.29985f, 30.0f, "30.00", "ms" },
        { "release", "Release", 20.0f, 2000.0f, 1.0f, 0.35436f, 300.0f, "300", "ms" },
        { "makeup", "Output", -18.0f, 24.0f, 0.1f, 0.81807f, 0.0f, "0.0", "dB" },
        { "mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "100.0", "%" },
        { "hpf", "Sidechain HPF", 0.0f, 400.0f, 1.0f, 0.5f, 80.0f, "80", "Hz" },
        { "link", "Stereo Link", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, "100", "%" },
        { "auto", "Auto Release", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "Off", "" },
        { "quality", "Oversampling", 0.0f, 3.0f, 1.0f, 1.0f, 1.0f, "2x", "" },
        { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "Off", "" },
    };

    Corvalline processor;
    const auto& all = processor.getParameters();
    REQUIRE (all.size() == 11);
    // The parameters must sit directly in the tree with no subgroups.
    CHECK (processor.getParameterTree().getSubgroups (false).isEmpty());

    for (int i = 0; i < 11; ++i)
    {
        const auto& row = rows[i];
        INFO ("parameter " << row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        REQUIRE (p != nullptr);
        const auto& range = p->getNormalisableRange();

        CHECK (p->getParameterID() == row.id);
        CHECK (p->getName (100) == row.name);
        CHECK (p->getVersionHint() == 1);
        CHECK (p->isAutomatable());
        CHECK_FALSE (p->isMetaParameter());
        CHECK (range.start == row.start);
        CHECK (range.end == row.end);
        CHECK (range.interval == row.interval);
        CHECK (range.skew == Approx (row.skew).margin (5.0e-6));
        // The default is checked two ways. Converting the normalised default back to plain is
        // compared approximately because of float rounding. The stored plain value is compared
        // exactly.
        CHECK (range.convertFrom0to1 (p->getDefaultValue()) == Approx (row.defaultValue));
        CHECK (plainValue (processor, row.id) == row.defaultValue);
        CHECK (p->getText (p->getDefaultValue(), 100) == row.defaultText);
        CHECK (p->getLabel() == row.label);
    }

    CHECK (all.getLast() == processor.getBypassParameter());
}

TEST_CASE ("Parameters centre their travel and snap plain values", "[processor][parameters]")
{
    Corvalline processor;

    SECTION ("the middle of travel lands on the centre values")
    {
        // Skewed ranges put these values at half travel. For example ratio spans 1 to 20 with skew
        // 0.37552: 0.5^(1/0.37552) ≈ 0.158, and 1 + 19 × 0.158 ≈ 4.0. Threshold is linear, so -60
        // + 60 × 0.5 = -30.
        const std::pair<const char*, float> centres[] = {
            { "ratio", 4.0f }, { "release", 300.0f }, { "hpf", 100.0f }, { "makeup", 0.0f }, { "threshold", -30.0f }
        };

        for (const auto& [id, centre] : centres)
        {
            INFO (id);
            setNormalised (processor, id, 0.5f);
            CHECK (plainValue (processor, id) == Approx (centre).margin (1.0e-4));
        }
    }

    SECTION ("setParameterPlain clamps to the range and snaps to the step")
    {
        // 30 dB lies above the 24 dB end of the makeup range, so it is clamped to 24.
        processor.setParameterPlain ("makeup", 30.0f);
        CHECK (plainValue (processor, "makeup") == 24.0f);

        // 2.005 falls between two 0.01 steps. The test only requires a whole number of hundredths,
        // not which neighbour is chosen.
        processor.setParameterPlain ("ratio", 2.005f);
        const float ratio = plainValue (processor, "ratio");
        CHECK (std::abs (ratio * 100.0f - std::round (ratio * 100.0f)) < 1.0e-3f);

        // Index 2 shows "4x", while the engine's oversampling field holds the index 2, not the
        // factor 4.
        processor.setParameterPlain ("quality", 2.0f);
        CHECK (parameter (processor, "quality").getCurrentValueAsText() == "4x");
        CHECK (processor.getEngineParams().oversampling == 2);
    }

    SECTION ("an unknown ID changes nothing")
    {
        juce::MemoryBlock before, after;
        processor.getStateInformation (before);
        // IDs are case-sensitive, so "Threshold" (the display name) is unknown, as is the empty
        // ID. Comparing the whole saved state shows that neither call changed anything.
        processor.setParameterPlain ("Threshold", -40.0f);
        processor.setParameterPlain ("", 1.0f);
        processor.getStateInformation (after);
        CHECK (before == after);
    }

    SECTION ("the engine snapshot takes each field from its own parameter and converts units")
    {
        CHECK_FALSE (processor.getEngineParams().bypass);

        // Every value differs from every default, so a field read from the wrong parameter shows.
        struct Field
        {
            const char* id;
            float plainValue;
            float (*read) (const EngineParams&);
            float expected;
        };

        // mix and link are stored as percentages and arrive in the engine as fractions: 35 %
        // becomes 0.35 and 75 % becomes 0.75. The makeup parameter feeds the engine's outputDb
        // field.
        const Field fields[] {
            { "threshold", -42.0f, [] (const EngineParams& p) { return p.thresholdDb; }, -42.0f },
            { "ratio", 3.5f, [] (const EngineParams& p) { return p.ratio; }, 3.5f },
            { "attack", 12.5f, [] (const EngineParams& p) { return p.attackMs; }, 12.5f },
            { "release", 450.0f, [] (const EngineParams& p) { return p.releaseMs; }, 450.0f },
            { "makeup", 4.5f, [] (const EngineParams& p) { return p.outputDb; }, 4.5f },
            { "mix", 35.0f, [] (const EngineParams& p) { return p.mix; }, 0.35f },
            { "hpf", 120.0f, [] (const EngineParams& p) { return p.sidechainHpfHz; }, 120.0f },
            { "link", 75.0f, [] (const EngineParams& p) { return p.stereoLink; }, 0.75f },
            { "auto", 1.0f, [] (const EngineParams& p) { return p.autoRelease ? 1.0f : 0.0f; }, 1.0f },
            { "quality", 3.0f, [] (const EngineParams& p) { return (float) p.oversampling; }, 3.0f },
            { "bypass", 1.0f, [] (const EngineParams& p) { return p.bypass ? 1.0f : 0.0f; }, 1.0f },
        };

        // All eleven values are set before a single snapshot is taken, so each field is read after
        // every other parameter has changed too.
        for (const auto& f : fields)
            processor.setParameterPlain (f.id, f.plainValue);

        const auto p = processor.getEngineParams();

        for (const auto& f : fields)
        {
            INFO (f.id);
            CHECK (f.read (p) == Approx (f.expected).margin (1.0e-4));
        }
    }
}

TEST_CASE ("Only mono and stereo with equal input and output are accepted", "[processor][layout]")
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool accepted;
    };

    // Only matching mono or stereo pairs pass. Mismatched pairs, 5.1 and disabled buses are
    // refused, as is a layout with no buses at all.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    Corvalline processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        INFO (c.input.getDescription() << " -> " << c.output.getDescription());
        CHECK (processor.checkBusesLayoutSupported (layout) == c.accepted);
    }

    juce::AudioProcessor::BusesLayout empty;
    CHECK_FALSE (processor.checkBusesLayoutSupported (empty));
}

TEST_CASE ("Latency is fixed whatever the mode and rate", "[processor][latency]")
{
    // The two GENERATE calls nest, giving 3 rates × 4 quality modes = 12 runs, each of which must
    // report 73 samples.
    const auto rate = GENERATE (44100.0, 48000.0, 96000.0);
    Corvalline processor;
    processor.setParameterPlain ("quality", (float) GENERATE (0, 1, 2, 3));
    processor.prepareToPlay (rate, 512);
    CHECK (processor.getLatencySamples() == 73);

    // Changing the mode while playing never reports a new latency.
    auto buffer = testsignals::noise (2, 512, 0.5f);
    // Switching to the highest mode after preparing, then processing a block, must leave the
    // reported latency unchanged.
    processor.setParameterPlain ("quality", 3.0f);
    process (processor, buffer);
    CHECK (processor.getLatencySamples() == 73);
}

TEST_CASE ("Blocks are processed whole whatever the host's announced block size", "[processor][blocks]")
{
    const auto input = testsignals::noise (2, 3000, 0.9f, 5);

    // The render lambda runs 3000 samples of seeded noise through a fresh processor, in blocks of
    // blockSize, with a shorter final block. With 1000 the blocks are exactly three full ones.
    // With 300 there are ten, and with 512 there are five blocks of 512 and one of 440. Output
    // must match bit for bit whatever size was announced, including blocks larger than announced,
    // such as 1000 after 64.
    const auto render = [&] (int announced, int blockSize) {
        Corvalline processor;
        processor.setParameterPlain ("threshold", -30.0f);
        processor.prepareToPlay (48000.0, announced);
        auto output = input;

        for (int pos = 0; pos < output.getNumSamples(); pos += blockSize)
        {
            // The block refers to output's own channel memory starting at pos, so processing
            // writes the result into output in place.
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, pos,
                                            juce::jmin (blockSize, output.getNumSamples() - pos));
            process (processor, block);
        }

        return output;
    };

    const auto reference = render (512, 512);
    CHECK (sameSamples (reference, render (64, 1000)));
    CHECK (sameSamples (reference, render (4096, 300)));
}

TEST_CASE ("A zero-length block changes nothing", "[processor][blocks]")
{
    Corvalline processor;
    processor.setParameterPlain ("threshold", -40.0f);
    processor.prepareToPlay (48000.0, 512);
    auto buffer = testsignals::noise (2, 512, 0.9f);
    process (processor, buffer);

    // Meter readings are taken after one compressing block. The REQUIRE that gain reduction is
    // above zero makes sure the later equality checks compare real values.
    const float gr = processor.getMeterReadings().gainReductionDb, in = processor.getMeterReadings().inputPeak, out = processor.getMeterReadings().outputPeak;
    REQUIRE (gr > 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    process (processor, empty);
    // Neither a normal nor a bypassed zero-length block may move any meter.
    process (processor, empty, true);

    CHECK (processor.getMeterReadings().gainReductionDb == gr);
    CHECK (processor.getMeterReadings().inputPeak == in);
    CHECK (processor.getMeterReadings().outputPeak == out);
}

TEST_CASE ("The host's bypass call equals the bypass parameter", "[processor][bypass]")
{
    Corvalline viaParameter, viaHost;

    prepareCompressing (viaParameter, 512);
    prepareCompressing (viaHost, 512);

    // Blocks 5 to 14 are bypassed, ten blocks in all. The comparison includes the block where
    // bypass starts and the one where it ends.
    for (int block = 0; block < 20; ++block)
    {
        const bool bypassed = block >= 5 && block < 15;
        viaParameter.setParameterPlain ("bypass", bypassed ? 1.0f : 0.0f);

        // Noise is seeded by the block index, so each block differs from the last while both
        // processors receive identical input.
        auto a = testsignals::noise (2, 512, 0.8f, block);
        auto b = a;
        process (viaParameter, a);
        process (viaHost, b, bypassed);

        INFO ("block " << block);
        REQUIRE (sameSamples (a, b));
        CHECK (viaParameter.getMeterReadings().gainReductionDb == viaHost.getMeterReadings().gainReductionDb);
    }
}

TEST_CASE ("The audio thread never allocates", "[processor][realtime]")
{
    Corvalline processor;
    processor.setParameterPlain ("threshold", -40.0f);
    processor.prepareToPlay (48000.0, 512);

    auto buffer = testsignals::noise (2, 1000, 0.8f);
    juce::MidiBuffer midi;
    long allocations = 0;

    // Every mode, mode switches, bypass on and off, blocks longer and shorter
    // than announced; parameters change between blocks as a host would.
    for (int step = 0; step < 24; ++step)
    {
        // Over the 24 steps, quality cycles through indexes 0 to 3 (step % 4 / 3 normalised).
        // Bypass is on every third step, and mix moves through five positions.
        setNormalised (processor, "quality", (float) (step % 4) / 3.0f);
        setNormalised (processor, "bypass", step % 3 == 0 ? 1.0f : 0.0f);
        setNormalised (processor, "mix", (float) (step % 5) / 4.0f);

        for (int i = 0; i < 8; ++i)
        {
            // The block reuses buffer's memory and alternates 1000 and 37 samples, the first
            // larger than the 512 announced. The test itself therefore allocates nothing inside
            // the counted scope.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, i % 2 == 0 ? 1000 : 37);
            ScopedAllocationCounter counter;
            processor.processBlock (block, midi);
            processor.processBlockBypassed (block, midi);
            // Each count covers both the normal and the bypassed call on the same block.
            allocations += counter.count();
        }
    }

    CHECK (allocations == 0);

    // The counter itself works.
    ScopedAllocationCounter counter;
    // The string is long enough to need the heap, and appending it to itself forces a further
    // allocation, so a working counter must see more than zero.
    juce::String allocated ("a string long enough to need the heap");
    allocated << allocated;
    CHECK (counter.count() > 0);
}

TEST_CASE ("A block whose parameters stand still looks up no parameter by name", "[processor][realtime]")
{
    Corvalline processor;
    processor.setParameterPlain ("threshold", -40.0f);
    processor.prepareToPlay (48000.0, 64);

    auto buffer = testsignals::noise (2, 64, 0.8f);
    juce::MidiBuffer midi;
    // One block runs before the baseline is taken, so any lookup made while processing this first
    // block is not counted.
    processor.processBlock (buffer, midi);

    const auto before = Corvalline::nameLookupsOnThisThread();

    // What JUCE's LV2 wrapper does with every block: it asks for the bypass
    // parameter and sets it from its own enable port, mostly to what it is.
    for (int block = 0; block < 8; ++block)
    {
        auto* bypass = processor.getBypassParameter();
        REQUIRE (bypass != nullptr);
        // Bypass starts off, so writing 0 each block sets it to the value it already holds.
        bypass->setValueNotifyingHost (0.0f);
        processor.processBlock (buffer, midi);
        processor.processBlockBypassed (buffer, midi);
    }

    // The count is per thread, and here the test thread also acts as the audio thread.
    CHECK (Corvalline::nameLookupsOnThisThread() == before);

    // The count sees a lookup.
    processor.findParameter ("ratio");
    // One explicit findParameter call must raise the count by exactly one, showing that lookups
    // are counted.
    CHECK (Corvalline::nameLookupsOnThisThread() == before + 1);
}

TEST_CASE ("A parameter change reaches the very next block, whichever way it comes", "[processor][parameters]")
{
    using Change = std::function<void (Corvalline&)>;

    // The restored state comes from another processor whose threshold is -10 dB, so restoring it
    // changes this processor's threshold.
    const auto restoredState = [] {
        Corvalline other;
        other.setParameterPlain ("threshold", -10.0f);
        juce::MemoryBlock state;
        other.getStateInformation (state);
        return state;
    }();

    // Each route changes something that alters compression. Normalised 0.9 on the linear -60 to 0
    // threshold range is -6 dB. The second route sets the value and notifies listeners as two
    // separate calls, and the change must still reach the engine.
    const std::vector<std::pair<const char*, Change>> routes {
        { "host automation", [] (Corvalline& p) { setNormalised (p, "threshold", 0.9f); } },
        { "a wrapper that sets the value, then tells the listeners",
          [] (Corvalline& p) {
              auto& threshold = parameter (p, "threshold");
              threshold.setValue (0.9f);
              threshold.sendValueChangedMessageToListeners (0.9f);
          } },
        { "a plain value", [] (Corvalline& p) { p.setParameterPlain ("threshold", -10.0f); } },
        { "a restored state",
          [&restoredState] (Corvalline& p) { p.setStateInformation (restoredState.getData(), (int) restoredState.getSize()); } },
        { "a factory preset", [] (Corvalline& p) { p.applyFactoryPreset (1); } },
        { "the host's bypass", [] (Corvalline& p) { p.getBypassParameter()->setValueNotifyingHost (1.0f); } },
    };

    for (const auto& [route, change] : routes)
    {
        INFO (route);
        Corvalline unchanged, changed;

        prepareCompressing (unchanged, 256);
        prepareCompressing (changed, 256);

        for (int block = 0; block < 4; ++block)
        {
            auto a = testsignals::noise (2, 256, 0.8f, block);
            auto b = a;
            process (unchanged, a);
            process (changed, b);
            // The twins must match for four blocks before the change, so a difference afterwards
            // can only come from the change.
            REQUIRE (sameSamples (a, b));
        }

        change (changed);

        auto a = testsignals::noise (2, 256, 0.8f, 4);
        auto b = a;
        process (unchanged, a);
        process (changed, b);
        // The difference must appear in the first block after the change, not a later one.
        CHECK_FALSE (sameSamples (a, b));
    }
}

#if JUCE_USE_SSE_INTRINSICS
// The SSE control register holds the floating-point modes. Processing must restore whatever the
// caller had, both with those mode bits cleared and with them set.
TEST_CASE ("A block leaves the caller's floating-point modes as it found them", "[processor][realtime]")
{
    Corvalline processor;
    processor.prepareToPlay (48000.0, 64);
    auto buffer = testsignals::noise (2, 64, 0.8f);
    const auto callersModes = _mm_getcsr();

    // A host without flush-to-zero, and one that set it as DAWs do.
    for (const unsigned int modes : { callersModes & ~0x8040u, callersModes | 0x8040u })
    {
        _mm_setcsr (modes);
        process (processor, buffer);
        process (processor, buffer, true);
        // The register is checked after a normal block and a bypassed block have both run.
        CHECK (_mm_getcsr() == modes);
    }

    // The caller's original modes are restored so later tests run unaffected.
    _mm_setcsr (callersModes);
}
#endif
