#pragma once

// The half-band oversampler for one instruction set, included by exactly one
// source file per kernel after it has defined its vector type V. Everything
// here has internal linkage.
//
// Each stage is polyphase: the up filter's odd outputs are its input delayed
// (the centre tap of 0.5 against the zero-stuffing gain of 2), its even outputs
// and every down output sum symmetric pairs of samples, one add and one
// multiply-add a pair. Vectors run across time: each holds consecutive outputs
// of one channel, and each lane sums its terms in the order of the scalar
// definition (a zero, then the pairs from the outermost in, then the down
// filter's centre tap). With separate multiply and add, as in the SSE2 kernel,
// that is the scalar arithmetic to the bit. Both channels and two vectors of
// each run in one loop, four independent sums.
//
// Stages are fused through their lines: each up stage writes the next one's
// input, each down stage writes the next one's even and odd lines.

#include "OversamplerKernel.h"

#include <cstring>

namespace
{
// Moves the last `history` samples of the block just done in front of the next one.
inline void keepHistory (float* line, int history, int n) noexcept
{
    std::memmove (line - history, line - history + n, sizeof (float) * (std::size_t) history);
}

// The sum of pairs around sample i of line x: sum over m of
// (x[i - 2 half - 1 + m] + x[i - m]) * taps[m], from m = 0.
template <class V>
struct PairSums
{
    typename V::Reg a0, a1, b0, b1; // channel 0 and 1, two vectors each

    PairSums (const float* x0, const float* x1, const float* taps, int half, int i) noexcept
        : a0 (V::zero()), a1 (V::zero()), b0 (V::zero()), b1 (V::zero())
    {
        constexpr int w = V::width;
        const float* old0 = x0 + i - 2 * half - 1;
        const float* old1 = x1 + i - 2 * half - 1;
        const float* new0 = x0 + i;
        const float* new1 = x1 + i;

        for (int m = 0; m <= half; ++m)
        {
            const auto c = V::broadcast (taps[m]);
            a0 = V::multiplyAdd (V::add (V::load (old0 + m), V::load (new0 - m)), c, a0);
            a1 = V::multiplyAdd (V::add (V::load (old0 + m + w), V::load (new0 - m + w)), c, a1);
            b0 = V::multiplyAdd (V::add (V::load (old1 + m), V::load (new1 - m)), c, b0);
            b1 = V::multiplyAdd (V::add (V::load (old1 + m + w), V::load (new1 - m + w)), c, b1);
        }
    }
};

// One up stage: n samples of each channel's x into 2 n samples of its y.
template <class V>
inline void upStage (OversamplerJob& job, int s, float* y0, float* y1, int n) noexcept
{
    constexpr int w = V::width;
    const auto& taps = job.stages[s];
    const float* x0 = job.lines[0].up[s];
    const float* x1 = job.lines[1].up[s];

    for (int i = 0; i < n; i += 2 * w)
    {
        const PairSums<V> sums (x0, x1, taps.up, taps.upHalf, i);
        const int delayed = i - taps.upHalf;
        V::storeInterleaved (y0 + 2 * i, sums.a0, V::load (x0 + delayed));
        V::storeInterleaved (y0 + 2 * i + 2 * w, sums.a1, V::load (x0 + delayed + w));
        V::storeInterleaved (y1 + 2 * i, sums.b0, V::load (x1 + delayed));
        V::storeInterleaved (y1 + 2 * i + 2 * w, sums.b1, V::load (x1 + delayed + w));
    }
}

// One down stage: n outputs of each channel from its even and odd lines,
// handed to `store` two vectors at a time.
template <class V, class Store>
inline void downStage (OversamplerJob& job, int s, int n, Store&& store) noexcept
{
    constexpr int w = V::width;
    const auto& taps = job.stages[s];
    const float* e0 = job.lines[0].even[s];
    const float* e1 = job.lines[1].even[s];
    const float* o0 = job.lines[0].odd[s] - taps.downHalf - 1;
    const float* o1 = job.lines[1].odd[s] - taps.downHalf - 1;
    const auto centre = V::broadcast (taps.downCentre);

    for (int i = 0; i < n; i += 2 * w)
    {
        PairSums<V> sums (e0, e1, taps.down, taps.downHalf, i);
        sums.a0 = V::multiplyAdd (V::load (o0 + i), centre, sums.a0);
        sums.a1 = V::multiplyAdd (V::load (o0 + i + w), centre, sums.a1);
        sums.b0 = V::multiplyAdd (V::load (o1 + i), centre, sums.b0);
        sums.b1 = V::multiplyAdd (V::load (o1 + i + w), centre, sums.b1);
        store (i, sums);
    }
}

template <class V>
inline void upsample (OversamplerJob& job, const float* const* input, int n) noexcept
{
    for (int c = 0; c < 2; ++c)
        std::memcpy (job.lines[c].up[0], input[c], sizeof (float) * (std::size_t) n);

    for (int s = 0; s < job.numStages; ++s, n *= 2)
    {
        const bool last = s + 1 == job.numStages;
        upStage<V> (job, s, last ? job.lines[0].top : job.lines[0].up[s + 1],
                    last ? job.lines[1].top : job.lines[1].up[s + 1], n);

        for (auto& line : job.lines)
            keepHistory (line.up[s], 2 * job.stages[s].upHalf + 1, n);
    }
}

// The Thiran all-pass, unrolled: the taps on the input first, the feedback
// term last, so that the chain from vector to vector is one multiply-add.
template <class V>
inline void thiranDelay (OversamplerJob& job, int n) noexcept
{
    static_assert (thiranLag % V::width == 0, "a vector's outputs must not depend on each other");

    for (auto& line : job.lines)
    {
        const float* x = line.base;
        float* y = line.delayed;

        for (int i = 0; i < n; i += V::width)
        {
            auto sum = V::multiply (V::load (x + i), V::broadcast (job.thiranTaps[0]));

            for (int j = 1; j <= thiranLag; ++j)
                sum = V::multiplyAdd (V::load (x + i - j), V::broadcast (job.thiranTaps[j]), sum);

            V::store (y + i, V::multiplyAdd (V::load (y + i - thiranLag), V::broadcast (job.thiranFeedback), sum));
        }

        keepHistory (y, thiranLag, n);
    }
}

template <class V>
inline void downsample (OversamplerJob& job, float* const* output, int n) noexcept
{
    constexpr int w = V::width;
    const int top = job.numStages - 1;
    const int topSamples = n << job.numStages;

    for (auto& line : job.lines)
        for (int i = 0; i < topSamples; i += 2 * w)
            V::storeDeinterleaved (line.even[top] + i / 2, line.odd[top] + i / 2, V::load (line.top + i),
                                   V::load (line.top + i + w));

    for (int s = top; s >= 0; --s)
    {
        const int outputs = n << s;

        if (s > 0)
        {
            auto& l0 = job.lines[0];
            auto& l1 = job.lines[1];
            downStage<V> (job, s, outputs, [&] (int i, const PairSums<V>& y) {
                V::storeDeinterleaved (l0.even[s - 1] + i / 2, l0.odd[s - 1] + i / 2, y.a0, y.a1);
                V::storeDeinterleaved (l1.even[s - 1] + i / 2, l1.odd[s - 1] + i / 2, y.b0, y.b1);
            });
        }
        else
        {
            float* base0 = job.lines[0].base;
            float* base1 = job.lines[1].base;
            downStage<V> (job, s, outputs, [&] (int i, const PairSums<V>& y) {
                V::store (base0 + i, y.a0);
                V::store (base0 + i + w, y.a1);
                V::store (base1 + i, y.b0);
                V::store (base1 + i + w, y.b1);
            });
        }

        for (auto& line : job.lines)
        {
            keepHistory (line.even[s], 2 * job.stages[s].downHalf + 1, outputs);
            keepHistory (line.odd[s], job.stages[s].downHalf + 1, outputs);
        }
    }

    if (job.fractionalDelay)
        thiranDelay<V> (job, n);

    for (int c = 0; c < 2; ++c)
    {
        auto& line = job.lines[c];
        std::memcpy (output[c], job.fractionalDelay ? line.delayed : line.base, sizeof (float) * (std::size_t) n);
        keepHistory (line.base, thiranLag, n);
    }
}
} // namespace
