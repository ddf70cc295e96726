/*
 * Tests the level-match measurement and the meters of Metering. A fixture prepares it at 1 kHz and
 * feeds the same stereo block again and again. The match tests follow one measurement from
 * requestMatch through process calls, watched with pollMatch, to takeMatchResult. They also cancel
 * it at each stage. The meter test checks the jump to a block's peaks, the per-block decay and the
 * reset done by prepare.
 */
#include "engine/Metering.h"
#include "EngineSettings.h"

#include <catch2/catch.hpp>

#include <cmath>
#include <limits>

namespace
{
// At 1 kHz a measurement takes 3000 samples: thirty blocks of 100.
constexpr double rate = 1000.0;
constexpr int blocksPerMeasurement = 30;

// A stereo block of 100 samples whose output carries a quarter of the input's energy.
BlockLevels quarterEnergyBlock()
{
    BlockLevels block;
    block.gainReductionDb = 3.0f;
    block.inputPeak = 0.5f;
    block.outputPeak = 0.25f;
    block.dryEnergy = 2.0;
    block.outputEnergy = 0.5;
    block.numChannels = 2;
    block.numSamples = 100;
    return block;
}

struct MeteringFixture
{
    MeteringFixture() { metering.prepare (rate); }

    // Feeds blocks until the measurement leaves the measuring state; returns how many.
    int blocksUntilFinished (int limit = 1000)
    {
        // Counts from one, so a measurement that finishes on its first block returns 1. It gives
        // -1 if the limit passes without the state leaving measuring.
        for (int n = 1; n <= limit; ++n)
        {
            metering.process (block, params);

            if (metering.pollMatch() != LevelMatchState::measuring)
                return n;
        }

        return -1;
    }

    Metering metering;
    BlockLevels block = quarterEnergyBlock();
    EngineParams params = moderateEngineSettings();
};
} // namespace

TEST_CASE ("Metering: a measurement ends with a correction that is handed out once", "[metering][levelmatch]")
{
    MeteringFixture f;
    f.metering.requestMatch();

    CHECK (f.blocksUntilFinished() == blocksPerMeasurement);
    REQUIRE (f.metering.pollMatch() == LevelMatchState::matched);

    const auto correction = f.metering.takeMatchResult();
    REQUIRE (correction.has_value());
    // 60 is thirty blocks of dry energy 2.0 and 15 is thirty blocks of output energy 0.5. Their
    // ratio of 4 gives about 6.02 dB.
    CHECK (*correction == (float) (10.0 * std::log10 (60.0 / 15.0)));
    // Taking the result returns the state to idle, so a second take finds nothing.
    CHECK (f.metering.pollMatch() == LevelMatchState::idle);
    CHECK_FALSE (f.metering.takeMatchResult().has_value());
}

TEST_CASE ("Metering: a cancel drops the request, the measurement or its result", "[metering][levelmatch]")
{
    struct Case
    {
        const char* name;
        int blocksBeforeCancel;
    };
    // GENERATE runs the whole test once per case, cancelling at the request, mid-run, one block
    // short of the end and after the result is ready.
    const auto c = GENERATE (Case { "pending request", 0 },
                             Case { "running measurement", 10 },
                             Case { "before the last block", blocksPerMeasurement - 1 },
                             Case { "finished result", blocksPerMeasurement });
    INFO (c.name);

    MeteringFixture f;
    f.metering.requestMatch();

    for (int n = 0; n < c.blocksBeforeCancel; ++n)
        f.metering.process (f.block, f.params);

    f.metering.cancelMatch();

    // Running two measurements' worth of blocks shows the cancelled measurement never resumes.
    for (int n = 0; n < 2 * blocksPerMeasurement; ++n)
    {
        f.metering.process (f.block, f.params);
        REQUIRE (f.metering.pollMatch() == LevelMatchState::idle);
    }

    CHECK_FALSE (f.metering.takeMatchResult().has_value());

    // A cancel leaves nothing behind that disturbs the next measurement.
    f.metering.requestMatch();
    // A full thirty blocks again shows no partial sums survived the cancel.
    CHECK (f.blocksUntilFinished() == blocksPerMeasurement);
    CHECK (f.metering.pollMatch() == LevelMatchState::matched);
}

TEST_CASE ("Metering: meters jump to a block's value and fall by 0.92 per block", "[metering][meters]")
{
    MeteringFixture f;
    f.metering.process (f.block, f.params);

    CHECK (f.metering.readMeters().gainReductionDb == 3.0f);
    CHECK (f.metering.readMeters().inputPeak == 0.5f);
    CHECK (f.metering.readMeters().outputPeak == 0.25f);

    // A non-finite value counts as silence.
    f.block.gainReductionDb = 0.0f;
    f.block.inputPeak = std::numeric_limits<float>::quiet_NaN();
    f.block.outputPeak = std::numeric_limits<float>::infinity();
    f.metering.process (f.block, f.params);

    // The new values of 0, NaN and infinity all count as 0. Each meter therefore keeps its decayed
    // old value, for example 3.0 × 0.92 = 2.76.
    CHECK (f.metering.readMeters().gainReductionDb == 3.0f * 0.92f);
    CHECK (f.metering.readMeters().inputPeak == 0.5f * 0.92f);
    CHECK (f.metering.readMeters().outputPeak == 0.25f * 0.92f);

    f.metering.prepare (rate);
    CHECK (f.metering.readMeters().gainReductionDb == 0.0f);
    CHECK (f.metering.readMeters().inputPeak == 0.0f);
    CHECK (f.metering.readMeters().outputPeak == 0.0f);
}
