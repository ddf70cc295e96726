/*
 * Feeds non-finite samples into the processor and checks two things: the meters stay finite, and a
 * level-match measurement through them fails while keeping its previous correction. badAudioCases
 * lists the kinds of bad input, and processBadBlock writes one of them into both channels of a
 * block. Each test runs every case. The meter test compares a disturbed harness against a
 * reference fed the same sine, and expects the two to agree within 1 % thirty blocks after the bad
 * audio.
 */
#include "ProcessorHarness.h"

#include <catch2/catch.hpp>

#include <limits>

namespace
{
struct BadAudio
{
    const char* name;
    float value;
    bool wholeBlock; // otherwise a single sample in the middle of the block
};

const BadAudio badAudioCases[] = {
    { "NaN block", std::numeric_limits<float>::quiet_NaN(), true },
    { "+inf block", std::numeric_limits<float>::infinity(), true },
    { "-inf block", -std::numeric_limits<float>::infinity(), true },
    { "one NaN sample", std::numeric_limits<float>::quiet_NaN(), false },
    { "one +inf sample", std::numeric_limits<float>::infinity(), false },
};

void processBadBlock (ProcessorHarness& h, const BadAudio& bad)
{
    juce::AudioBuffer<float> buffer (2, h.blockSize);
    buffer.clear();

    // A single bad sample sits at blockSize / 2 in each channel, for example index 256 of a
    // 512-sample block.
    for (int c = 0; c < 2; ++c)
    {
        if (bad.wholeBlock)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), bad.value, h.blockSize);
        else
            buffer.setSample (c, h.blockSize / 2, bad.value);
    }

    h.processBuffer (buffer);
}

bool metersFinite (const Corvalline& p)
{
    return std::isfinite (p.getMeterReadings().gainReductionDb) && std::isfinite (p.getMeterReadings().inputPeak)
           && std::isfinite (p.getMeterReadings().outputPeak);
}

void useAudibleCompression (ProcessorHarness& h)
{
    h.set (ParameterIds::threshold, -30.0f);
    h.set (ParameterIds::ratio, 4.0f);
}
} // namespace

TEST_CASE ("Meters stay finite through non-finite audio and recover after it", "[meters][nonfinite]")
{
    const auto bad = GENERATE (from_range (std::begin (badAudioCases), std::end (badAudioCases)));
    INFO (bad.name);

    // The reference hears only the sine; the other one gets three bad blocks.
    ProcessorHarness reference, disturbed;

    for (auto* h : { &reference, &disturbed })
    {
        useAudibleCompression (*h);
        h->prepare();
        h->process (50, 0.5f);
    }

    for (int n = 0; n < 3; ++n)
    {
        reference.process (0.5f);
        processBadBlock (disturbed, bad);
        // Finiteness is checked after every bad block, not just at the end.
        REQUIRE (metersFinite (disturbed.processor));
    }

    for (int n = 0; n < 30; ++n)
    {
        reference.process (0.5f);
        disturbed.process (0.5f);
        REQUIRE (metersFinite (disturbed.processor));
    }

    const auto& r = reference.processor;
    const auto& d = disturbed.processor;
    // Input peak must match exactly after thirty identical sine blocks; output peak and gain
    // reduction may differ by 1 %.
    CHECK (d.getMeterReadings().inputPeak == r.getMeterReadings().inputPeak);
    CHECK (d.getMeterReadings().outputPeak == Approx (r.getMeterReadings().outputPeak).epsilon (0.01));
    CHECK (d.getMeterReadings().gainReductionDb == Approx (r.getMeterReadings().gainReductionDb).epsilon (0.01));
}

TEST_CASE ("A measurement through non-finite audio fails and keeps the last gain", "[levelmatch][nonfinite]")
{
    const auto bad = GENERATE (from_range (std::begin (badAudioCases), std::end (badAudioCases)));
    INFO (bad.name);

    ProcessorHarness h;
    h.useIdentitySettings();
    h.set (ParameterIds::output, -6.0f);
    h.prepare();
    REQUIRE (h.measure (0.5f) == 282);
    REQUIRE (h.matchState() == LevelMatchState::matched);
    const float lastGain = h.processor.getLevelMatchStatus().correctionDb;

    REQUIRE (h.processor.requestLevelMatch());
    h.process (100, 0.5f);
    processBadBlock (h, bad);
    // 100 good blocks plus the bad one make 101, and the measurement still ends on its usual
    // 282-block schedule.
    REQUIRE (h.blocksUntilMeasurementEnds (0.5f) == 282 - 101);

    CHECK (h.matchState() == LevelMatchState::failed);
    // The correction still shows the value from the first, successful match.
    CHECK (h.processor.getLevelMatchStatus().correctionDb == lastGain);
}
