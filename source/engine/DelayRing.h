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
        write (in, numChannels, n);
        read (out, numChannels, n, delay);
    }

    // process() in steps, for a caller that changes the samples while they are
    // in the ring instead of copying them in and out once more: write, edit,
    // then read. Only a read moves the ring on.
    void write (const float* const* in, int numChannels, int n) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            copyIn (rings[(std::size_t) c], writePos, in[c], n);
    }

    // Hands the n samples just written to edit (both channels' pointers and a
    // length), in two calls where they wrap around the ring's end.
    template <typename Edit>
    void editWritten (int n, Edit&& edit) noexcept
    {
        const int first = n < length - writePos ? n : length - writePos;
        float* const at[2] = { rings[0].data() + writePos, rings[1].data() + writePos };
        edit (at, first);

        if (first < n)
        {
            float* const wrapped[2] = { rings[0].data(), rings[1].data() };
            edit (wrapped, n - first);
        }
    }

    void read (float* const* out, int numChannels, int n, int delay) noexcept
    {
        const int readPos = (writePos - delay) & (length - 1);

        for (int c = 0; c < numChannels; ++c)
            copyOut (rings[(std::size_t) c], readPos, out[c], n);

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
