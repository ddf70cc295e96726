#pragma once

// The gain computation for one instruction set, included by exactly one source
// file per kernel. Everything here has internal linkage, so the linker can never
// swap one kernel's code for another's.
//
// Per sub-block: parameter smoothing (only while a value still moves), a
// vector pass for link, level and knee, then one sample-by-sample pass for the
// envelope followers (both channels in one register; without auto release the
// slow followers in the same one) that also runs the next sub-block's detector
// high-pass and applies the previous sub-block's gain. The recursions' state
// stays in registers for the whole call.
// The arithmetic is the per-sample definition's, in the same order, except that
// log10 and 10^x are vector approximations (within about one float ulp). Every
// lane computes the same function of its own sample, so the result does not
// depend on where sub-blocks or chunks begin.

#include "CompressAndMixKernel.h"
#include "KernelVectors.h"

#include <xsimd/xsimd.hpp>

#include <cstdint>
#include <type_traits>

namespace
{
constexpr int subBlockSize = 32;

struct alignas (32) SubBlock
{
    float thresholdDb[subBlockSize];
    float ratio[subBlockSize];
    float stereoLink[subBlockSize];
    // The channels of sample s at 2s and 2s + 1, so that the sample-by-sample
    // pass moves both in one load or store.
    float detector[2 * subBlockSize];
    float gainDb[2 * subBlockSize]; // static curve, then envelope
};

// Fills the sub-block's smoothed threshold, ratio and link. Once a step leaves
// all three unchanged, every later step does too, so the rest is a copy. True
// when the values are the same throughout the sub-block; then only the first
// ones are stored.
inline bool smoothParameters (const GainKernelSettings& k, GainKernelState& st, SubBlock& sb, int n) noexcept
{
    int s = 0;

    for (; s < n; ++s)
    {
        const float t = st.smoothedThresholdDb, r = st.smoothedRatio, l = st.smoothedStereoLink;
        st.smoothedThresholdDb += (k.thresholdDb - st.smoothedThresholdDb) * k.smoothing;
        st.smoothedRatio += (k.ratio - st.smoothedRatio) * k.smoothing;
        st.smoothedStereoLink += (k.stereoLink - st.smoothedStereoLink) * k.smoothing;
        sb.thresholdDb[s] = st.smoothedThresholdDb;
        sb.ratio[s] = st.smoothedRatio;
        sb.stereoLink[s] = st.smoothedStereoLink;

        if (t == st.smoothedThresholdDb && r == st.smoothedRatio && l == st.smoothedStereoLink)
            break;
    }

    if (s == 0)
        return true;

    for (++s; s < n; ++s)
    {
        sb.thresholdDb[s] = st.smoothedThresholdDb;
        sb.ratio[s] = st.smoothedRatio;
        sb.stereoLink[s] = st.smoothedStereoLink;
    }

    return false;
}

// The channels' values in lanes 0 and 1 of one 128-bit register (the other lanes
// idle), so that one instruction steps the recursions of both.
template <class Arch>
using ChannelLanes = Narrow<Arch>;

// Lane ch of v, for saving state.
template <class V>
inline float laneOf (V v, int ch) noexcept
{
    alignas (32) float lanes[V::size];
    v.store_aligned (lanes);
    return lanes[ch];
}

// Splits a sub-block's channel pairs from i on into a vector per channel, and back.
template <class B>
inline void loadChannels (const float* pairs, int i, B& left, B& right) noexcept
{
    deinterleave (B::load_aligned (pairs + 2 * i), B::load_aligned (pairs + 2 * i + B::size), left, right);
}

template <class B>
inline void storeChannels (float* pairs, int i, B left, B right) noexcept
{
    B low, high;
    interleave (left, right, low, high);
    low.store_aligned (pairs + 2 * i);
    high.store_aligned (pairs + 2 * i + B::size);
}

// The first-order detector high-pass of the channels and the level it gives.
template <class Arch, int channels>
struct DetectorHighPass
{
    using Lanes = ChannelLanes<Arch>;
    Lanes lastInput, lastOutput, coefficient;
    bool sidechainHpfOff;

    DetectorHighPass (const GainKernelSettings& k, const GainKernelState& st) noexcept
        : lastInput { st.sidechainHpfLastInput[0], st.sidechainHpfLastInput[1], 0.0f, 0.0f },
          lastOutput { st.sidechainHpfLastOutput[0], st.sidechainHpfLastOutput[1], 0.0f, 0.0f },
          coefficient (k.sidechainHpf),
          sidechainHpfOff (k.sidechainHpfOff)
    {
    }

    // Filters sample s of x into sample s of the sub-block's detector.
    void step (const float* const* x, int s, SubBlock& into) noexcept
    {
        const Lanes in = fourLanes<NarrowArch<Arch>> (x[0][s], channels > 1 ? x[1][s] : 0.0f, 0.0f, 0.0f);
        const Lanes y = (in + lastOutput - lastInput) * coefficient;
        lastInput = in;
        lastOutput = y;
        storePair<0> (into.detector + 2 * s, xsimd::abs (sidechainHpfOff ? in : y));
    }

    void save (GainKernelState& st) const noexcept
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            st.sidechainHpfLastInput[ch] = laneOf (lastInput, ch);
            st.sidechainHpfLastOutput[ch] = laneOf (lastOutput, ch);
        }
    }
};

template <class Arch, int channels>
inline void detect (const float* const* x, DetectorHighPass<Arch, channels>& sidechainHpf, SubBlock& sb, int n) noexcept
{
    for (int s = 0; s < n; ++s)
        sidechainHpf.step (x, s, sb);
}

// 20 log10 (x) for finite x > 0, within about one float ulp of the library's
// result. Callers select what non-positive, infinite and NaN inputs give.
template <class Arch>
inline xsimd::batch<float, Arch> decibels (xsimd::batch<float, Arch> x) noexcept
{
    using B = xsimd::batch<float, Arch>;
    using I = xsimd::batch<int32_t, Arch>;

    // x = 2^k (1 + f) with 1 + f in [sqrt (1/2), sqrt (2)).
    const I bits = xsimd::bitwise_cast<I> (x) + I (0x3f800000 - 0x3f3504f3);
    const B k = xsimd::to_float ((bits >> 23) - I (127));
    const B f = xsimd::bitwise_cast<B> ((bits & I (0x007fffff)) + I (0x3f3504f3)) - B (1.0f);

    // ln (1 + f) / f, near-minimax on that interval (error below 2e-8), in
    // pairs of terms (Estrin's scheme) for a short dependency chain.
    const B f2 = f * f, f4 = f2 * f2;
    const B p01 = fusedMultiplyAdd<Arch> (f, B (-4.999999702e-01f), B (1.0f));
    const B p23 = fusedMultiplyAdd<Arch> (f, B (-2.500135303e-01f), B (3.333419263e-01f));
    const B p45 = fusedMultiplyAdd<Arch> (f, B (-1.657799333e-01f), B (1.995593309e-01f));
    const B p67 = fusedMultiplyAdd<Arch> (f, B (-1.426925808e-01f), B (1.497740149e-01f));
    const B q0 = fusedMultiplyAdd<Arch> (f2, p23, p01);
    const B q1 = fusedMultiplyAdd<Arch> (f2, p67, p45);
    const B q = fusedMultiplyAdd<Arch> (f4, fusedMultiplyAdd<Arch> (f4, B (8.533313125e-02f), q1), q0);
    const B lnOnePlusF = f * q;

    // 20 log10 (2) split so that k times the high part is exact.
    const B dbPerOctaveHigh (6.021484375f), dbPerOctaveLow (-8.844617405e-04f), dbPerNeper (8.685889244f);
    return fusedMultiplyAdd<Arch> (k, dbPerOctaveHigh, fusedMultiplyAdd<Arch> (k, dbPerOctaveLow, lnOnePlusF * dbPerNeper));
}

// 10^x for x between -38 and 38, within about one float ulp of the library's
// result; exactly 1 at 0.
template <class Arch>
inline xsimd::batch<float, Arch> tenToThe (xsimd::batch<float, Arch> x) noexcept
{
    using B = xsimd::batch<float, Arch>;
    using I = xsimd::batch<int32_t, Arch>;

    // x = k log10 (2) + r with |r| <= log10 (2) / 2; the high part of log10 (2)
    // is short enough for k times it to be exact.
    const I k = xsimd::nearbyint_as_int (x * B (3.321928024e+00f));
    const B kf = xsimd::to_float (k);
    const B r = fusedNegatedMultiplyAdd<Arch> (kf, B (7.9034151668e-07f), fusedNegatedMultiplyAdd<Arch> (kf, B (3.0102920532e-01f), x));

    // (10^r - 1) / r, near-minimax on that interval, by Estrin's scheme.
    const B r2 = r * r;
    const B p01 = fusedMultiplyAdd<Arch> (r, B (2.6509490e+00f), B (2.3025851e+00f));
    const B p23 = fusedMultiplyAdd<Arch> (r, B (1.1712432e+00f), B (2.0346589e+00f));
    const B p45 = fusedMultiplyAdd<Arch> (r, B (2.0788552e-01f), B (5.4170126e-01f));
    const B p = fusedMultiplyAdd<Arch> (r2, fusedMultiplyAdd<Arch> (r2, p45, p23), p01);
    const B tenToR = fusedMultiplyAdd<Arch> (r, p, B (1.0f));
    return tenToR * xsimd::bitwise_cast<B> ((k + I (127)) << 23);
}

// Knee and slope for the smoothed ratio, with the threshold and link.
template <class Arch>
struct CurveShape
{
    using B = xsimd::batch<float, Arch>;
    B thresholdDb, stereoLink, kneeWidth, halfKnee, slope;

    CurveShape (B threshold, B ratio, B linkAmount) noexcept : thresholdDb (threshold), stereoLink (linkAmount)
    {
        const B zero (0.0f), one (1.0f);
        B kneeFraction = (ratio - B (2.0f)) / B (18.0f);
        kneeFraction = xsimd::select (kneeFraction < zero, zero, xsimd::select (one < kneeFraction, one, kneeFraction));
        kneeWidth = B (6.0f) - B (4.0f) * kneeFraction;
        halfKnee = kneeWidth * B (0.5f);
        slope = one - one / ratio;
    }
};

// Below this detector level the curve is zero: a thousandth of a dB under the
// knee, far beyond the level's rounding. Zero (nothing below) where the
// level's -120 dB floor would reach into the knee.
template <class Arch>
inline xsimd::batch<float, Arch> silentBelow (const CurveShape<Arch>& shape) noexcept
{
    using B = xsimd::batch<float, Arch>;
    const B kneeStartDb = shape.thresholdDb - shape.halfKnee - B (0.001f);
    return xsimd::select (kneeStartDb > B (-119.0f), tenToThe<Arch> (kneeStartDb * B (0.05f)), B (0.0f));
}

// The static curve of both channels: stereo link, level in dB, quadratic knee.
// With constant parameters the knee and slope are worked out once, and vectors
// whose levels all lie below the knee skip the level computation.
template <class Arch>
inline void staticCurve (SubBlock& sb, int channels, int padded, bool constantParameters) noexcept
{
    using B = xsimd::batch<float, Arch>;
    const B zero (0.0f), floorDb (-120.0f), infinity (__builtin_inff());
    const CurveShape<Arch> fixed (B (sb.thresholdDb[0]), B (sb.ratio[0]), B (sb.stereoLink[0]));
    const B quiet = constantParameters ? silentBelow (fixed) : zero;

    for (int i = 0; i < padded; i += (int) B::size)
    {
        const auto shape = constantParameters ? fixed
                                              : CurveShape<Arch> (B::load_aligned (sb.thresholdDb + i),
                                                                  B::load_aligned (sb.ratio + i),
                                                                  B::load_aligned (sb.stereoLink + i));
        B d0, d1;
        loadChannels (sb.detector, i, d0, d1);

        if (channels == 1)
            d1 = d0;

        const B peak = xsimd::max (d1, d0);
        const B linked[2] = { d0 + (peak - d0) * shape.stereoLink, d1 + (peak - d1) * shape.stereoLink };

        // A NaN level reads as the floor, below the knee too.
        if (xsimd::all (xsimd::max (linked[0], linked[1]) < quiet))
        {
            storeChannels (sb.gainDb, i, zero, zero);
            continue;
        }

        B g[2] = { zero, zero };

        for (int ch = 0; ch < channels; ++ch)
        {
            const B db = xsimd::select (linked[ch] < infinity, decibels<Arch> (linked[ch]), infinity);
            const B levelDb = xsimd::select (linked[ch] > zero, xsimd::max (db, floorDb), floorDb);
            const B overshoot = levelDb - shape.thresholdDb;
            const B inKnee = (shape.halfKnee + overshoot) * shape.slope * (shape.halfKnee + overshoot)
                             / (shape.kneeWidth + shape.kneeWidth);
            g[ch] = xsimd::select (overshoot > shape.halfKnee, shape.slope * overshoot,
                                   xsimd::select (overshoot > -shape.halfKnee, inKnee, zero));
        }

        storeChannels (sb.gainDb, i, g[0], g[1]);
    }
}

// The lanes after a sub-block's last sample up to the end of its vector, set
// before its n samples fill the rest: zero detector levels (below any knee)
// and zero parameters (which the curve reads where they vary). Their results
// are left out when the gain is applied.
template <class Arch>
inline void clearDetectorPadding (SubBlock& sb, int n) noexcept
{
    using B = xsimd::batch<float, Arch>;
    constexpr int width = (int) B::size;

    if (n % width == 0)
        return;

    const int last = n / width * width;
    B (0.0f).store_aligned (sb.detector + 2 * last);
    B (0.0f).store_aligned (sb.detector + 2 * last + width);
}

template <class Arch>
inline void clearParameterPadding (SubBlock& sb, int n) noexcept
{
    using B = xsimd::batch<float, Arch>;
    constexpr int width = (int) B::size;

    if (n % width == 0)
        return;

    const int last = n / width * width;
    B (0.0f).store_aligned (sb.thresholdDb + last);
    B (0.0f).store_aligned (sb.ratio + last);
    B (0.0f).store_aligned (sb.stereoLink + last);
}

// The slow followers' and gain envelopes' coefficients.
template <class Arch>
struct EnvelopeCoefficients
{
    using Lanes = ChannelLanes<Arch>;
    float releaseValue;
    Lanes slowRise, slowFall, attack, release, one, autoReleaseShare;

    explicit EnvelopeCoefficients (const GainKernelSettings& k) noexcept
        : releaseValue (k.autoReleaseOn ? k.autoRelease : k.release), slowRise (k.slowRise),
          slowFall (k.slowFall), attack (k.attack), release (releaseValue), one (1.0f), autoReleaseShare (0.65f)
    {
    }
};

// One sample of the slow followers and the gain envelopes with auto release;
// returns the envelopes.
template <class Arch>
inline ChannelLanes<Arch> envelopeStep (ChannelLanes<Arch> g, ChannelLanes<Arch>& slow,
                                        ChannelLanes<Arch>& envelope, const EnvelopeCoefficients<Arch>& c) noexcept
{
    using Lanes = ChannelLanes<Arch>;
    // Both candidates first, then the choice, which keeps the compare off the
    // recursion's critical path. Each candidate is the defined arithmetic.
    const Lanes rise = (c.one - c.slowRise) * g + c.slowRise * slow;
    const Lanes fall = (c.one - c.slowFall) * g + c.slowFall * slow;
    slow = xsimd::select (g > slow, rise, fall);

    const Lanes rising = c.autoReleaseShare * slow;
    const Lanes target = xsimd::select (rising < g, g, rising);
    const Lanes attack = (c.one - c.attack) * target + c.attack * envelope;
    const Lanes release = (c.one - c.release) * target + c.release * envelope;
    envelope = xsimd::select (target > envelope, attack, release);
    return envelope;
}

// Without auto release the envelopes do not read the slow followers, so one
// register steps both: the slow followers in lanes 0 and 1, the envelopes in
// lanes 2 and 3, each lane with the arithmetic of its follower in envelopeStep
// (the envelopes' target being the static curve itself). Half the
// instructions on the recursions' path.
template <class Arch>
struct IndependentFollowers
{
    using Lanes = ChannelLanes<Arch>;
    Lanes state, up, down, one;

    IndependentFollowers (const GainKernelSettings& k, const EnvelopeCoefficients<Arch>& c,
                          const GainKernelState& st) noexcept
        : state (fourLanes<NarrowArch<Arch>> (st.slowEnvelopeDb[0], st.slowEnvelopeDb[1], st.envelopeDb[0],
                                              st.envelopeDb[1])),
          up (fourLanes<NarrowArch<Arch>> (k.slowRise, k.slowRise, k.attack, k.attack)),
          down (fourLanes<NarrowArch<Arch>> (k.slowFall, k.slowFall, c.releaseValue, c.releaseValue)),
          one (c.one)
    {
    }

    // One sample of the static curve g (in lanes 0 and 1, and again in 2 and
    // 3); returns the envelopes in lanes 2 and 3.
    Lanes step (Lanes target) noexcept
    {
        const Lanes rise = (one - up) * target + up * state;
        const Lanes fall = (one - down) * target + down * state;
        state = xsimd::select (target > state, rise, fall);
        return state;
    }

    void save (GainKernelState& st, int channels) const noexcept
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            st.slowEnvelopeDb[ch] = laneOf (state, ch);
            st.envelopeDb[ch] = laneOf (state, 2 + ch);
        }
    }
};

// The slow followers and gain envelopes of both channels, kept in registers
// from a call's first sample to its last.
template <class Arch>
struct Envelopes
{
    using Lanes = ChannelLanes<Arch>;
    const EnvelopeCoefficients<Arch> c;
    // With auto release. Lanes 2 and 3 repeat lanes 0 and 1, as the loaded
    // static curve does, so that they compute the same values.
    Lanes slow, envelope;
    IndependentFollowers<Arch> independent;
    const bool autoReleaseOn;

    Envelopes (const GainKernelSettings& k, const GainKernelState& st) noexcept
        : c (k),
          slow (fourLanes<NarrowArch<Arch>> (st.slowEnvelopeDb[0], st.slowEnvelopeDb[1], st.slowEnvelopeDb[0],
                                             st.slowEnvelopeDb[1])),
          envelope (fourLanes<NarrowArch<Arch>> (st.envelopeDb[0], st.envelopeDb[1], st.envelopeDb[0],
                                                 st.envelopeDb[1])),
          independent (k, c, st),
          autoReleaseOn (k.autoReleaseOn)
    {
    }

    // Replaces the static curve of both channels at pair with their envelopes.
    template <bool withAutoRelease>
    void follow (float* pair) noexcept
    {
        const Lanes g = loadPairTwice<NarrowArch<Arch>> (pair);

        if constexpr (withAutoRelease)
            storePair<0> (pair, envelopeStep<Arch> (g, slow, envelope, c));
        else
            storePair<1> (pair, independent.step (g));
    }

    void save (GainKernelState& st, int channels) const noexcept
    {
        if (! autoReleaseOn)
        {
            independent.save (st, channels);
            return;
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            st.slowEnvelopeDb[ch] = laneOf (slow, ch);
            st.envelopeDb[ch] = laneOf (envelope, ch);
        }
    }
};

// The gain of a sub-block whose envelopes are done: x *= 10^(-envelope/20),
// and the running maximum of the envelope lanes. Applied a vector at a time
// while the next sub-block's recursions run, so that the two overlap.
// foldWidth: the lanes the block's maximum is folded over, as in the kernel's
// widest vector; lanes beyond width count as the zeros they would hold there.
template <class Arch, int channels, int foldWidth>
struct PendingGain
{
    using B = xsimd::batch<float, Arch>;
    static constexpr int width = (int) B::size;
    static_assert (foldWidth >= width, "folds every lane it holds");

    float* x[2] {};
    const SubBlock* sb = nullptr;
    int n = 0, done = 0;
    B maximum[channels];

    PendingGain() noexcept
    {
        for (auto& m : maximum)
            m = B (0.0f);
    }

    void start (float* const* samples, const SubBlock& finished, int length) noexcept
    {
        x[0] = samples[0];
        x[1] = samples[1];
        sb = &finished;
        n = length;
        done = 0;
    }

    static B gainOf (B envelope) noexcept
    {
        return xsimd::select (envelope < B (100.0f), tenToThe<Arch> (-envelope * B (0.05f)), B (0.0f));
    }

    // The next whole vector, if there is one.
    void applyVector() noexcept
    {
        if (done + width > n)
            return;

        B envelopes[2];
        loadChannels (sb->gainDb, done, envelopes[0], envelopes[1]);

        for (int ch = 0; ch < channels; ++ch)
        {
            (B::load_unaligned (x[ch] + done) * gainOf (envelopes[ch])).store_unaligned (x[ch] + done);
            maximum[ch] = xsimd::max (maximum[ch], envelopes[ch]);
        }

        done += width;
    }

    // Everything not yet applied. The last partial vector goes through the same
    // lanes, its envelopes past the last sample read as zero, the floor of the maximum.
    void finish() noexcept
    {
        while (done + width <= n)
            applyVector();

        if (done == n)
            return;

        alignas (32) static constexpr float laneNumbers[8] { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
        static_assert (width <= 8, "a number for every lane");
        const int count = n - done;
        const auto inBlock = B::load_aligned (laneNumbers) < B ((float) count);
        B envelopes[2];
        loadChannels (sb->gainDb, done, envelopes[0], envelopes[1]);

        for (int ch = 0; ch < channels; ++ch)
        {
            const B envelope = xsimd::select (inBlock, envelopes[ch], B (0.0f));
            storeFirst<Arch> (x[ch] + done, count, loadFirst<Arch> (x[ch] + done, count) * gainOf (envelope));
            maximum[ch] = xsimd::max (maximum[ch], envelope);
        }

        done = n;
    }

    float blockMaximum() const noexcept
    {
        alignas (32) float lanes[width];
        float blockMax = 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            maximum[ch].store_aligned (lanes);

            for (int j = 0; j < width; ++j)
                blockMax = lanes[j] < blockMax ? blockMax : lanes[j];

            // Folding in zeros again and again gives what folding in one does.
            if constexpr (foldWidth > width)
                blockMax = 0.0f < blockMax ? blockMax : 0.0f;
        }

        return blockMax;
    }
};

// The envelopes of this sub-block (n samples, static curve in sb.gainDb,
// replaced by the envelope) together with the detector of the next one (nextN
// samples of next, into nextSb) and the pending gain of the previous one:
// independent work that the CPU can overlap.
template <class Arch, int channels, bool autoReleaseOn, class Pending>
inline void followEnvelopesAndDetectNext (SubBlock& sb, int n, float* const* next, int nextN, SubBlock& nextSb,
                                          Envelopes<Arch>& envelopes, DetectorHighPass<Arch, channels>& sidechainHpf,
                                          Pending& pending) noexcept
{
    const auto followOne = [&] (int s) { envelopes.template follow<autoReleaseOn> (sb.gainDb + 2 * s); };
    const auto detectOne = [&] (int s) { sidechainHpf.step (next, s, nextSb); };

    constexpr int width = Pending::width;
    const int both = n < nextN ? n : nextN;
    int s = 0;

    for (; s + width <= both; s += width)
    {
        for (int t = s; t < s + width; ++t)
        {
            followOne (t);
            detectOne (t);
        }

        pending.applyVector();
    }

    for (; s < both; ++s)
    {
        followOne (s);
        detectOne (s);
    }

    for (int e = s; e < n; ++e)
        followOne (e);

    for (int d = s; d < nextN; ++d)
        detectOne (d);

    pending.finish();
}

template <class Arch, int channels, int foldWidth>
inline float compress (float* const* x, int numSamples, const GainKernelSettings& settings,
                       GainKernelState& state) noexcept
{
    // A local copy of the state: sample stores cannot alias it, so the
    // recursions stay in registers. The settings are read where used, field by
    // field: the caller has just stored their targets, and a copy that reads
    // several fields at once would wait for those stores to complete.
    const GainKernelSettings& k = settings;
    GainKernelState st = state;

    using B = xsimd::batch<float, Arch>;
    constexpr int width = (int) B::size;
    static_assert (subBlockSize % width == 0, "sub-blocks hold whole vectors");

    // Two sub-blocks alternate: while one is followed, the other's gain is
    // applied and its detector filled for the next. Left uninitialised: a call
    // of a few samples would spend much of its time clearing them. Only the
    // lanes a sub-block holds are read, and the padding of its last vector,
    // which is cleared first.
    SubBlock blocks[2];
    PendingGain<Arch, channels, foldWidth> pending;

    const auto lengthAt = [numSamples] (int pos) {
        return numSamples - pos < subBlockSize ? numSamples - pos : subBlockSize;
    };
    const auto channelsAt = [x] (int pos, float** at) {
        at[0] = x[0] + pos;
        at[1] = channels > 1 ? x[1] + pos : nullptr;
    };

    float* chunk[2];
    channelsAt (0, chunk);
    // The recursions stay in registers from the first sample to the last.
    DetectorHighPass<Arch, channels> sidechainHpf (k, st);
    Envelopes<Arch> envelopes (k, st);
    clearDetectorPadding<Arch> (blocks[0], lengthAt (0));
    detect<Arch, channels> (chunk, sidechainHpf, blocks[0], lengthAt (0));

    for (int pos = 0, index = 0; pos < numSamples; pos += subBlockSize, index ^= 1)
    {
        SubBlock& sb = blocks[index];
        const int n = lengthAt (pos);
        const int padded = (n + width - 1) / width * width;
        float* next[2];
        channelsAt (pos + n, next);
        const int nextN = pos + n < numSamples ? lengthAt (pos + n) : 0;

        clearParameterPadding<Arch> (sb, n);
        const bool constantParameters = smoothParameters (k, st, sb, n);
        staticCurve<Arch> (sb, channels, padded, constantParameters);
        clearDetectorPadding<Arch> (blocks[index ^ 1], nextN);

        if (k.autoReleaseOn)
            followEnvelopesAndDetectNext<Arch, channels, true> (sb, n, next, nextN, blocks[index ^ 1], envelopes,
                                                                sidechainHpf, pending);
        else
            followEnvelopesAndDetectNext<Arch, channels, false> (sb, n, next, nextN, blocks[index ^ 1], envelopes,
                                                                 sidechainHpf, pending);

        pending.start (chunk, sb, n);
        chunk[0] = next[0];
        chunk[1] = next[1];
    }

    pending.finish();
    sidechainHpf.save (st);
    envelopes.save (st, channels);
    state = st;
    return pending.blockMaximum();
}

template <class Arch, int foldWidth = (int) xsimd::batch<float, Arch>::size>
inline float compressChannels (float* const* x, int numChannels, int numSamples, const GainKernelSettings& k,
                               GainKernelState& st) noexcept
{
    // A call that fills no more than one 128-bit vector runs there: every
    // lane computes what it would in the wider one, without the idle lanes.
    using Short = NarrowArch<Arch>;

    if constexpr (! std::is_same<Short, Arch>::value)
        if (numSamples <= (int) xsimd::batch<float, Short>::size)
            return compressChannels<Short, foldWidth> (x, numChannels, numSamples, k, st);

    return numChannels > 1 ? compress<Arch, 2, foldWidth> (x, numSamples, k, st)
                           : compress<Arch, 1, foldWidth> (x, numSamples, k, st);
}
} // namespace
