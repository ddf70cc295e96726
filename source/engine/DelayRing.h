#pragma once

#include <array>
#include <cstddef>

// Two channels of a fixed power-of-two delay line. Both channels share one write
// index so that a pair of samples always travels together.
class StereoDelayRing
{
public:
    static constexpr int length = 4096;

    void clear() noexcept
    {
        for (auto& ring : rings)
            ring.fill (0.0f);
        writePos = 0;
    }

    // Writes the pair, then reads the pair written `delay` samples ago (a delay of
    // 0 returns the pair just written).
    void writeThenRead (float left, float right, int delay, float& delayedLeft, float& delayedRight) noexcept
    {
        rings[0][(std::size_t) writePos] = left;
        rings[1][(std::size_t) writePos] = right;
        const auto readPos = (std::size_t) ((writePos - delay) & (length - 1));
        delayedLeft = rings[0][readPos];
        delayedRight = rings[1][readPos];
        writePos = (writePos + 1) & (length - 1);
    }

private:
    std::array<std::array<float, length>, 2> rings {};
    int writePos = 0;
};
