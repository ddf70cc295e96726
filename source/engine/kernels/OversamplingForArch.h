#pragma once

// The half-band oversampler for one instruction set, included by exactly one
// source file per kernel, which instantiates it for its xsimd architecture.
// Everything here has internal linkage.
//
// Each stage is polyphase: the up filter's odd outputs are its input delayed
// (the centre tap of 0.5 against the zero-stuffing gain of 2), its even outputs
// and every down output sum symmetric pairs of samples, one add and one
// multiply-add a pair. Vectors run across time: each holds consecutive outputs
// of one channel, and each lane sums its terms in the order of the scalar
// definition (a zero, then the pairs from the outermost in, then the down
// filter's centre tap). With separate multiply and add, as in the SSE2 kernel,
// that is the scalar arithmetic to the bit. The channels (one or two) and
// several vectors of each run in one loop: eight independent sums.
//
// Stages are fused through their lines: each up stage writes the next one's
// input, each down stage writes the next one's even and odd lines.

#include "KernelVectors.h"
#include "OversamplerKernel.h"

#include <cstring>
#include <utility>

namespace
{
template <class Arch>
using Floats = xsimd::batch<float, Arch>;

// sum + a b: one fused operation where the instruction set has it (AVX2+FMA),
// else a multiply and an add, which give the scalar filters' results.
template <class Arch>
inline Floats<Arch> multiplyAdd (Floats<Arch> a, Floats<Arch> b, Floats<Arch> sum) noexcept
{
    if constexpr (std::is_base_of<xsimd::fma3<xsimd::avx2>, Arch>::value)
        return xsimd::fma (a, b, sum);
    else
        return sum + a * b;
}

template <class Arch>
constexpr int width = (int) Floats<Arch>::size;

template <class Arch>
inline Floats<Arch> load (const float* p) noexcept
{
    return Floats<Arch>::load_unaligned (p);
}

// a0 b0 a1 b1 ... to out.
template <class Arch>
inline void storeInterleaved (float* out, Floats<Arch> a, Floats<Arch> b) noexcept
{
    Floats<Arch> low, high;
    interleave (a, b, low, high);
    low.store_unaligned (out);
    high.store_unaligned (out + width<Arch>);
}

// The even and odd samples of a then b.
template <class Arch>
inline void storeDeinterleaved (float* even, float* odd, Floats<Arch> a, Floats<Arch> b) noexcept
{
    Floats<Arch> e, o;
    deinterleave (a, b, e, o);
    e.store_unaligned (even);
    o.store_unaligned (odd);
}

// Moves the last `history` samples of the block just done in front of the next
// one, a whole vector at a time from the front, in place of a call of the
// library's copy for these few samples. The block has at least one sample, so
// each store lands only where the samples have been loaded already; the last
// may run into the block, which is used up by then.
template <class Arch>
inline void keepHistory (float* line, int history, int n) noexcept
{
    float* const to = line - history;
    const float* const from = to + n;

    for (int i = 0; i < history; i += width<Arch>)
        load<Arch> (from + i).store_unaligned (to + i);
}

// The sums of pairs for outputs i to i + span - 1 of each channel's line:
// sum over m of (x[j - 2 half - 1 + m] + x[j - m]) * taps[m], from m = 0.
//
// A pass over the taps loads two windows a sum and tap, and loads (half of
// them across cache lines) are what limits it. With 256-bit registers the
// newer windows of eight taps in a row are instead made of three vectors
// (see windowBefore), two of which neighbouring sums share, at the cost of
// keeping those in registers: four sums a pass then. Every output adds its
// terms in the same order either way. On 128-bit registers the moves cost
// as much as the loads they save.
template <class Arch, int channels>
struct PairSums
{
    static constexpr bool slides = isWide<Arch>;
    static constexpr int vectors = (slides ? 4 : 8) / channels; // a channel: an even number
    static constexpr int span = vectors * width<Arch>;
    // An up stage writes twice its rounded-up input.
    static_assert (2 * (span - 1) < oversamplerLineRoom, "lines too short for these vectors");
    static_assert (width<Arch> <= oversamplerLineLead, "windows are made of vectors up to one before the history");
    Floats<Arch> sums[channels][vectors];

    PairSums (const float* const (&x)[2], const float* taps, int half, int i) noexcept
    {
        for (auto& channel : sums)
            for (auto& sum : channel)
                sum = Floats<Arch> (0.0f);

        if constexpr (slides)
            addSlidPairs (x, taps, half, i, std::make_integer_sequence<int, width<Arch>> {});
        else
            addLoadedPairs (x, taps, half, i);
    }

private:
    void addLoadedPairs (const float* const (&x)[2], const float* taps, int half, int i) noexcept
    {
        for (int m = 0; m <= half; ++m)
        {
            const auto c = Floats<Arch> (taps[m]);

            for (int ch = 0; ch < channels; ++ch)
            {
                const float* older = x[ch] + i - 2 * half - 1 + m;
                const float* newer = x[ch] + i - m;

                for (int v = 0; v < vectors; ++v)
                    sums[ch][v] = multiplyAdd<Arch> (load<Arch> (older + v * width<Arch>)
                                                         + load<Arch> (newer + v * width<Arch>),
                                                     c, sums[ch][v]);
            }
        }
    }

    // The taps in groups of w, first to first + w - 1. Vector v's newer window
    // at tap first is atFirst[ch][v + 1]; atFirst[ch][v] and halfBack[ch][v]
    // start w and w / 2 samples before it, and the group's other newer windows
    // lie in between.
    template <int... k>
    void addSlidPairs (const float* const (&x)[2], const float* taps, int half, int i,
                       std::integer_sequence<int, k...>) noexcept
    {
        constexpr int w = width<Arch>;

        for (int first = 0; first <= half; first += w)
        {
            Floats<Arch> atFirst[channels][vectors + 1], halfBack[channels][vectors];

            for (int ch = 0; ch < channels; ++ch)
            {
                const float* newest = x[ch] + i - first;

                for (int v = 0; v <= vectors; ++v)
                    atFirst[ch][v] = load<Arch> (newest + (v - 1) * w);

                for (int v = 0; v < vectors; ++v)
                    halfBack[ch][v] = load<Arch> (newest + v * w - w / 2);
            }

            (addSlidTap<k> (x, taps, half, i, first + k, atFirst, halfBack), ...);
        }
    }

    template <int k>
    void addSlidTap (const float* const (&x)[2], const float* taps, int half, int i, int m,
                     const Floats<Arch> (&atFirst)[channels][vectors + 1],
                     const Floats<Arch> (&halfBack)[channels][vectors]) noexcept
    {
        if (m > half)
            return;

        const auto c = Floats<Arch> (taps[m]);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* older = x[ch] + i - 2 * half - 1 + m;

            for (int v = 0; v < vectors; ++v)
                sums[ch][v] = multiplyAdd<Arch> (load<Arch> (older + v * width<Arch>)
                                                     + windowBefore<k> (atFirst[ch][v], halfBack[ch][v],
                                                                        atFirst[ch][v + 1]),
                                                 c, sums[ch][v]);
        }
    }
};

// One up stage: n samples of each channel's x into 2 n samples of its y.
template <class Arch, int channels>
inline void upStage (OversamplerJob& job, int s, float* const (&y)[2], int n) noexcept
{
    using Sums = PairSums<Arch, channels>;
    const auto& taps = job.stages[s];
    const float* const x[2] = { job.lines[0].up[s], job.lines[1].up[s] };

    for (int i = 0; i < n; i += Sums::span)
    {
        const Sums even (x, taps.up, taps.upHalf, i);

        for (int ch = 0; ch < channels; ++ch)
            for (int v = 0; v < Sums::vectors; ++v)
            {
                const int j = i + v * width<Arch>;
                storeInterleaved<Arch> (y[ch] + 2 * j, even.sums[ch][v], load<Arch> (x[ch] + j - taps.upHalf));
            }
    }
}

// One down stage: n outputs of each channel from its even and odd lines,
// handed to `store` a PairSums at a time.
template <class Arch, int channels, class Store>
inline void downStage (OversamplerJob& job, int s, int n, Store&& store) noexcept
{
    using Sums = PairSums<Arch, channels>;
    const auto& taps = job.stages[s];
    const float* const even[2] = { job.lines[0].even[s], job.lines[1].even[s] };
    const float* odd[channels];

    for (int ch = 0; ch < channels; ++ch)
        odd[ch] = job.lines[ch].odd[s] - taps.downHalf - 1;

    const auto centre = Floats<Arch> (taps.downCentre);

    for (int i = 0; i < n; i += Sums::span)
    {
        Sums y (even, taps.down, taps.downHalf, i);

        for (int ch = 0; ch < channels; ++ch)
            for (int v = 0; v < Sums::vectors; ++v)
                y.sums[ch][v] = multiplyAdd<Arch> (load<Arch> (odd[ch] + i + v * width<Arch>), centre, y.sums[ch][v]);

        store (i, y);
    }
}

template <class Arch, int channels>
inline void upsample (OversamplerJob& job, const float* const* input, int n) noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        std::memcpy (job.lines[ch].up[0], input[ch], sizeof (float) * (std::size_t) n);

    for (int s = 0; s < job.numStages; ++s, n *= 2)
    {
        const bool last = s + 1 == job.numStages;
        float* const y[2] = { last ? job.lines[0].top : job.lines[0].up[s + 1],
                              last ? job.lines[1].top : job.lines[1].up[s + 1] };
        upStage<Arch, channels> (job, s, y, n);

        for (int ch = 0; ch < channels; ++ch)
            keepHistory<Arch> (job.lines[ch].up[s], 2 * job.stages[s].upHalf + 1, n);
    }
}

// The Thiran all-pass, unrolled: the taps on the input first, the feedback
// term last, so that the chain from vector to vector is one multiply-add. The
// outputs fed back stay in registers, which keeps the chain out of memory.
template <class Arch, int channels>
inline void thiranDelay (OversamplerJob& job, int n) noexcept
{
    static_assert (thiranLag % width<Arch> == 0, "a vector's outputs must not depend on each other");
    constexpr int lagVectors = thiranLag / width<Arch>;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& line = job.lines[ch];
        const float* x = line.base;
        float* y = line.delayed;
        Floats<Arch> fedBack[lagVectors]; // outputs lagVectors vectors back, by vector index modulo lagVectors

        for (int k = 0; k < lagVectors; ++k)
            fedBack[k] = load<Arch> (y - thiranLag + k * width<Arch>);

        for (int i = 0, k = 0; i < n; i += width<Arch>, k = (k + 1) % lagVectors)
        {
            auto sum = load<Arch> (x + i) * Floats<Arch> (job.thiranTaps[0]);

            for (int j = 1; j <= thiranLag; ++j)
                sum = multiplyAdd<Arch> (load<Arch> (x + i - j), Floats<Arch> (job.thiranTaps[j]), sum);

            fedBack[k] = multiplyAdd<Arch> (fedBack[k], Floats<Arch> (job.thiranFeedback), sum);
            fedBack[k].store_unaligned (y + i);
        }

        keepHistory<Arch> (y, thiranLag, n);
    }
}

template <class Arch, int channels>
inline void downsample (OversamplerJob& job, float* const* output, int n) noexcept
{
    using Sums = PairSums<Arch, channels>;
    constexpr int w = width<Arch>;
    const int top = job.numStages - 1;
    const int topSamples = n << job.numStages;

    // The gain engine's output, split once for the first down stage.
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& line = job.lines[ch];

        for (int i = 0; i < topSamples; i += 2 * w)
            storeDeinterleaved<Arch> (line.even[top] + i / 2, line.odd[top] + i / 2, load<Arch> (line.top + i),
                                      load<Arch> (line.top + i + w));
    }

    for (int s = top; s >= 0; --s)
    {
        const int outputs = n << s;

        if (s > 0)
        {
            downStage<Arch, channels> (job, s, outputs, [&] (int i, const Sums& y) {
                for (int ch = 0; ch < channels; ++ch)
                    for (int v = 0; v < Sums::vectors; v += 2)
                    {
                        const int j = (i + v * w) / 2;
                        auto& next = job.lines[ch];
                        storeDeinterleaved<Arch> (next.even[s - 1] + j, next.odd[s - 1] + j, y.sums[ch][v],
                                                  y.sums[ch][v + 1]);
                    }
            });
        }
        else
        {
            downStage<Arch, channels> (job, s, outputs, [&] (int i, const Sums& y) {
                for (int ch = 0; ch < channels; ++ch)
                    for (int v = 0; v < Sums::vectors; ++v)
                        y.sums[ch][v].store_unaligned (job.lines[ch].base + i + v * w);
            });
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            keepHistory<Arch> (job.lines[ch].even[s], 2 * job.stages[s].downHalf + 1, outputs);
            keepHistory<Arch> (job.lines[ch].odd[s], job.stages[s].downHalf + 1, outputs);
        }
    }

    if (job.fractionalDelay)
        thiranDelay<Arch, channels> (job, n);

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& line = job.lines[ch];
        std::memcpy (output[ch], job.fractionalDelay ? line.delayed : line.base, sizeof (float) * (std::size_t) n);
        keepHistory<Arch> (line.base, thiranLag, n);
    }
}
template <class Arch>
inline void upsampleChannels (OversamplerJob& job, const float* const* input, int n) noexcept
{
    if (job.numChannels > 1)
        upsample<Arch, 2> (job, input, n);
    else
        upsample<Arch, 1> (job, input, n);
}

template <class Arch>
inline void downsampleChannels (OversamplerJob& job, float* const* output, int n) noexcept
{
    if (job.numChannels > 1)
        downsample<Arch, 2> (job, output, n);
    else
        downsample<Arch, 1> (job, output, n);
}
} // namespace
