#pragma once

#include "EngineParams.h"

#include <atomic>
#include <cstdint>
#include <optional>

// Level-match progress as published by the audio thread.
enum class LevelMatchState
{
    idle,
    measuring,
    matched,
    failed
};

// The settings a level match measures under, when it starts and when it ends:
// the full mix, with bypass off. At a lower mix the dry signal would take part
// in the correction.
inline bool levelMatchAllowed (const EngineParams& params) noexcept
{
    return params.mix >= 0.999f && ! params.bypass;
}

// The three meters as last published: gain reduction in dB (positive), input and
// output peaks as linear levels.
struct MeterReadings
{
    float gainReductionDb = 0.0f;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
};

// What one processed block hands to the meters and to a running measurement.
struct BlockLevels
{
    float gainReductionDb = 0.0f;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    double dryEnergy = 0.0;
    double outputEnergy = 0.0;
    int numChannels = 0;
    int numSamples = 0;
};

// The three meters and the level-match measurement: the audio thread feeds
// each block's levels, other threads read, request and cancel through single
// atomics, without locks.
//
// A cancel returns the state to idle. The audio thread sees that with its next
// block and drops the running measurement, and a measurement that ends in the
// meantime publishes nothing over it, so no correction measured before the
// cancel can be applied after it.
class Metering
{
public:
    // Returns meters and measurement to idle; a pending request stays and is
    // taken by the next block. Not concurrent with process().
    void prepare (double sampleRate) noexcept;

    // Audio thread, once per block that holds samples.
    void process (const BlockLevels& block, const EngineParams& params) noexcept;

    // Any thread.
    void requestMatch() noexcept;
    void cancelMatch() noexcept;
    LevelMatchState pollMatch() const noexcept;
    bool isMatchRequested() const noexcept;

    // The finished measurement's correction in dB, handed out once: the state
    // returns to idle. Nothing unless a match is ready.
    std::optional<float> takeMatchResult() noexcept;

    // Returns a failed measurement to idle; says whether there was one.
    bool takeMatchFailure() noexcept;

    // The correction of the last measurement that passed its checks.
    float lastMatchGainDb() const noexcept;

    // Counts the blocks processed since construction: while it stands still, no
    // audio arrives.
    std::uint32_t processedBlocks() const noexcept;

    // Any thread.
    MeterReadings readMeters() const noexcept;

private:
    std::atomic<float> grMeterDb { 0.0f };
    std::atomic<float> inputMeter { 0.0f };
    std::atomic<float> outputMeter { 0.0f };
    std::atomic<LevelMatchState> matchState { LevelMatchState::idle };
    std::atomic<bool> matchRequested { false };
    std::atomic<float> matchGainDb { 0.0f };
    std::atomic<std::uint32_t> blockCount { 0 };

    void publishMeters (const BlockLevels& block) noexcept;
    void advanceMatch (const BlockLevels& block, const EngineParams& params) noexcept;
    void finishMatch (const EngineParams& params) noexcept;

    // Audio-thread bookkeeping of a running measurement.
    double sampleRate = 0.0;
    int matchSamplesLeft = 0;
    double matchInputEnergy = 0.0;
    double matchOutputEnergy = 0.0;
    std::int64_t matchSampleCount = 0;
};
