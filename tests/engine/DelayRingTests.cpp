#include "engine/DelayRing.h"

#include <catch2/catch.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace
{
// Sample i of channel c of the test input: distinct values, never zero.
float inputSample (int c, int i)
{
    return (float) (1 + i) + (c == 0 ? 0.0f : 0.5f);
}

// What a delay of d gives at sample i: the input d samples earlier, silence before the start.
float delayedSample (int c, int i, int d)
{
    return i >= d ? inputSample (c, i - d) : 0.0f;
}

// Block sizes that walk the ring's end many times, in every phase, with
// blocks short and long (the longest a whole window).
std::vector<int> blockPattern()
{
    std::vector<int> sizes;

    for (int k = 0; k < 40; ++k)
        for (int n : { 1, 3, 4, 5, 17, 31, 32, 33, 64, 100, StereoDelayRing::window })
            sizes.push_back (n);

    return sizes;
}

enum class Reading
{
    copied,       // process: write, then read into the caller's buffer
    inPlace,      // processInPlace: write, then read inside the ring
    editedFirst,  // write, edit the written samples in the ring, read in place
    filledInPlace // writeInPlace, filling the ring or the spare it hands out, read in place
};
} // namespace

TEST_CASE ("A delay ring gives back every sample exactly its delay later, however the blocks fall", "[engine][delay]")
{
    const auto reading = GENERATE (Reading::copied, Reading::inPlace, Reading::editedFirst, Reading::filledInPlace);
    const int delay = GENERATE (0, 1, 8, 73, StereoDelayRing::length - StereoDelayRing::window);
    CAPTURE ((int) reading, delay);

    auto ring = std::make_unique<StereoDelayRing>();
    ring->clear();
    std::array<std::vector<float>, 2> in, out;
    int pos = 0;
    bool allExact = true;

    for (int n : blockPattern())
    {
        for (int c = 0; c < 2; ++c)
        {
            in[(size_t) c].resize ((size_t) n);
            out[(size_t) c].assign ((size_t) n, -1.0f);

            for (int j = 0; j < n; ++j)
                in[(size_t) c][(size_t) j] = inputSample (c, pos + j);
        }

        const float* input[2] = { in[0].data(), in[1].data() };
        const float* result[2] = { out[0].data(), out[1].data() };
        float* inside[2] = { nullptr, nullptr };

        if (reading == Reading::copied)
        {
            float* into[2] = { out[0].data(), out[1].data() };
            ring->process (input, into, 2, n, delay);
        }
        else
        {
            if (reading == Reading::inPlace)
            {
                ring->processInPlace (input, inside, 2, n, delay);
            }
            else if (reading == Reading::filledInPlace)
            {
                std::array<std::vector<float>, 2> spare { std::vector<float> ((size_t) n, -3.0f),
                                                          std::vector<float> ((size_t) n, -3.0f) };
                float* spares[2] = { spare[0].data(), spare[1].data() };
                ring->writeInPlace (2, n, spares, [&] (float* const* to) {
                    for (int c = 0; c < 2; ++c)
                        std::copy (input[c], input[c] + n, to[c]);
                });
                ring->readInPlace (inside, 2, n, delay);
            }
            else
            {
                // The edit doubles what was written; the expectation halves it again below.
                ring->write (input, 2, n);
                ring->editWritten (n, [] (float* const* written, int length) {
                    for (int c = 0; c < 2; ++c)
                        for (int j = 0; j < length; ++j)
                            written[c][j] *= 2.0f;
                });
                ring->readInPlace (inside, 2, n, delay);
            }

            result[0] = inside[0];
            result[1] = inside[1];
        }

        const float scale = reading == Reading::editedFirst ? 2.0f : 1.0f;

        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < n; ++j)
                allExact = allExact && result[c][j] == scale * delayedSample (c, pos + j, delay);

        // A window read in place belongs to the reader: changing it must not
        // reach any later read.
        if (reading != Reading::copied)
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < n; ++j)
                    inside[c][j] = -7.0f;

        pos += n;
    }

    CHECK (allExact);
}
