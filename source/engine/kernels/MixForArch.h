#pragma once

// The engine's output stage for one instruction set, included by exactly one
// source file per kernel, everything in internal linkage: the dry/wet mix with
// output gain and bypass, and the block's peaks and energies, in one pass over
// the chunk. Eight samples at a time, in one 256-bit or two 128-bit registers; every
// sample goes through the same operations whether in a vector or in the tail,
// so the result does not depend on where chunks begin, and both builds sum the
// energies in the same order.

#include "CompressAndMixKernel.h"
#include "KernelVectors.h"

namespace
{
constexpr int mixWidth = 8;

inline float peakWith (float x, float peak) noexcept
{
    const float m = __builtin_fabsf (x);
    return m > peak ? m : peak;
}

// Kept in exactly this order: out = (1 - w) dry + w (n g wet + (1 - n) dry).
template <typename T>
inline T mixOne (T wet, T x, T n, T g, T w) noexcept
{
    T t = wet * g;
    t = t * n;
    t = t + (T (1.0f) - n) * x;
    t = t - x;
    t = t * w;
    t = t + x;
    return t;
}

// A channel's peaks, carried in from earlier chunks, and its sums of squares.
struct ChannelLevels
{
    float inPeak, outPeak;
    double drySum, outputSum;
};

// The whole steps of eight samples; returns the number of samples done.
template <class Arch, bool perSample>
inline int mixSteps (float* io, const float* dry, const float* wet, int numSamples, const MixAmounts& a,
                     ChannelLevels& m) noexcept
{
    using B = xsimd::batch<float, Arch>;
    using Energy = SquareSums<Arch>;
    constexpr int registers = Energy::registers, width = (int) B::size;
    static_assert (registers * width == mixWidth, "eight samples a step");

    B inputPeak[registers], outputPeak[registers];

    for (int r = 0; r < registers; ++r)
    {
        inputPeak[r] = B (m.inPeak);
        outputPeak[r] = B (m.outPeak);
    }

    const B n (a.mix[0]), g (a.gain[0]), w (a.wet[0]);
    Energy dryEnergy, outputEnergy;
    int j = 0;

    for (; j + mixWidth <= numSamples; j += mixWidth)
    {
        B x[registers], out[registers];

        for (int r = 0; r < registers; ++r)
        {
            const int at = j + r * width;
            x[r] = B::load_unaligned (dry + at);
            inputPeak[r] = magnitudePeak (B::load_unaligned (io + at), inputPeak[r]);
            out[r] = perSample ? mixOne (B::load_unaligned (wet + at), x[r], B::load_unaligned (a.mix + at),
                                         B::load_unaligned (a.gain + at), B::load_unaligned (a.wet + at))
                               : mixOne (B::load_unaligned (wet + at), x[r], n, g, w);
            out[r].store_unaligned (io + at);
            outputPeak[r] = magnitudePeak (out[r], outputPeak[r]);
        }

        dryEnergy.add (x);
        outputEnergy.add (out);
    }

    alignas (32) float inputLanes[mixWidth], outputLanes[mixWidth];

    for (int r = 0; r < registers; ++r)
    {
        inputPeak[r].store_aligned (inputLanes + r * width);
        outputPeak[r].store_aligned (outputLanes + r * width);
    }

    for (int k = 0; k < mixWidth; ++k)
    {
        m.inPeak = peakWith (inputLanes[k], m.inPeak);
        m.outPeak = peakWith (outputLanes[k], m.outPeak);
    }

    m.drySum = dryEnergy.total();
    m.outputSum = outputEnergy.total();
    return j;
}

template <class Arch, bool perSample>
inline void mixChannel (float* io, const float* dry, const float* wet, int numSamples, const MixAmounts& a,
                        int channel, MixLevels& levels) noexcept
{
    ChannelLevels m { levels.inputPeak, levels.outputPeak, 0.0, 0.0 };
    int j = 0;

    if (numSamples >= mixWidth)
    {
        j = mixSteps<Arch, perSample> (io, dry, wet, numSamples, a, m);
    }
    else
    {
        // What the steps give without a whole one: each peak folded with
        // itself, once as often as eight times, and sums of zero.
        m.inPeak = peakWith (m.inPeak, m.inPeak);
        m.outPeak = peakWith (m.outPeak, m.outPeak);
    }

    // The rest one sample at a time, through the same operations.
    for (; j < numSamples; ++j)
    {
        const float x = dry[j];
        const int at = perSample ? j : 0;
        m.inPeak = peakWith (io[j], m.inPeak);
        const float out = mixOne (wet[j], x, a.mix[at], a.gain[at], a.wet[at]);
        io[j] = out;
        m.outPeak = peakWith (out, m.outPeak);
        m.drySum += (double) x * (double) x;
        m.outputSum += (double) out * (double) out;
    }

    levels.inputPeak = m.inPeak;
    levels.outputPeak = m.outPeak;
    levels.dryEnergy[channel] = m.drySum;
    levels.outputEnergy[channel] = m.outputSum;
}

template <class Arch>
inline void mixChannels (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                         int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        if (amounts.perSample)
            mixChannel<Arch, true> (io[c], dry[c], wet[c], numSamples, amounts, c, levels);
        else
            mixChannel<Arch, false> (io[c], dry[c], wet[c], numSamples, amounts, c, levels);
    }
}
} // namespace
