#pragma once

#include <array>
#include <cstddef>
#include <cstring>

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

    // Writes n samples of each channel, then reads into `out` the n samples
    // written `delay` samples earlier (0 gives them back unchanged). `out` may
    // be `in`. n + delay must not exceed the ring's length.
    void process (const float* const* in, float* const* out, int numChannels, int n, int delay) noexcept
    {
        const int readPos = (writePos - delay) & (length - 1);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& ring = rings[(std::size_t) c];
            copyIn (ring, writePos, in[c], n);
            copyOut (ring, readPos, out[c], n);
        }

        writePos = (writePos + n) & (length - 1);
    }

private:
    using Ring = std::array<float, length>;

    static void copyIn (Ring& ring, int pos, const float* source, int n) noexcept
    {
        const int first = n < length - pos ? n : length - pos;
        std::memcpy (ring.data() + pos, source, sizeof (float) * (std::size_t) first);
        std::memcpy (ring.data(), source + first, sizeof (float) * (std::size_t) (n - first));
    }

    static void copyOut (const Ring& ring, int pos, float* destination, int n) noexcept
    {
        const int first = n < length - pos ? n : length - pos;
        std::memcpy (destination, ring.data() + pos, sizeof (float) * (std::size_t) first);
        std::memcpy (destination + first, ring.data(), sizeof (float) * (std::size_t) (n - first));
    }

    std::array<Ring, 2> rings {};
    int writePos = 0;
};
