#include "Metering.h"

#include <algorithm>
#include <cmath>

// The audio thread publishes the level match's progress; it may not lock.
static_assert (std::atomic<LevelMatchState>::is_always_lock_free);

namespace
{
// A meter jumps up to a new block maximum and otherwise falls by 0.92 per block.
// A non-finite block value counts as silence so that one bad block cannot
// freeze the reading.
float decayedMeter (float previous, float blockValue) noexcept
{
    const float value = std::isfinite (blockValue) ? blockValue : 0.0f;
    return std::max (previous * 0.92f, value);
}
} // namespace

void Metering::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    matchSamplesLeft = 0;
    matchState.exchange (LevelMatchState::idle);
    grMeterDb.exchange (0.0f);
    inputMeter.exchange (0.0f);
    outputMeter.exchange (0.0f);
}

void Metering::process (const BlockLevels& block, const EngineParams& params) noexcept
{
    // Only this thread writes the count and the meters: plain stores publish them.
    blockCount.store (blockCount.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    publishMeters (block);
    advanceMatch (block, params);
}

void Metering::publishMeters (const BlockLevels& block) noexcept
{
    const auto publish = [] (std::atomic<float>& meter, float blockValue) {
        meter.store (decayedMeter (meter.load (std::memory_order_relaxed), blockValue), std::memory_order_release);
    };

    publish (grMeterDb, block.gainReductionDb);
    publish (inputMeter, block.inputPeak);
    publish (outputMeter, block.outputPeak);
}

MeterReadings Metering::readMeters() const noexcept
{
    return { grMeterDb.load(), inputMeter.load(), outputMeter.load() };
}

void Metering::advanceMatch (const BlockLevels& block, const EngineParams& params) noexcept
{
    // A read first: the exchange, a locked instruction, only for a waiting request.
    if (matchRequested.load (std::memory_order_relaxed) && matchRequested.exchange (false))
    {
        matchSamplesLeft = (int) (sampleRate * 3.0);
        matchInputEnergy = 0.0;
        matchOutputEnergy = 0.0;
        matchSampleCount = 0;
        matchState.exchange (LevelMatchState::measuring);
    }

    if (matchSamplesLeft <= 0)
        return;

    // Cancelled since the last block.
    if (matchState.load() != LevelMatchState::measuring)
    {
        matchSamplesLeft = 0;
        return;
    }

    matchInputEnergy += block.dryEnergy;
    matchOutputEnergy += block.outputEnergy;
    matchSampleCount += (std::int64_t) block.numChannels * (std::int64_t) block.numSamples;
    matchSamplesLeft -= block.numSamples;

    if (matchSamplesLeft <= 0)
        finishMatch (params);
}

void Metering::finishMatch (const EngineParams& params) noexcept
{
    const double meanInputEnergy = matchInputEnergy / (double) std::max ((std::int64_t) 1, matchSampleCount);
    // Non-finite sums (from non-finite audio) fail rather than publish a bogus gain.
    const bool failed = ! std::isfinite (matchInputEnergy) || ! std::isfinite (matchOutputEnergy)
                        || meanInputEnergy < 1e-8 || matchOutputEnergy < 1e-12
                        || ! levelMatchAllowed (params);

    if (! failed)
        matchGainDb.exchange ((float) (10.0 * std::log10 (matchInputEnergy / matchOutputEnergy)));

    // Only over a measuring state: a cancel that came in during this block wins.
    auto measuring = LevelMatchState::measuring;
    matchState.compare_exchange_strong (measuring, failed ? LevelMatchState::failed : LevelMatchState::matched);
}

void Metering::requestMatch() noexcept
{
    matchRequested.exchange (true);
}

void Metering::cancelMatch() noexcept
{
    matchRequested.exchange (false);
    matchState.exchange (LevelMatchState::idle);
}

LevelMatchState Metering::pollMatch() const noexcept
{
    return matchState.load();
}

bool Metering::isMatchRequested() const noexcept
{
    return matchRequested.load();
}

std::optional<float> Metering::takeMatchResult() noexcept
{
    if (matchState.load() != LevelMatchState::matched)
        return {};

    const float correction = matchGainDb.load();
    auto matched = LevelMatchState::matched;

    if (! matchState.compare_exchange_strong (matched, LevelMatchState::idle))
        return {};

    return correction;
}

bool Metering::takeMatchFailure() noexcept
{
    auto failed = LevelMatchState::failed;
    return matchState.compare_exchange_strong (failed, LevelMatchState::idle);
}

float Metering::lastMatchGainDb() const noexcept
{
    return matchGainDb.load();
}

std::uint32_t Metering::processedBlocks() const noexcept
{
    return blockCount.load();
}
