/*
 * Exercises the level-match workflow of the Corvalline processor, mostly through ProcessorHarness,
 * and for timing cases through Metering and LevelMatch directly. A typical case prepares a
 * harness, warms it with a few blocks, requests a match and feeds blocks until the three-second
 * measurement ends. It then checks the state, the correction and the gestures that applyLevelMatch
 * sends to the output parameter. Other cases cover what cancels or refuses a measurement: mix and
 * bypass at its end, prepareToPlay, preset and state loads, audio that never arrives within wall
 * time, and a cancel racing the last block.
 */
#include "EngineSettings.h"
#include "ProcessorHarness.h"
#include "ScratchFolder.h"

#include <catch2/catch.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
// The output parameter is where an applied match writes its correction, so the gesture counters
// below watch it.
juce::AudioProcessorParameter& makeupParameter (Corvalline& processor)
{
    return *processor.findParameter (ParameterIds::output);
}

// Spins until the flag is set or the time is up.
void waitBriefly (const std::atomic<bool>& flag, std::chrono::nanoseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;

    // Busy-waits without yielding, so the caller resumes as soon as the flag is set; once the
    // limit passes it returns with the flag possibly still unset.
    while (! flag.load() && std::chrono::steady_clock::now() < until) {}
}

int factoryPresetIndex (const juce::String& name)
{
    const auto& presets = getFactoryPresets();

    // Linear search by display name. FAIL ends the test case when no name matches, so the -1 below
    // only satisfies the return type.
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name)
            return (int) i;

    FAIL ("no factory preset " << name);
    return -1;
}
} // namespace

TEST_CASE ("A measurement covers three seconds in whole blocks", "[levelmatch]")
{
    struct Case
    {
        double rate;
        int blockSize;
        int blocks;
    };
    // Each count is the fewest whole blocks that reach three seconds. At 48000 Hz that is 144000
    // samples; 144000 / 512 = 281.25, so 282 blocks. At 44100 Hz, 132300 / 512 = 258.4 gives 259.
    // 144000 / 1000 is exactly 144, and 288000 / 64 is 4500.
    const auto c = GENERATE (Case { 48000.0, 512, 282 }, // 144384 samples
                             Case { 44100.0, 512, 259 },
                             Case { 48000.0, 1000, 144 }, // ends exactly on the last sample
                             Case { 96000.0, 64, 4500 });
    INFO (c.rate << " Hz, blocks of " << c.blockSize);

    ProcessorHarness h (c.rate, c.blockSize);
    h.useIdentitySettings();
    h.prepare();
    h.process (10, 0.5f);

    // measure returns how many blocks ran until the measurement ended, so a block more or less
    // shows up here.
    CHECK (h.measure (0.5f) == c.blocks);
    CHECK (h.matchState() == LevelMatchState::matched);
}

TEST_CASE ("A matched measurement moves the output gain by the level difference", "[levelmatch]")
{
    struct Case
    {
        float measuredAtDb, appliedAtDb, expectedGainDb, expectedMakeupDb;
        std::array<float, 2> channelShares { 1.0f, 1.0f };
    };
    // The correction is the level difference, and applying it adds that difference to whatever the
    // output holds at the time. Measured at -6 dB, the output sits 6 dB under the input, so the
    // correction is +6. Applied at 20, 20 + 6 = 26 is clamped to 24. Applied at -15, -15 - 6 = -21
    // is clamped to -18.
    const auto c = GENERATE (Case { 0.0f, 0.0f, 0.0f, 0.0f }, // identity: nothing to correct
                             Case { -6.0f, 0.0f, 6.0f, 6.0f },
                             Case { -6.0f, 0.0f, 6.0f, 6.0f, { 0.0f, 1.0f } }, // the right channel alone
                             Case { -6.0f, 20.0f, 6.0f, 24.0f },               // limited to the top of the range
                             Case { 6.0f, -15.0f, -6.0f, -18.0f });            // and to the bottom
    INFO ("measured at " << c.measuredAtDb << " dB, applied at " << c.appliedAtDb << " dB, channel shares "
                         << c.channelShares[0] << ", " << c.channelShares[1]);

    ProcessorHarness h;
    h.channelShares = c.channelShares;
    h.useIdentitySettings();
    h.set (ParameterIds::output, c.measuredAtDb);
    h.prepare();
    h.process (10, 0.5f);

    REQUIRE (h.measure (0.5f) == 282);
    REQUIRE (h.matchState() == LevelMatchState::matched);
    CHECK (h.processor.getLevelMatchStatus().correctionDb == Approx (c.expectedGainDb).margin (0.001));

    // The output moves between measuring and applying, so the expected makeup uses this value, not
    // the one measured at.
    h.set (ParameterIds::output, c.appliedAtDb);
    GestureCounter gestures (makeupParameter (h.processor));
    h.processor.applyLevelMatch();

    CHECK (h.outputDb() == Approx (c.expectedMakeupDb).margin (1e-4));
    CHECK (h.matchState() == LevelMatchState::idle);
    // The correction reaches the host as one complete gesture: exactly one begin, one value change
    // and one end.
    CHECK (gestures.begins == 1);
    CHECK (gestures.ends == 1);
    CHECK (gestures.valueChanges == 1);
}

TEST_CASE ("Near-silent input fails the measurement", "[levelmatch]")
{
    // A sine's mean energy per sample and channel is half its amplitude squared;
    // the limit of 1e-8 lies between 1.2e-4 and 1.6e-4.
    struct Case
    {
        float amplitude;
        LevelMatchState expectedState;
    };
    // Mean energy is a squared over 2. For 1.0e-4 that gives 5e-9 and for 1.2e-4 it gives 7.2e-9,
    // both under 1e-8, so both fail. For 1.6e-4 it gives 1.28e-8, which matches. Zero amplitude
    // still runs all 282 blocks before failing.
    const auto c = GENERATE (Case { 0.0f, LevelMatchState::failed },
                             Case { 1.0e-4f, LevelMatchState::failed },
                             Case { 1.2e-4f, LevelMatchState::failed },
                             Case { 1.6e-4f, LevelMatchState::matched });
    INFO ("amplitude " << c.amplitude);

    ProcessorHarness h;
    h.useIdentitySettings();
    h.prepare();
    h.process (10, c.amplitude);

    REQUIRE (h.measure (c.amplitude) == 282);
    CHECK (h.matchState() == c.expectedState);
}

TEST_CASE ("Mix and bypass are checked on the last block of a measurement", "[levelmatch]")
{
    // Blocks count from the request, so block 281 is the 282nd and last at the harness's default
    // rate and block size.
    constexpr int lastBlock = 281;

    // Sets parameters before block n and says whether the host bypasses it.
    using Script = std::function<bool (ProcessorHarness&, int n)>;
    struct Case
    {
        const char* name;
        Script script;
        LevelMatchState expectedState;
    };

    // Mix is in percent here: 98.9 lies under the 99.9 floor and fails, while 99.9 passes. A mix
    // drop or bypass in the middle of the measurement leaves it matched, since only the settings
    // at its last block decide.
    const auto c = GENERATE (values<Case> ({
        { "mix 98.9 %",
          [] (ProcessorHarness& h, int n) { if (n == 0) h.set (ParameterIds::mix, 98.9f); return false; },
          LevelMatchState::failed },
        { "mix 99.9 %",
          [] (ProcessorHarness& h, int n) { if (n == 0) h.set (ParameterIds::mix, 99.9f); return false; },
          LevelMatchState::matched },
        { "mix lowered only during the measurement",
          [] (ProcessorHarness& h, int n) {
              if (n == 100) h.set (ParameterIds::mix, 50.0f);
              if (n == 200) h.set (ParameterIds::mix, 100.0f);
              return false; },
          LevelMatchState::matched },
        { "bypass parameter on at the end",
          [] (ProcessorHarness& h, int n) { if (n == lastBlock) h.set (ParameterIds::bypass, 1.0f); return false; },
          LevelMatchState::failed },
        { "host bypass of the last block",
          [] (ProcessorHarness&, int n) { return n == lastBlock; },
          LevelMatchState::failed },
        { "bypass parameter toggled during the measurement",
          [] (ProcessorHarness& h, int n) {
              if (n == 100) h.set (ParameterIds::bypass, 1.0f);
              if (n == 150) h.set (ParameterIds::bypass, 0.0f);
              return false; },
          LevelMatchState::matched },
        { "host bypass during the measurement",
          [] (ProcessorHarness&, int n) { return n >= 100 && n < 150; },
          LevelMatchState::matched },
    }));
    INFO (c.name);

    ProcessorHarness h;
    h.useIdentitySettings();
    h.prepare();
    h.process (10, 0.5f);
    REQUIRE (h.processor.requestLevelMatch());

    // Before every block the measurement must still be running, so no case may end it early; the
    // outcome is read only after block 281.
    for (int n = 0; n <= lastBlock; ++n)
    {
        REQUIRE (h.matchState() != LevelMatchState::matched);
        REQUIRE (h.matchState() != LevelMatchState::failed);
        // The script's return value is passed on as the host-bypass flag for this block.
        h.process (0.5f, c.script (h, n));
    }

    CHECK (h.matchState() == c.expectedState);
}

TEST_CASE ("A new request restarts a running measurement", "[levelmatch]")
{
    ProcessorHarness h;
    h.useIdentitySettings();
    h.set (ParameterIds::output, -6.0f);
    h.prepare();
    REQUIRE (h.processor.requestLevelMatch());
    h.process (100, 0.5f);

    // Back to unity gain, and past the gain ramp, before asking again: only
    // what follows the second request may count.
    h.set (ParameterIds::output, 0.0f);
    // The state is still measuring from the first request, which has 100 blocks at -6 dB behind
    // it.
    h.process (5, 0.5f);
    REQUIRE (h.matchState() == LevelMatchState::measuring);

    // measure requests again. 282 blocks and a 0 dB correction show that nothing from before the
    // second request was kept.
    CHECK (h.measure (0.5f) == 282);
    CHECK (h.matchState() == LevelMatchState::matched);
    CHECK (h.processor.getLevelMatchStatus().correctionDb == Approx (0.0f).margin (0.001));
}

TEST_CASE ("prepareToPlay returns meters and level match to idle", "[levelmatch][meters]")
{
    ProcessorHarness h;
    // A -30 dB threshold compresses the 0.5 sine, so gain reduction reads above zero before
    // prepare has to clear it.
    h.set (ParameterIds::threshold, -30.0f);
    h.prepare();
    REQUIRE (h.processor.requestLevelMatch());
    h.process (100, 0.5f);
    REQUIRE (h.matchState() == LevelMatchState::measuring);
    REQUIRE (h.processor.getMeterReadings().gainReductionDb > 0.0f);

    SECTION ("a running measurement is abandoned")
    {
        h.prepare();
        CHECK (h.matchState() == LevelMatchState::idle);
        CHECK (h.processor.getMeterReadings().gainReductionDb == 0.0f);
        CHECK (h.processor.getMeterReadings().inputPeak == 0.0f);
        CHECK (h.processor.getMeterReadings().outputPeak == 0.0f);

        // 300 blocks outlast a whole 282-block measurement, so a measurement left running would
        // have ended within them.
        for (int n = 0; n < 300; ++n)
        {
            h.process (0.5f);
            REQUIRE (h.matchState() == LevelMatchState::idle);
        }
    }

    SECTION ("a pending request survives and starts with the next block")
    {
        // Catch2 reruns the setup above for each section, so here the 100-block measurement is
        // running again when the second request arrives just before prepare.
        REQUIRE (h.processor.requestLevelMatch());
        h.prepare();
        CHECK (h.processor.getLevelMatchStatus().requested);
        CHECK (h.matchState() == LevelMatchState::idle);
        // The kept request starts a fresh measurement with the next block, which takes the full
        // 282 blocks.
        CHECK (h.blocksUntilMeasurementEnds (0.5f) == 282);
    }
}

TEST_CASE ("applyLevelMatch changes the output gain only for a finished match", "[levelmatch]")
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorHarness&)> reach;
        LevelMatchState stateAfter;
    };
    // Only a finished match may act. A failed one is consumed and the state goes back to idle, but
    // the output stays at -6 dB and no gesture is sent.
    const auto c = GENERATE (values<Case> ({
        { "idle", [] (ProcessorHarness&) {}, LevelMatchState::idle },
        { "pending request", [] (ProcessorHarness& h) { REQUIRE (h.processor.requestLevelMatch()); }, LevelMatchState::idle },
        { "measuring",
          [] (ProcessorHarness& h) {
              REQUIRE (h.processor.requestLevelMatch());
              h.process (10, 0.5f);
          },
          LevelMatchState::measuring },
        { "failed: handed on as a failure", [] (ProcessorHarness& h) { REQUIRE (h.measure (0.0f) == 282); },
          LevelMatchState::idle },
    }));
    INFO (c.name);

    ProcessorHarness h;
    h.useIdentitySettings();
    h.set (ParameterIds::output, -6.0f);
    h.prepare();
    c.reach (h);
    GestureCounter gestures (makeupParameter (h.processor));

    h.processor.applyLevelMatch();

    // An exact comparison: the parameter must not be written at all.
    CHECK (h.outputDb() == -6.0f);
    CHECK (h.matchState() == c.stateAfter);
    CHECK (gestures.begins == 0);
    CHECK (gestures.valueChanges == 0);
}

TEST_CASE ("Loading a preset or a state cancels a running measurement", "[levelmatch][state]")
{
    // Every way in which other settings arrive while a match is measured.
    using Load = std::function<void (Corvalline & target, Corvalline & source, const ScratchFolder& scratch)>;
    struct Case
    {
        const char* name;
        Load load;
    };

    // These are the three routes by which new settings reach the processor mid-measurement; each
    // must cancel it.
    const auto c = GENERATE (values<Case> ({
        { "factory preset",
          [] (Corvalline& target, Corvalline&, const ScratchFolder&) {
              target.applyFactoryPreset (factoryPresetIndex ("Vocals / Steady Lead"));
          } },
        { "host state",
          [] (Corvalline& target, Corvalline& source, const ScratchFolder&) {
              juce::MemoryBlock chunk;
              source.getStateInformation (chunk);
              target.setStateInformation (chunk.getData(), (int) chunk.getSize());
          } },
        { "preset file",
          [] (Corvalline& target, Corvalline& source, const ScratchFolder& scratch) {
              const auto file = scratch.file ("Steady Lead.corvalline");
              REQUIRE (source.savePresetToFile (file));
              REQUIRE (target.loadPresetFromFile (file));
          } },
    }));
    INFO (c.name);

    ScratchFolder scratch ("corvalline-levelmatch-");
    Corvalline source;
    // The source holds the same preset the factory-preset case loads directly, so every route ends
    // at the same settings.
    source.applyFactoryPreset (factoryPresetIndex ("Vocals / Steady Lead"));

    // Measured on the first preset with the output 6 dB down, a match would
    // lift the output of the freshly loaded one.
    ProcessorHarness h;
    h.set (ParameterIds::output, -6.0f);
    h.prepare();
    REQUIRE (h.processor.requestLevelMatch());
    // 141 blocks of 512 samples at 48 kHz is 72192 samples, about 1.5 s, or half a measurement.
    h.process (141, 0.5f); // 1.5 s
    REQUIRE (h.matchState() == LevelMatchState::measuring);

    c.load (h.processor, source, scratch);
    // The loaded preset brings the output back to 0 dB, which a stale match from the -6 dB
    // measurement would raise.
    REQUIRE (h.outputDb() == 0.0f);

    // 141 + 188 = 329 blocks runs well past the old measurement's 282-block end. applyLevelMatch
    // after every block would apply a stale result the moment one appeared.
    for (int n = 0; n < 188; ++n) // 2 s
    {
        h.process (0.5f);
        h.processor.applyLevelMatch();
        REQUIRE (h.matchState() == LevelMatchState::idle);
    }

    CHECK (h.outputDb() == 0.0f);

    // The next request measures the loaded preset as usual.
    CHECK (h.measure (0.5f) == 282);
    CHECK (h.matchState() == LevelMatchState::matched);
}

TEST_CASE ("A level match that no audio reaches for three seconds of wall time ends as such", "[levelmatch]")
{
    // At 1 kHz a measurement takes thirty blocks of 100 samples.
    struct Workflow
    {
        Workflow() { metering.prepare (1000.0); }

        void block (float level = 0.5f)
        {
            BlockLevels levels;
            levels.inputPeak = levels.outputPeak = level;
            // Input and output energy are equal, so a finished match finds no level difference.
            levels.dryEnergy = levels.outputEnergy = 100.0 * level * level;
            levels.numChannels = 1;
            levels.numSamples = 100;
            metering.process (levels, moderateEngineSettings());
        }

        // Steps the workflow as its timer does, at 30 Hz of the fake clock.
        void wait (double ms)
        {
            // Each tick advances the fake clock by one 30 Hz period, about 33.3 ms, and polls
            // once, as the processor's timer would.
            for (const double end = nowMs + ms; nowMs < end;)
            {
                nowMs += 1000.0 / 30.0;
                levelMatch.poll();
            }
        }

        Metering metering;
        double nowMs = 1000.0;
        int applied = 0;
        // LevelMatch is given the metering, a callback that receives each applied correction
        // (counted in applied), and a millisecond clock read from nowMs.
        LevelMatch levelMatch { metering, [this] (float) { ++applied; }, [this] { return nowMs; } };
    };

    struct Case
    {
        const char* name;
        int blocksBeforeSilence;
    };
    const auto c = GENERATE (Case { "a request that no block takes", 0 },
                             Case { "a measurement whose audio stops", 10 });
    INFO (c.name);

    Workflow w;
    REQUIRE (w.levelMatch.request (moderateEngineSettings()));

    for (int n = 0; n < c.blocksBeforeSilence; ++n)
    {
        w.block();
        w.wait (100.0);
    }

    // After 2900 ms without a block (3000 ms when the last block was followed by a 100 ms wait)
    // nothing has ended yet. The next 150 ms crosses three seconds, and the match ends as noAudio,
    // clearing the request.
    w.wait (2900.0);
    CHECK (w.levelMatch.status().lastOutcome == LevelMatchOutcome::none);

    w.wait (150.0);
    const auto status = w.levelMatch.status();
    CHECK (status.lastOutcome == LevelMatchOutcome::noAudio);
    CHECK (status.outcomes == 1);
    CHECK_FALSE (status.requested);
    CHECK (status.state == LevelMatchState::idle);

    // Audio that comes back later finishes nothing and applies nothing.
    for (int n = 0; n < 40; ++n)
        w.block();

    w.wait (100.0);
    CHECK (w.levelMatch.status().outcomes == 1);
    CHECK (w.applied == 0);

    SECTION ("slow audio is audio: a block every 2.9 s keeps a measurement going to its end")
    {
        REQUIRE (w.levelMatch.request (moderateEngineSettings()));

        // Each 2.9 s gap stays under the three-second limit, so thirty blocks spread over about 87
        // s still end in a match.
        for (int n = 0; n < 30; ++n)
        {
            w.block();
            w.wait (2900.0);
        }

        CHECK (w.levelMatch.status().lastOutcome == LevelMatchOutcome::matched);
        CHECK (w.applied == 1);
    }

    SECTION ("silence that arrives is measured, and fails as near-silent")
    {
        REQUIRE (w.levelMatch.request (moderateEngineSettings()));

        // Zero-level blocks still count as arriving audio, so the measurement runs to its end and
        // fails on energy rather than timing out.
        for (int n = 0; n < 30; ++n)
        {
            w.block (0.0f);
            w.wait (100.0);
        }

        CHECK (w.levelMatch.status().lastOutcome == LevelMatchOutcome::failed);
        CHECK (w.applied == 0);
    }
}

TEST_CASE ("A level match is refused below 99.9 % mix or with bypass on, at its start and its end", "[levelmatch]")
{
    struct Case
    {
        float mix;
        bool bypass;
        bool allowed;
    };
    // Mix is a fraction here: 0.999 is the lowest value allowed, and 0.998 is already refused.
    const auto c = GENERATE (Case { 1.0f, false, true }, Case { 0.999f, false, true }, Case { 0.998f, false, false },
                             Case { 0.99f, false, false }, Case { 1.0f, true, false });
    INFO ("mix " << c.mix << ", bypass " << c.bypass);

    EngineParams params;
    params.mix = c.mix;
    params.bypass = c.bypass;
    CHECK (levelMatchAllowed (params) == c.allowed);

    // The same rule decides how a measurement that ends at these settings ends.
    Metering metering;
    metering.prepare (1000.0);
    metering.requestMatch();
    BlockLevels levels;
    // One 3000-sample block at 1000 Hz completes a whole measurement, so the settings passed with
    // it are the settings at its end.
    levels.dryEnergy = levels.outputEnergy = 25.0;
    levels.numChannels = 1;
    levels.numSamples = 3000;
    metering.process (levels, params);
    CHECK (metering.pollMatch() == (c.allowed ? LevelMatchState::matched : LevelMatchState::failed));
}

TEST_CASE ("No correction arrives once a cancel that lands in a measurement's last block has returned", "[levelmatch][concurrency]")
{
    // Three blocks make a measurement at this rate. Each round the audio
    // thread processes the last one while this thread cancels at a varying
    // moment and the message thread hands each finished result on at once.
    constexpr double rate = 100.0;
    constexpr int blockSamples = 100;
    constexpr int rounds = 2000;

    const auto params = moderateEngineSettings();
    BlockLevels block;
    // Input energy is twice the output energy, so every round ends matched with a correction for
    // the message thread to hand on.
    block.dryEnergy = 2.0;
    block.outputEnergy = 1.0;
    block.numChannels = 2;
    block.numSamples = blockSamples;

    Metering metering;
    metering.prepare (rate);

    std::atomic<bool> cancelling { false };
    std::atomic<bool> cancelReturned { false };
    std::atomic<int> appliedAfterCancel { 0 };
    std::atomic<int> applied { 0 };
    LevelMatch match (
        metering,
        [&] (float) {
            // A correction takes a while to reach the parameter and the host:
            // a cancel that comes meanwhile gets every chance to return early.
            waitBriefly (cancelling, std::chrono::milliseconds (5));
            // Inside the callback, waits up to 5 ms for a cancel to start, then up to 100 µs for
            // it to return. Any correction counted after cancelReturned is set means one arrived
            // after cancel had returned.
            waitBriefly (cancelReturned, std::chrono::microseconds (100));

            ++applied;
            if (cancelReturned.load())
                ++appliedAfterCancel;
        },
        [] { return 0.0; });

    std::atomic<bool> done { false };
    std::thread messageThread ([&] {
        while (! done.load())
        {
            // Hands a matched result on as soon as the metering reports one, with no timer delay.
            if (metering.pollMatch() == LevelMatchState::matched)
                match.poll();
            else
                std::this_thread::yield();
        }
    });

    std::atomic<int> lastBlockOfRound { -1 };
    std::atomic<int> lastBlockDone { -1 };
    std::thread audioThread ([&] {
        for (int round = 0; round < rounds; ++round)
        {
            // A round starts only after the previous round's last block is done and its cancel has
            // returned, so rounds never overlap.
            while (lastBlockDone.load() != round - 1 || cancelReturned.load() != (round > 0))
                std::this_thread::yield();

            cancelling = false;
            cancelReturned = false;
            metering.requestMatch();
            metering.process (block, params);
            metering.process (block, params);
            // Published just before the third and last block, so the main thread can time its
            // cancel against that block.
            lastBlockOfRound = round;
            metering.process (block, params);
            lastBlockDone = round;
        }
    });

    for (int round = 0; round < rounds; ++round)
    {
        while (lastBlockOfRound.load() != round)
            std::this_thread::yield();

        // From at once to after the hand-over, which on a busy machine may
        // need this thread to make way.
        for (volatile int spin = (round * 37) % 8192; spin > 0; --spin) {}

        for (int turns = round % 4; turns > 0; --turns)
            std::this_thread::yield();

        cancelling = true;
        match.cancel();
        cancelReturned = true;
    }

    audioThread.join();
    done = true;
    messageThread.join();

    INFO ("corrections applied before the cancel: " << applied.load());
    CHECK (appliedAfterCancel.load() == 0);
    // After the final cancel, the metering holds no finished match.
    CHECK (metering.pollMatch() == LevelMatchState::idle);
}
