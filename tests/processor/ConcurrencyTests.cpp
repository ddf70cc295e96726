#include "ProcessorHarness.h"

#include <catch2/catch.hpp>

#include <atomic>
#include <chrono>
#include <thread>

// The audio thread runs without pause while this (message) thread drives the
// level-match workflow the way the processor's timer does. Built with
// ThreadSanitizer in CI, where any data race fails the run.
TEST_CASE ("Level matching runs concurrently with audio processing", "[levelmatch][concurrency]")
{
    constexpr int rounds = 30;

    // A low rate keeps each three-second measurement short in real time.
    ProcessorHarness h (8000.0, 128);
    h.useIdentitySettings();
    h.set (ParameterIds::output, -6.0f);
    h.prepare();
    GestureCounter applied (*h.processor.findParameter (ParameterIds::output));

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        while (running.load())
            h.process (0.5f);
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    const auto pastDeadline = [&] { return std::chrono::steady_clock::now() > deadline; };
    int matched = 0, failed = 0;
    bool metersFinite = true;

    for (int round = 0; round < rounds && ! pastDeadline(); ++round)
    {
        REQUIRE (h.processor.requestLevelMatch());

        // Every third round asks again once the first request is taken.
        if (round % 3 == 2)
        {
            while (h.matchState() == LevelMatchState::idle && ! pastDeadline())
                std::this_thread::yield();

            REQUIRE (h.processor.requestLevelMatch());
        }

        // Steps the workflow as the processor's timer does; applyLevelMatch runs
        // in every state and must only act on a finished match.
        for (const int outcomesBefore = h.processor.getLevelMatchStatus().outcomes; ! pastDeadline();)
        {
            h.processor.applyLevelMatch();
            const auto status = h.processor.getLevelMatchStatus();

            if (status.outcomes > outcomesBefore)
            {
                ++(status.lastOutcome == LevelMatchOutcome::matched ? matched : failed);
                break;
            }

            metersFinite = metersFinite && std::isfinite (h.processor.getMeterReadings().inputPeak)
                           && std::isfinite (h.processor.getMeterReadings().outputPeak)
                           && std::isfinite (h.processor.getMeterReadings().gainReductionDb);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    running.store (false);
    audio.join();

    REQUIRE_FALSE (pastDeadline());
    CHECK (matched == rounds);
    CHECK (failed == 0);
    CHECK (applied.begins == rounds);
    CHECK (metersFinite);
    // The first match lifts the output by 6 dB; later ones find nothing left.
    CHECK (h.outputDb() == Approx (0.0f).margin (0.15));
}
