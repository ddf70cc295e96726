#pragma once

#include <juce_events/juce_events.h>

#include <thread>

// The framework's own step of its message loop on Linux; the test programs are
// built without modal loops, which would offer runDispatchLoopUntil.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Runs the message loop for a while of wall time, as a host's does between
// events: timers fire and posted messages arrive.
inline void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
