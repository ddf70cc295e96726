#pragma once

#include <juce_events/juce_events.h>

#include <thread>

// The framework's own step of its message loop on Linux; the test programs are
// built without modal loops, which would offer runDispatchLoopUntil.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Runs the message loop, as a host's does between events (timers fire and posted
// messages arrive), until `done` holds or the wall time runs out; says whether
// `done` held. A loaded machine may delay a timer, hence a generous limit.
template <typename Condition>
bool runMessageLoopUntil (Condition done, int limitMilliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMilliseconds;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

// Runs the message loop for a while of wall time.
inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}
