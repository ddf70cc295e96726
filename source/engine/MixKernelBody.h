#pragma once

// The engine's output stage for one instruction set, included by exactly one
// source file per kernel, everything in internal linkage: the dry/wet mix with
// output gain and bypass, and the block's peaks and energies, in one pass over
// the chunk. Eight samples at a time in plain compiler vectors, which compile
// to whichever registers the file is built for; every sample goes through the
// same operations whether in a vector or in the tail, so the result does not
// depend on where chunks begin.

#include "GainKernel.h"

// Every function here has internal linkage, so no call crosses an ABI
// boundary however the baseline build passes these 32-byte vectors.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
typedef float MixFloats __attribute__ ((vector_size (32)));
typedef int MixBits __attribute__ ((vector_size (32)));
typedef float MixHalf __attribute__ ((vector_size (16)));
typedef double MixDoubles __attribute__ ((vector_size (32)));
constexpr int mixWidth = 8;

inline MixFloats mixLoad (const float* p) noexcept
{
    MixFloats v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

inline void mixStore (float* p, MixFloats v) noexcept
{
    __builtin_memcpy (p, &v, sizeof (v));
}

inline MixFloats mixSplat (float x) noexcept
{
    return MixFloats { x, x, x, x, x, x, x, x };
}

inline MixFloats magnitudeOf (MixFloats x) noexcept
{
    return (MixFloats) ((MixBits) x & 0x7fffffff);
}

// The larger of a sample's magnitude and the running peak; a NaN sample keeps the peak.
inline MixFloats peakWith (MixFloats x, MixFloats peak) noexcept
{
    const MixFloats m = magnitudeOf (x);
    return m > peak ? m : peak;
}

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
    t = t + (1.0f - n) * x;
    t = t - x;
    t = t * w;
    t = t + x;
    return t;
}

// A sum of squares in double precision over eight interleaved partial sums,
// sample j of each group of eight in partial j, and the rest sample by sample.
struct SquareSum
{
    MixDoubles low {}, high {};

    void add (MixFloats x) noexcept
    {
        const MixDoubles a = __builtin_convertvector (MixHalf { x[0], x[1], x[2], x[3] }, MixDoubles);
        const MixDoubles b = __builtin_convertvector (MixHalf { x[4], x[5], x[6], x[7] }, MixDoubles);
        low += a * a;
        high += b * b;
    }

    // The partials reduced in a fixed order: pairs 0+2 and 4+6, 1+3 and 5+7.
    double total() const noexcept
    {
        const double even = (low[0] + low[2]) + (high[0] + high[2]);
        const double odd = (low[1] + low[3]) + (high[1] + high[3]);
        return even + odd;
    }
};

template <bool perSample>
inline void mixChannel (float* io, const float* dry, const float* wet, int numSamples, const MixAmounts& a,
                        int channel, MixLevels& levels) noexcept
{
    MixFloats inputPeak = mixSplat (levels.inputPeak), outputPeak = mixSplat (levels.outputPeak);
    const MixFloats n = mixSplat (a.mix[0]), g = mixSplat (a.gain[0]), w = mixSplat (a.wet[0]);
    SquareSum dryEnergy, outputEnergy;
    int j = 0;

    for (; j + mixWidth <= numSamples; j += mixWidth)
    {
        const MixFloats x = mixLoad (dry + j);
        inputPeak = peakWith (mixLoad (io + j), inputPeak);
        const MixFloats out = perSample
                                  ? mixOne (mixLoad (wet + j), x, mixLoad (a.mix + j), mixLoad (a.gain + j),
                                            mixLoad (a.wet + j))
                                  : mixOne (mixLoad (wet + j), x, n, g, w);
        mixStore (io + j, out);
        outputPeak = peakWith (out, outputPeak);
        dryEnergy.add (x);
        outputEnergy.add (out);
    }

    float inPeak = levels.inputPeak, outPeak = levels.outputPeak;

    for (int k = 0; k < mixWidth; ++k)
    {
        inPeak = peakWith (inputPeak[k], inPeak);
        outPeak = peakWith (outputPeak[k], outPeak);
    }

    double drySum = dryEnergy.total(), outputSum = outputEnergy.total();

    for (; j < numSamples; ++j)
    {
        const float x = dry[j];
        const int at = perSample ? j : 0;
        inPeak = peakWith (io[j], inPeak);
        const float out = mixOne (wet[j], x, a.mix[at], a.gain[at], a.wet[at]);
        io[j] = out;
        outPeak = peakWith (out, outPeak);
        drySum += (double) x * (double) x;
        outputSum += (double) out * (double) out;
    }

    levels.inputPeak = inPeak;
    levels.outputPeak = outPeak;
    levels.dryEnergy[channel] = drySum;
    levels.outputEnergy[channel] = outputSum;
}

inline void mixChannels (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                         int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        if (amounts.perSample)
            mixChannel<true> (io[c], dry[c], wet[c], numSamples, amounts, c, levels);
        else
            mixChannel<false> (io[c], dry[c], wet[c], numSamples, amounts, c, levels);
    }
}
} // namespace
