#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

// Two channels of a fixed power-of-two delay line. Both channels share one write
// index so that a pair of samples always travels together. The ring's first
// samples are mirrored behind its end, so that any delayed window of up to
// `window` samples can be read in place, in one piece.
class StereoDelayRing
{
public:
    static constexpr int length = 4096;
    static constexpr int window = 256;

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

    // write() for a producer that can put the samples into the ring itself:
    // fill gets where n samples of each channel go, inside the ring where they
    // fit before its end, else in `spare` (n samples a channel), which is then
    // copied in. Saves copying every block that does not reach the end.
    template <typename Fill>
    void writeInPlace (int numChannels, int n, float* const* spare, Fill&& fill) noexcept
    {
        if (writePos + n > length)
        {
            fill (spare);
            write (spare, numChannels, n);
            return;
        }

        float* const at[2] = { rings[0].data() + writePos, rings[1].data() + writePos };
        fill (at);

        for (int c = 0; c < numChannels; ++c)
            mirror (rings[(std::size_t) c], writePos, n);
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

        for (auto& ring : rings)
            mirror (ring, writePos, n);
    }

    // Writes n (at most `window`) samples of each channel and points `out` at
    // the n samples written `delay` samples earlier, as readInPlace does.
    void processInPlace (const float* const* in, float** out, int numChannels, int n, int delay) noexcept
    {
        write (in, numChannels, n);
        readInPlace (out, numChannels, n, delay);
    }

    // Points `out` at the n (at most `window`) samples of each channel written
    // `delay` samples before the last write, inside the ring, and moves the ring
    // on: valid until the next write. Each sample is handed out once, so the
    // caller may change them there. n + delay must not exceed the ring's length.
    void readInPlace (float** out, int numChannels, int n, int delay) noexcept
    {
        const int readPos = (writePos - delay) & (length - 1);

        for (int c = 0; c < numChannels; ++c)
            out[c] = rings[(std::size_t) c].data() + readPos;

        writePos = (writePos + n) & (length - 1);
    }

    void read (float* const* out, int numChannels, int n, int delay) noexcept
    {
        const int readPos = (writePos - delay) & (length - 1);

        for (int c = 0; c < numChannels; ++c)
            copyOut (rings[(std::size_t) c], readPos, out[c], n);

        writePos = (writePos + n) & (length - 1);
    }

private:
    using Ring = std::array<float, length + window>;

    static void copyIn (Ring& ring, int pos, const float* source, int n) noexcept
    {
        const int first = n < length - pos ? n : length - pos;
        std::memcpy (ring.data() + pos, source, sizeof (float) * (std::size_t) first);

        // Tested rather than copied empty: a short block seldom wraps, and a
        // call of the library's copy costs more than the test.
        if (first < n)
            std::memcpy (ring.data(), source + first, sizeof (float) * (std::size_t) (n - first));

        mirror (ring, pos, n);
    }

    // Repeats what a write put into the ring's first `window` samples behind its end.
    static void mirror (Ring& ring, int pos, int n) noexcept
    {
        const int end = pos + n;

        if (end > length)
            std::memcpy (ring.data() + length, ring.data(), sizeof (float) * (std::size_t) std::min (end - length, window));
        else if (pos < window)
            std::memcpy (ring.data() + length + pos, ring.data() + pos, sizeof (float) * (std::size_t) (std::min (end, window) - pos));
    }

    static void copyOut (const Ring& ring, int pos, float* destination, int n) noexcept
    {
        const int first = n < length - pos ? n : length - pos;
        std::memcpy (destination, ring.data() + pos, sizeof (float) * (std::size_t) first);

        if (first < n)
            std::memcpy (destination + first, ring.data(), sizeof (float) * (std::size_t) (n - first));
    }

    // Ahead of the rings, on the cache line of the owner's fields before it.
    int writePos = 0;
    std::array<Ring, 2> rings {};
};
