/*
 * Checks the processor's three meter readings (input peak, output peak and gain reduction) through
 * ProcessorHarness. It shows that a steady block maximum holds the peaks, and that after input
 * stops each reading falls by at most a factor of 0.92 per block. Under bypass, gain reduction
 * decays while the level meters keep reading. Zero-sample blocks change neither the meters nor a
 * running level-match measurement. useAudibleCompression provides the settings and decayed
 * provides the expected decay curve.
 */
#include "ProcessorHarness.h"

#include <catch2/catch.hpp>

namespace
{
// Settings under which a 0.5 sine is compressed by several dB.
void useAudibleCompression (ProcessorHarness& h)
{
    h.set (ParameterIds::threshold, -30.0f);
    h.set (ParameterIds::ratio, 4.0f);
}

float decayed (float value, int blocks)
{
    // Multiplies in float once per block, for example decayed (0.5, 2) = 0.5 × 0.92 × 0.92 =
    // 0.4232, so exact equality with the meter can hold.
    for (int k = 0; k < blocks; ++k)
        value *= 0.92f;

    return value;
}
} // namespace

TEST_CASE ("A steady block maximum holds the level meters", "[meters]")
{
    ProcessorHarness h;
    h.channelShares = GENERATE (std::array<float, 2> { 1.0f, 1.0f }, std::array<float, 2> { 0.0f, 1.0f });
    INFO ("channel shares " << h.channelShares[0] << ", " << h.channelShares[1]);
    h.useIdentitySettings();
    h.prepare();

    for (int n = 0; n < 50; ++n)
    {
        h.process (0.5f);
        CHECK (h.processor.getMeterReadings().inputPeak == 0.5f);
        CHECK (h.processor.getMeterReadings().outputPeak == 0.5f);
    }
}

TEST_CASE ("After the input stops the meters fall by 0.92 per block at most", "[meters]")
{
    ProcessorHarness h;
    useAudibleCompression (h);
    h.prepare();
    h.process (100, 0.5f);

    const float input = h.processor.getMeterReadings().inputPeak;
    const float output = h.processor.getMeterReadings().outputPeak;
    const float gainReduction = h.processor.getMeterReadings().gainReductionDb;
    REQUIRE (input == 0.5f);
    REQUIRE (gainReduction > 5.0f);

    for (int k = 1; k <= 40; ++k)
    {
        h.process (0.0f);
        INFO ("silent block " << k);
        // The input peak must follow the curve exactly; output and gain reduction need only stay
        // at or above it.
        CHECK (h.processor.getMeterReadings().inputPeak == decayed (input, k));
        CHECK (h.processor.getMeterReadings().outputPeak >= decayed (output, k));
        CHECK (h.processor.getMeterReadings().gainReductionDb >= decayed (gainReduction, k));
    }
}

TEST_CASE ("Bypass drives the gain-reduction meter to zero while the level meters keep working", "[meters]")
{
    const bool hostBypass = GENERATE (false, true);
    INFO ((hostBypass ? "host bypass" : "bypass parameter"));

    ProcessorHarness h;
    useAudibleCompression (h);
    h.prepare();
    h.process (100, 0.5f);

    const float gainReduction = h.processor.getMeterReadings().gainReductionDb;
    REQUIRE (gainReduction > 5.0f);
    REQUIRE (h.processor.getMeterReadings().outputPeak < 0.45f);

    if (! hostBypass)
        h.set (ParameterIds::bypass, 1.0f);

    for (int k = 1; k <= 60; ++k)
    {
        h.process (0.5f, hostBypass);
        INFO ("bypassed block " << k);
        // Bypass drives gain reduction toward zero, so it follows the same 0.92-per-block decay
        // exactly, as silent input does.
        CHECK (h.processor.getMeterReadings().gainReductionDb == decayed (gainReduction, k));
        CHECK (h.processor.getMeterReadings().inputPeak == 0.5f);

        // The 10 ms fade to the aligned dry signal ends within the second block.
        if (k >= 2)
            CHECK (h.processor.getMeterReadings().outputPeak == 0.5f);
    }
}

TEST_CASE ("A zero-sample block leaves meters and measurement untouched", "[meters][levelmatch]")
{
    const bool hostBypass = GENERATE (false, true);
    INFO ((hostBypass ? "host bypass" : "processBlock"));

    ProcessorHarness h;
    useAudibleCompression (h);
    h.prepare();
    h.process (30, 0.5f);
    REQUIRE (h.processor.requestLevelMatch());
    h.process (100, 0.5f);
    // After three silent blocks the meters are falling, so any block that touched them would
    // change these values.
    h.process (3, 0.0f); // falling meters would show a decay as well as a jump

    const float input = h.processor.getMeterReadings().inputPeak;
    const float output = h.processor.getMeterReadings().outputPeak;
    const float gainReduction = h.processor.getMeterReadings().gainReductionDb;
    REQUIRE (h.matchState() == LevelMatchState::measuring);

    juce::AudioBuffer<float> empty (2, 0);

    for (int n = 0; n < 5; ++n)
        h.processBuffer (empty, hostBypass);

    CHECK (h.processor.getMeterReadings().inputPeak == input);
    CHECK (h.processor.getMeterReadings().outputPeak == output);
    CHECK (h.processor.getMeterReadings().gainReductionDb == gainReduction);
    CHECK (h.matchState() == LevelMatchState::measuring);
    // 103 blocks have been measured (100 at 0.5 and 3 silent), and the empty blocks add none, so
    // 282 - 103 = 179 remain.
    CHECK (h.blocksUntilMeasurementEnds (0.5f) == 282 - 103);

    // A request stays pending until a block with samples takes it.
    const auto finished = h.matchState();
    REQUIRE (h.processor.requestLevelMatch());
    h.processBuffer (empty, hostBypass);
    CHECK (h.processor.getLevelMatchStatus().requested);
    CHECK (h.matchState() == finished);
}
