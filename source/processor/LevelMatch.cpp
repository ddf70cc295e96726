/*
 * Drives a level match from the message thread: request checks the settings, asks the metering to
 * measure and starts a 30 Hz timer, and each poll then applies a correction, records a failure or,
 * after noAudioTimeoutMs without new audio blocks, gives up. The timer stops itself once nothing
 * is under way. A result is taken and applied under the same recursive lock that cancel holds.
 */
#include "LevelMatch.h"

LevelMatch::LevelMatch (Metering& meteringToUse, ApplyCorrection applyCorrection, Clock clockToUse)
    : metering (meteringToUse), apply (std::move (applyCorrection)), clock (std::move (clockToUse))
{
}

LevelMatch::~LevelMatch()
{
    stopTimer();
}

bool LevelMatch::request (const EngineParams& params)
{
    if (! levelMatchAllowed (params))
        return false;

    metering.requestMatch();
    // The silence clock restarts with each request, so a timestamp from an earlier match cannot
    // end this one at once.
    blocksAtLastAudio = metering.processedBlocks();
    lastAudioMs = clock();

    if (! isTimerRunning())
        startTimerHz (30);

    return true;
}

// Leaves the timer alone, as hosts restore state on threads of their own: its
// next tick finds nothing under way and stops it.
void LevelMatch::cancel() noexcept
{
    const std::lock_guard<std::recursive_mutex> lock (applyingResult);
    metering.cancelMatch();
}

void LevelMatch::timerCallback()
{
    poll();

    if (! isUnderWay())
        stopTimer();
}

void LevelMatch::poll()
{
    const std::lock_guard<std::recursive_mutex> lock (applyingResult);

    if (const auto correction = metering.takeMatchResult())
    {
        apply (*correction);
        finish (LevelMatchOutcome::matched);
    }
    else if (metering.takeMatchFailure())
    {
        finish (LevelMatchOutcome::failed);
    }
    else if (isUnderWay() && audioHasStopped())
    {
        metering.cancelMatch();
        finish (LevelMatchOutcome::noAudio);
    }
}

bool LevelMatch::isUnderWay() const noexcept
{
    // Under way from the moment the request is placed until the audio thread publishes a state
    // other than measuring.
    return metering.isMatchRequested() || metering.pollMatch() == LevelMatchState::measuring;
}

bool LevelMatch::audioHasStopped()
{
    const auto blocks = metering.processedBlocks();
    const auto now = clock();

    if (blocks != blocksAtLastAudio)
    {
        blocksAtLastAudio = blocks;
        lastAudioMs = now;
    }

    // Example: blocks last changed at 1000 ms; at 4000 ms the gap reaches 3000 and the match ends
    // as noAudio.
    return now - lastAudioMs >= noAudioTimeoutMs;
}

void LevelMatch::finish (LevelMatchOutcome outcome)
{
    lastOutcome = outcome;
    ++outcomes;
}

LevelMatchStatus LevelMatch::status() const
{
    return { metering.pollMatch(), metering.isMatchRequested(), metering.lastMatchGainDb(), lastOutcome, outcomes };
}
