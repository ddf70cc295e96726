#pragma once

// The engine's output stage for one instruction set, included by exactly one
// source file per kernel, everything in internal linkage: the dry/wet mix with
// output gain and bypass, and the block's peaks and energies, in one pass over
// the chunk. Eight samples at a time, in one AVX or two SSE registers; every
// sample goes through the same operations whether in a vector or in the tail,
// so the result does not depend on where chunks begin, and both builds sum the
// energies in the same order.

#include "GainKernel.h"
#include "KernelVectors.h"

namespace
{
constexpr int mixWidth = 8;

// Eight consecutive samples: one AVX register, or two 128-bit registers in the
// baseline and NEON builds.
#ifdef __AVX2__
struct Eight
{
    __m256 v;

    explicit Eight (__m256 value) noexcept : v (value) {}
    explicit Eight (float value) noexcept : v (_mm256_set1_ps (value)) {}
    static Eight load (const float* p) noexcept { return Eight (_mm256_loadu_ps (p)); }
    void store (float* p) const noexcept { _mm256_storeu_ps (p, v); }
    float lane (int i) const noexcept { return v[i]; }
};

inline Eight operator+ (Eight a, Eight b) noexcept { return Eight (_mm256_add_ps (a.v, b.v)); }
inline Eight operator- (Eight a, Eight b) noexcept { return Eight (_mm256_sub_ps (a.v, b.v)); }
inline Eight operator* (Eight a, Eight b) noexcept { return Eight (_mm256_mul_ps (a.v, b.v)); }

// The larger of each sample's magnitude and the running peak; a NaN sample keeps the peak.
inline Eight peakWith (Eight x, Eight peak) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    return Eight (_mm256_max_ps (_mm256_and_ps (x.v, magnitude), peak.v));
}

// A sum of squares in double precision over eight interleaved partial sums,
// sample j of each group of eight in partial j.
struct SquareSum
{
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();

    void add (Eight x) noexcept
    {
        const __m256d a = _mm256_cvtps_pd (_mm256_castps256_ps128 (x.v));
        const __m256d b = _mm256_cvtps_pd (_mm256_extractf128_ps (x.v, 1));
        low = _mm256_add_pd (low, _mm256_mul_pd (a, a));
        high = _mm256_add_pd (high, _mm256_mul_pd (b, b));
    }

    // The partials reduced in a fixed order, the baseline build's.
    double total() const noexcept
    {
        const double even = (low[0] + low[2]) + (high[0] + high[2]);
        const double odd = (low[1] + low[3]) + (high[1] + high[3]);
        return even + odd;
    }
};
#else
struct Eight
{
    Float4 low, high;

    Eight (Float4 l, Float4 h) noexcept : low (l), high (h) {}
    explicit Eight (float value) noexcept : low (broadcast4 (value)), high (low) {}
    static Eight load (const float* p) noexcept { return Eight (load4 (p), load4 (p + 4)); }
    void store (float* p) const noexcept
    {
        store4 (p, low);
        store4 (p + 4, high);
    }
    float lane (int i) const noexcept { return i < 4 ? low[i] : high[i - 4]; }
};

inline Eight operator+ (Eight a, Eight b) noexcept
{
    return Eight (add4 (a.low, b.low), add4 (a.high, b.high));
}
inline Eight operator- (Eight a, Eight b) noexcept
{
    return Eight (subtract4 (a.low, b.low), subtract4 (a.high, b.high));
}
inline Eight operator* (Eight a, Eight b) noexcept
{
    return Eight (multiply4 (a.low, b.low), multiply4 (a.high, b.high));
}

inline Eight peakWith (Eight x, Eight peak) noexcept
{
    return Eight (magnitudePeak (x.low, peak.low), magnitudePeak (x.high, peak.high));
}

struct SquareSum
{
    Double2 s0 = zero2(), s1 = s0, s2 = s0, s3 = s0;

    void add (Eight x) noexcept
    {
        s0 = add2 (s0, lowSquaresWide (x.low));
        s1 = add2 (s1, lowSquaresWide (upperHalf (x.low)));
        s2 = add2 (s2, lowSquaresWide (x.high));
        s3 = add2 (s3, lowSquaresWide (upperHalf (x.high)));
    }

    double total() const noexcept
    {
        return wideSum (add2 (add2 (s0, s1), add2 (s2, s3)));
    }
};
#endif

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

template <bool perSample>
inline void mixChannel (float* io, const float* dry, const float* wet, int numSamples, const MixAmounts& a,
                        int channel, MixLevels& levels) noexcept
{
    Eight inputPeak (levels.inputPeak), outputPeak (levels.outputPeak);
    const Eight n (a.mix[0]), g (a.gain[0]), w (a.wet[0]);
    SquareSum dryEnergy, outputEnergy;
    int j = 0;

    for (; j + mixWidth <= numSamples; j += mixWidth)
    {
        const Eight x = Eight::load (dry + j);
        inputPeak = peakWith (Eight::load (io + j), inputPeak);
        const Eight out = perSample ? mixOne (Eight::load (wet + j), x, Eight::load (a.mix + j),
                                              Eight::load (a.gain + j), Eight::load (a.wet + j))
                                    : mixOne (Eight::load (wet + j), x, n, g, w);
        out.store (io + j);
        outputPeak = peakWith (out, outputPeak);
        dryEnergy.add (x);
        outputEnergy.add (out);
    }

    float inPeak = levels.inputPeak, outPeak = levels.outputPeak;

    for (int k = 0; k < mixWidth; ++k)
    {
        inPeak = peakWith (inputPeak.lane (k), inPeak);
        outPeak = peakWith (outputPeak.lane (k), outPeak);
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
