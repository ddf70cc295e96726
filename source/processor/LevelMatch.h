#pragma once

#include "engine/Metering.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <mutex>

// How a level match ended, for the window to report.
enum class LevelMatchOutcome
{
    none,
    matched,
    failed,
    noAudio
};

// What the window shows of the level match.
struct LevelMatchStatus
{
    LevelMatchState state = LevelMatchState::idle; // as the audio thread last published it
    bool requested = false;                        // asked for, and not yet taken by the audio thread
    float correctionDb = 0.0f;                     // of the last measurement that passed its checks
    LevelMatchOutcome lastOutcome = LevelMatchOutcome::none;
    int outcomes = 0; // how many measurements have ended so far: a change is news
};

// The message-thread side of a level match: checks and places the request,
// hands a finished correction to the output gain and records how each match
// ended. While one is under way a timer of its own does so 30 times a second,
// so a result takes effect at once whether or not a window is open, and never
// later on settings that have changed since.
//
// A request or measurement that sees no audio block for a few seconds of wall
// time ends with the outcome noAudio: without playback it would wait forever.
class LevelMatch : private juce::Timer
{
public:
    using ApplyCorrection = std::function<void (float correctionDb)>;
    using Clock = std::function<double()>; // milliseconds, steady

    static constexpr double noAudioTimeoutMs = 3000.0;

    LevelMatch (
        Metering& meteringToUse, ApplyCorrection applyCorrection,
        Clock clockToUse = [] { return juce::Time::getMillisecondCounterHiRes(); });
    ~LevelMatch() override;

    // Starts a measurement when the settings allow one; says whether it did.
    bool request (const EngineParams& params);

    // Any thread: drops a pending request, a running measurement or its result.
    // Once it returns, no correction measured before it is applied: one that
    // is being applied on another thread right then is waited for.
    void cancel() noexcept;

    // One step of the workflow, run by the timer.
    void poll();

    LevelMatchStatus status() const;

private:
    void timerCallback() override;
    void finish (LevelMatchOutcome outcome);
    bool isUnderWay() const noexcept;
    bool audioHasStopped();

    Metering& metering;
    ApplyCorrection apply;
    Clock clock;

    // Held while a result is taken and applied, and while a cancel lands, so
    // that a cancel never falls between the two. Recursive for a cancel made
    // from within the correction's own parameter change.
    std::recursive_mutex applyingResult;

    // Message thread only.
    LevelMatchOutcome lastOutcome = LevelMatchOutcome::none;
    int outcomes = 0;
    std::uint32_t blocksAtLastAudio = 0;
    double lastAudioMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (LevelMatch)
};
