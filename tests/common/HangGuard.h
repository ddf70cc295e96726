#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Ends the test program, naming what it was doing, if the guarded scope has
// not finished within a generous time: code that loops forever would
// otherwise stall the whole run instead of failing it. It detects hangs only;
// it measures nothing.
class HangGuard
{
public:
    explicit HangGuard (std::string whatRuns, std::chrono::seconds limit = std::chrono::seconds (20))
        : what (std::move (whatRuns)), watcher ([this, limit] { watch (limit); })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }

        changed.notify_one();
        watcher.join();
    }

    HangGuard (const HangGuard&) = delete;
    HangGuard& operator= (const HangGuard&) = delete;

private:
    void watch (std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (! changed.wait_for (lock, limit, [this] { return finished; }))
        {
            std::fprintf (stderr, "Still running after %d s, taken as a hang: %s\n", (int) limit.count(), what.c_str());
            std::fflush (stderr);
            std::abort();
        }
    }

    const std::string what;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread watcher;
};
