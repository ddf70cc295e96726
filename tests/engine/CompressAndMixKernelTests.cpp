/*
 * Holds the vector compress-and-mix kernels to a scalar per-sample reference, literalCompress,
 * that spells out the smoothing, detector high-pass, stereo link, soft-knee gain curve, slow
 * follower, envelope and gain steps in order. Each test copies one input and one GainKernelState
 * into a literal run and a kernel run, so both start from identical state and can be compared
 * sample by sample or bit for bit. Coefficients come from OversamplingPath::kernelSettings for a
 * given rate and EngineParams, and are recomputed whenever the parameters move. Other tests pin
 * down bit-exact pass-through at ratio 1, results that do not depend on how calls are split,
 * writes that stay inside the requested length, where the knee begins, which kernel is selected,
 * and the exact operation order and metering of the mix step.
 */
#include "engine/CompressorEngine.h"
#include "engine/kernels/CompressAndMixKernel.h"
#include "engine/kernels/KernelDispatch.h"
#include "engine/OversamplingPath.h"
#include "EngineSettings.h"
#include "TestSignals.h"

#include <catch2/catch.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// The gain computation written out per sample, exactly as defined: the
// reference the vector kernels are held to.
float literalCompress (float* const* x, int numChannels, int numSamples, const GainKernelSettings& k,
                       GainKernelState& st)
{
    // Running maximum of the envelope in dB over every channel and sample; it stays 0 when nothing
    // reaches the knee, which the ratio-1 test relies on.
    float blockMax = 0.0f;

    for (int s = 0; s < numSamples; ++s)
    {
        // Each smoothed parameter moves a fixed fraction k.smoothing of its remaining distance
        // once per sample, before any channel uses it; with smoothing 0.1, a threshold going from
        // -24 to -36 reads -25.2 after one sample.
        st.smoothedThresholdDb += (k.thresholdDb - st.smoothedThresholdDb) * k.smoothing;
        st.smoothedRatio += (k.ratio - st.smoothedRatio) * k.smoothing;
        st.smoothedStereoLink += (k.stereoLink - st.smoothedStereoLink) * k.smoothing;

        float detector[2];

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float in = x[ch][s];
            // First-order high-pass y[n] = h (y[n-1] + x[n] - x[n-1]), with h taken from
            // k.sidechainHpf; its history is updated even while the filter is off, so switching it
            // on continues from real past samples.
            const float y = (in + st.sidechainHpfLastOutput[ch] - st.sidechainHpfLastInput[ch]) * k.sidechainHpf;
            st.sidechainHpfLastInput[ch] = in;
            st.sidechainHpfLastOutput[ch] = y;
            // With the filter off the detector reads the raw magnitude; the filtered value is
            // computed but ignored.
            detector[ch] = k.sidechainHpfOff ? std::abs (in) : std::abs (y);
        }

        // In mono the single detector fills both slots, so the peak equals it and the stereo link
        // changes nothing.
        if (numChannels == 1)
            detector[1] = detector[0];

        const float peak = detector[1] > detector[0] ? detector[1] : detector[0];
        // The knee narrows linearly from 6 dB at ratio 2 to 2 dB at ratio 20 and is clamped
        // outside that range; at ratio 4 the fraction is 1/9 and the knee is about 5.56 dB wide,
        // about 2.78 dB on each side.
        float kneeFraction = (st.smoothedRatio - 2.0f) / 18.0f;
        kneeFraction = kneeFraction < 0.0f ? 0.0f : juce::jmin (kneeFraction, 1.0f);
        const float kneeWidth = 6.0f - 4.0f * kneeFraction;
        const float halfKnee = kneeWidth * 0.5f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Link 0 keeps each channel on its own detector and link 1 puts every channel on the
            // louder one; values in between interpolate.
            const float linked = detector[ch] + (peak - detector[ch]) * st.smoothedStereoLink;
            // Zero input, and any level under -120 dB, reads as -120 dB, so silence still has a
            // finite level, which can lie inside a very low knee.
            const float levelDb = linked > 0.0f ? juce::jmax (20.0f * std::log10 (linked), -120.0f) : -120.0f;
            // Gain reduction in dB: linear slope * overshoot above the knee, the quadratic
            // (halfKnee + overshoot)^2 * slope / (2 * kneeWidth) inside it, which meets 0 at the
            // lower edge and slope * halfKnee at the upper edge, and 0 below. At ratio 4 and 10 dB
            // over, that gives 0.75 * 10 = 7.5 dB; at ratio 1 the slope is 0, so g is always 0.
            const float overshoot = levelDb - st.smoothedThresholdDb;
            const float slope = 1.0f - 1.0f / st.smoothedRatio;
            const float g = overshoot > halfKnee ? slope * overshoot
                            : overshoot > -halfKnee
                                ? (halfKnee + overshoot) * slope * (halfKnee + overshoot) / (kneeWidth + kneeWidth)
                                : 0.0f;

            // The slow follower rises with slowRise and falls with slowFall; a coefficient near 1
            // means slow movement.
            const float q = g > st.slowEnvelopeDb[ch] ? k.slowRise : k.slowFall;
            st.slowEnvelopeDb[ch] = (1.0f - q) * g + q * st.slowEnvelopeDb[ch];

            // With automatic release the envelope falls toward whichever is larger, 65 % of the
            // slow follower or the current reduction, so it drops quickly to that floor and then
            // tracks the follower.
            const float target = k.autoReleaseOn ? juce::jmax (0.65f * st.slowEnvelopeDb[ch], g) : g;
            const float releaseCoeff = k.autoReleaseOn ? k.autoRelease : k.release;
            // The attack coefficient applies only while the target lies above the envelope;
            // otherwise the manual or automatic release coefficient applies.
            const float e = target > st.envelopeDb[ch] ? k.attack : releaseCoeff;
            st.envelopeDb[ch] = (1.0f - e) * target + e * st.envelopeDb[ch];

            // An envelope of 0 dB gives pow(10, -0) = 1, so the sample is multiplied by exactly 1
            // and keeps its bits; from 100 dB up the gain is forced to 0.
            const float gain = st.envelopeDb[ch] < 100.0f ? std::pow (10.0f, -st.envelopeDb[ch] * 0.05f) : 0.0f;
            x[ch][s] = x[ch][s] * gain;
            blockMax = juce::jmax (st.envelopeDb[ch], blockMax);
        }
    }

    return blockMax;
}

std::vector<CompressAndMixKernel> kernelsThisCpuRuns()
{
    // The baseline kernel is always first; the AVX2 kernel is added only off aarch64 and only when
    // the CPU reports support for it. The last entry is the one the engine is expected to choose
    // by default.
    std::vector<CompressAndMixKernel> kernels { baselineCompressAndMixKernel };

#if ! defined(__aarch64__)
    if (cpuRunsAvx2Kernel())
        kernels.push_back (avx2CompressAndMixKernel);
#endif

    return kernels;
}

GainKernelState snappedState (const EngineParams& p)
{
    // Value-initialised, so envelopes, the slow follower and filter history start at zero; the
    // smoothed parameters are then set to their targets so the first block does not glide.
    GainKernelState st {};
    st.smoothedThresholdDb = p.thresholdDb;
    st.smoothedRatio = p.ratio;
    st.smoothedStereoLink = p.stereoLink;
    return st;
}

// Loud and quiet passages of noise and tones, 100 ms each, so that the
// envelopes attack, release and cross the knee.
juce::AudioBuffer<float> programme (int channels, int samples, double fs)
{
    auto buffer = testsignals::noise (channels, samples, 0.3f, 5);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            // The level alternates every 0.1 * fs samples, 1.0 for even segments and 0.03 for odd
            // ones; at 48 kHz, sample 4800 starts the first quiet segment.
            const float level = (int) (i / (0.1 * fs)) % 2 == 0 ? 1.0f : 0.03f;
            // Channel 0 carries 330 Hz and channel 1 carries 660 Hz, so the channels differ and
            // the stereo link has something to act on.
            const auto tone = (float) (0.6 * std::sin (twoPi * 330.0 * (c + 1) * i / fs));
            buffer.setSample (c, i, level * (buffer.getSample (c, i) + tone));
        }

    return buffer;
}
} // namespace

TEST_CASE ("Both compress-and-mix kernels stay within 1e-6 of the literal arithmetic", "[engine][kernel]")
{
    struct Case
    {
        int factor, channels;
        float ratio, link, sidechainHpfHz, attackMs, releaseMs;
        bool autoRelease;
    };

    // Slow envelopes at high rates have poles close to 1, where a fused
    // multiply-add's different rounding adds up.
    const auto c = GENERATE (Case { 1, 2, 4.0f, 1.0f, 80.0f, 30.0f, 300.0f, false },
                             Case { 2, 2, 20.0f, 0.5f, 0.0f, 5.0f, 120.0f, false },
                             Case { 4, 2, 2.5f, 0.0f, 200.0f, 10.0f, 300.0f, true },
                             Case { 8, 2, 8.0f, 1.0f, 80.0f, 30.0f, 300.0f, false },
                             Case { 8, 1, 4.0f, 1.0f, 0.0f, 1.0f, 50.0f, true },
                             Case { 1, 1, 1.0f, 1.0f, 80.0f, 30.0f, 300.0f, false });

    auto p = moderateEngineSettings();
    p.thresholdDb = -24.0f;
    p.ratio = c.ratio;
    p.stereoLink = c.link;
    p.sidechainHpfHz = c.sidechainHpfHz;
    p.autoRelease = c.autoRelease;
    p.attackMs = c.attackMs;
    p.releaseMs = c.releaseMs;

    // The kernel runs at the oversampled rate, so each case scales both the rate and the chunk
    // length by its factor.
    const double fs = 48000.0 * c.factor;
    const int chunk = OversamplingPath::maxChunkSize * c.factor;
    const auto input = programme (c.channels, (int) (2 * fs), fs);

    for (const auto& kernel : kernelsThisCpuRuns())
    {
        INFO (kernel.name << " kernel at " << c.factor << "x, " << c.channels << " channels, ratio " << c.ratio);
        // Both runs start from identical audio and state, so any difference comes from the
        // kernel's arithmetic.
        auto literal = input;
        auto vector = input;
        auto literalState = snappedState (p);
        auto vectorState = literalState;
        auto params = p;
        float worstSample = 0.0f, worstBlockMax = 0.0f;

        for (int pos = 0; pos < input.getNumSamples(); pos += chunk)
        {
            // Parameter moves halfway, so that the smoothing glides inside the kernel.
            if (pos >= input.getNumSamples() / 2)
            {
                // These writes repeat on every later chunk; only the first one makes the smoothed
                // values glide, starting from wherever the state stands.
                params.thresholdDb = -36.0f;
                params.ratio = c.ratio * 1.5f;
                params.stereoLink = 1.0f - c.link;
            }

            // The final chunk can be shorter than the others.
            const int n = juce::jmin (chunk, input.getNumSamples() - pos);
            const auto settings = OversamplingPath::kernelSettings (fs, params);
            // In mono both pointers name channel 0; only the first numChannels entries are read.
            float* a[2] = { literal.getWritePointer (0, pos), literal.getWritePointer (c.channels - 1, pos) };
            float* b[2] = { vector.getWritePointer (0, pos), vector.getWritePointer (c.channels - 1, pos) };
            const float literalMax = literalCompress (a, c.channels, n, settings, literalState);
            const float vectorMax = kernel.compress (b, c.channels, n, settings, vectorState);
            // The block maximum is in dB and is allowed 1e-3 of drift, far looser than the
            // per-sample tolerance.
            worstBlockMax = juce::jmax (worstBlockMax, std::abs (literalMax - vectorMax));

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    worstSample = juce::jmax (worstSample, std::abs (a[ch][i] - b[ch][i]));
        }

        CHECK (worstSample < 1.0e-6f);
        CHECK (worstBlockMax < 1.0e-3f);
        // The smoothing and high-pass recursions must match exactly, not just closely, because any
        // drift in them would compound over the whole run.
        CHECK (vectorState.smoothedThresholdDb == literalState.smoothedThresholdDb);
        CHECK (vectorState.smoothedRatio == literalState.smoothedRatio);
        CHECK (std::memcmp (vectorState.sidechainHpfLastOutput, literalState.sidechainHpfLastOutput, sizeof (float) * 2) == 0);
        // The run really compressed, so the comparison means something.
        const bool compressed = input.getRMSLevel (0, 0, input.getNumSamples())
                                > 1.5f * vector.getRMSLevel (0, 0, input.getNumSamples());
        CHECK (compressed == (c.ratio > 1.0f));
    }
}

TEST_CASE ("A compress-and-mix kernel leaves uncompressed audio bit-identical and splits work anywhere", "[engine][kernel]")
{
    auto p = moderateEngineSettings();
    p.thresholdDb = -30.0f;
    p.ratio = 4.0f;
    const double fs = 96000.0;
    const auto input = programme (2, 9000, fs);

    for (const auto& kernel : kernelsThisCpuRuns())
    {
        INFO (kernel.name);

        SECTION ("ratio 1 passes every sample through unchanged")
        {
            auto identity = p;
            identity.ratio = 1.0f;
            auto output = input;
            auto st = snappedState (identity);
            float* x[2] = { output.getWritePointer (0), output.getWritePointer (1) };
            // At ratio 1 the slope is 0, so g and the envelope stay 0, every gain is exactly 1 and
            // the block maximum is 0.
            CHECK (kernel.compress (x, 2, output.getNumSamples(), OversamplingPath::kernelSettings (fs, identity), st) == 0.0f);

            for (int ch = 0; ch < 2; ++ch)
                CHECK (std::memcmp (output.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * 9000) == 0);
        }

        SECTION ("calls of any length give the same bits as one long call")
        {
            const auto settings = OversamplingPath::kernelSettings (fs, p);
            auto whole = input;
            auto st = snappedState (p);
            float* x[2] = { whole.getWritePointer (0), whole.getWritePointer (1) };
            kernel.compress (x, 2, whole.getNumSamples(), settings, st);

            auto pieces = input;
            auto pieceState = snappedState (p);
            // Lengths of 1, 3, 7 and 13 and of 64 and 65 land everywhere relative to vector widths
            // and sub-blocks; next % 7 cycles through them until the buffer ends.
            const int lengths[] = { 1, 7, 64, 65, 3, 200, 13 };

            for (int pos = 0, next = 0; pos < pieces.getNumSamples(); ++next)
            {
                const int n = juce::jmin (lengths[next % 7], pieces.getNumSamples() - pos);
                float* y[2] = { pieces.getWritePointer (0, pos), pieces.getWritePointer (1, pos) };
                kernel.compress (y, 2, n, settings, pieceState);
                pos += n;
            }

            for (int ch = 0; ch < 2; ++ch)
                CHECK (std::memcmp (whole.getReadPointer (ch), pieces.getReadPointer (ch), sizeof (float) * 9000) == 0);
        }
    }
}

TEST_CASE ("A short compress call writes only its own samples, as the start of a longer call", "[engine][kernel]")
{
    // Lengths that fill part of a 128-bit or a 256-bit vector, or end a
    // sub-block with one; the samples after each call hold a sentinel.
    const int length = GENERATE (1, 2, 3, 4, 5, 7, 9, 12, 33, 37);
    const int channels = GENERATE (1, 2);
    constexpr int warmUp = 2000, longCall = 64;
    constexpr float sentinel = 12345.0f;

    auto p = moderateEngineSettings();
    p.thresholdDb = -30.0f;
    p.ratio = 6.0f;
    // Mono runs use automatic release and stereo runs do not, so both release paths get exercised.
    p.autoRelease = channels == 1;
    const double fs = 48000.0;
    const auto settings = OversamplingPath::kernelSettings (fs, p);
    const auto input = programme (channels, warmUp + longCall, fs);

    for (const auto& kernel : kernelsThisCpuRuns())
    {
        INFO (kernel.name << " kernel, " << channels << " channels, " << length << " samples");
        // Envelopes under way, so that the call starts from a compressing state.
        auto warm = input;
        auto warmState = snappedState (p);
        kernel.compress (warm.getArrayOfWritePointers(), channels, warmUp, settings, warmState);

        auto longer = input;
        // The longer call starts from the same warmed state and serves as the reference for the
        // shorter call's first samples.
        auto longerState = warmState;
        float* l[2] = { longer.getWritePointer (0, warmUp), longer.getWritePointer (channels - 1, warmUp) };
        kernel.compress (l, channels, longCall, settings, longerState);

        auto shorter = input;
        auto literal = input;

        // Every sample after the short call's range holds the sentinel, so any write beyond that
        // range shows up.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = warmUp + length; i < warmUp + longCall; ++i)
                shorter.setSample (ch, i, sentinel);

        auto shortState = warmState, literalState = warmState;
        float* s[2] = { shorter.getWritePointer (0, warmUp), shorter.getWritePointer (channels - 1, warmUp) };
        float* r[2] = { literal.getWritePointer (0, warmUp), literal.getWritePointer (channels - 1, warmUp) };
        const float blockMax = kernel.compress (s, channels, length, settings, shortState);
        const float literalMax = literalCompress (r, channels, length, settings, literalState);

        for (int ch = 0; ch < channels; ++ch)
        {
            CHECK (std::memcmp (s[ch], l[ch], sizeof (float) * (size_t) length) == 0);

            for (int i = length; i < longCall; ++i)
                CHECK (s[ch][i] == sentinel);
        }

        // A block maximum above 1 dB proves the short call started while compressing.
        CHECK (literalMax > 1.0f);
        CHECK (blockMax == Approx (literalMax).margin (1.0e-3));
    }
}

TEST_CASE ("A running path takes every change of times or filter into its next block", "[engine][kernel]")
{
    // The path keeps the coefficients of its last block while the times and the
    // filter stay; a reference works them out afresh for every block.
    auto base = moderateEngineSettings();
    base.thresholdDb = -30.0f;
    base.ratio = 4.0f;
    // One change per step, each kept in the steps after it.
    const std::vector<std::function<void (EngineParams&)>> changes {
        [] (EngineParams&) {},
        [] (EngineParams& p) { p.attackMs = 3.0f; },
        [] (EngineParams& p) { p.releaseMs = 900.0f; },
        [] (EngineParams& p) { p.sidechainHpfHz = 250.0f; },
        [] (EngineParams& p) { p.sidechainHpfHz = 9.0f; }, // filter off
        [] (EngineParams& p) { p.autoRelease = true; },
        [] (EngineParams& p) { p.thresholdDb = -40.0f; },
        [] (EngineParams& p) { p.ratio = 8.0f; },
        [] (EngineParams& p) { p.stereoLink = 0.3f; },
    };
    // Each step copies the previous one and applies one more change, so the changes accumulate.
    std::vector<EngineParams> steps;

    for (const auto& change : changes)
    {
        steps.push_back (steps.empty() ? base : steps.back());
        change (steps.back());
    }

    const int blockLength = 480;
    const auto input = programme (2, blockLength * (int) steps.size(), 48000.0);
    OversamplingPath path;
    // The last argument 0 prepares the path at factor 1, matching the 48 kHz settings the
    // reference computes.
    path.prepare (48000.0, 2, 0);
    const auto kernel = chooseCompressAndMixKernel();
    auto pathOutput = input;
    auto reference = input;
    // A single state carries across every reference block, the same way the path carries its own.
    auto st = snappedState (base);

    for (size_t i = 0; i < steps.size(); ++i)
    {
        INFO ("step " << i);
        const int pos = (int) i * blockLength;
        juce::dsp::AudioBlock<float> block (pathOutput.getArrayOfWritePointers(), 2, (size_t) pos, blockLength);
        path.compressBlock (block, steps[i]);
        float* x[2] = { reference.getWritePointer (0, pos), reference.getWritePointer (1, pos) };
        kernel.compress (x, 2, blockLength, OversamplingPath::kernelSettings (48000.0, steps[i]), st);

        // Bit equality holds only if the path recomputes its cached coefficients in the same block
        // where a time or the filter changes.
        for (int ch = 0; ch < 2; ++ch)
            CHECK (std::memcmp (pathOutput.getReadPointer (ch, pos), reference.getReadPointer (ch, pos),
                                sizeof (float) * blockLength)
                   == 0);
    }
}

TEST_CASE ("Both compress-and-mix kernels start compressing exactly where the knee starts", "[engine][kernel]")
{
    struct Case
    {
        float thresholdDb, ratio;
        double levelAboveKneeStartDb; // the input's steady level; NaN for silence
        bool compresses;
    };

    // Just either side of the knee's start, and a threshold so low that the
    // level's -120 dB floor lies inside the knee, where even silence compresses.
    const auto c = GENERATE (Case { -24.0f, 4.0f, 0.01, true }, Case { -24.0f, 4.0f, -0.01, false },
                             Case { -40.0f, 20.0f, 0.01, true }, Case { -40.0f, 20.0f, -0.01, false },
                             Case { -118.0f, 2.0f, std::nan (""), true });

    auto p = moderateEngineSettings();
    p.thresholdDb = c.thresholdDb;
    p.ratio = c.ratio;
    p.sidechainHpfHz = 0.0f; // the detector sees the input's level unfiltered

    // Where the knee starts, threshold minus half the knee width: at -24 dB and ratio 4 the width
    // is 6 - 4/9, about 5.56 dB, so the knee starts near -26.78 dB.
    const double kneeFraction = juce::jlimit (0.0, 1.0, (c.ratio - 2.0) / 18.0);
    const double kneeStartDb = c.thresholdDb - (6.0 - 4.0 * kneeFraction) / 2.0;
    // The NaN case feeds silence, which reads as the -120 dB floor. At threshold -118 and ratio 2
    // the knee runs from -121 to -115 dB, so the floor sits 1 dB inside it and compresses.
    const float level = std::isnan (c.levelAboveKneeStartDb)
                            ? 0.0f
                            : (float) std::pow (10.0, (kneeStartDb + c.levelAboveKneeStartDb) / 20.0);
    const auto settings = OversamplingPath::kernelSettings (48000.0, p);

    for (const auto& kernel : kernelsThisCpuRuns())
    {
        INFO (kernel.name << " kernel, threshold " << c.thresholdDb << ", ratio " << c.ratio);
        // The right channel is the negated left, so both detectors see the same magnitude whatever
        // the link.
        std::vector<float> left (4800, level), right (4800, -level);
        float* x[2] = { left.data(), right.data() };
        auto literalLeft = left, literalRight = right;
        float* literal[2] = { literalLeft.data(), literalRight.data() };
        auto st = snappedState (p);
        auto literalState = st;

        CHECK ((literalCompress (literal, 2, 4800, settings, literalState) > 0.0f) == c.compresses);
        CHECK ((kernel.compress (x, 2, 4800, settings, st) > 0.0f) == c.compresses);
    }
}

TEST_CASE ("The baseline kernel can be forced for testing and measuring", "[engine][kernel]")
{
    CompressorEngine engine;
    engine.prepare (48000.0, 2, moderateEngineSettings());
    // With the environment variable set to "sse2" the engine must choose the baseline kernel;
    // otherwise it must choose the last kernel this CPU can run.
    const char* forced = std::getenv ("CORVALLINE_KERNEL");

    if (forced != nullptr && std::strcmp (forced, "sse2") == 0)
        CHECK (std::strcmp (engine.getCompressAndMixKernelName(), baselineCompressAndMixKernel.name) == 0);
    else
        CHECK (std::strcmp (engine.getCompressAndMixKernelName(), kernelsThisCpuRuns().back().name) == 0);

    // The oversampler's kernel is chosen alike.
    for (int k = 1; k < CompressorEngine::numPaths; ++k)
        CHECK (std::strcmp (engine.getPath (k).getOversamplerKernelName(), engine.getCompressAndMixKernelName()) == 0);
}

TEST_CASE ("Both kernels mix in the defined order and measure the chunk exactly", "[engine][kernel][mix]")
{
    struct Case
    {
        int channels, length;
        bool perSample;
    };

    // Lengths around the eight-sample vectors, with fixed and ramping amounts.
    const auto c = GENERATE (Case { 2, 1, false }, Case { 2, 7, true }, Case { 2, 8, false }, Case { 1, 13, true },
                             Case { 2, 61, false }, Case { 2, 256, true }, Case { 1, 256, false });
    const auto input = testsignals::noise (2, c.length, 0.9f, 11);
    const auto dry = testsignals::noise (2, c.length, 0.5f, 12);
    const auto wet = testsignals::noise (2, c.length, 0.7f, 13);

    // Fixed amounts take only element 0; the per-sample ramps below range, at index 255, to mix
    // 0.965, gain 0.99 and wet share 0.745.
    std::vector<float> mix (256, 0.7f), gain (256, 1.3f), wetShare (256, 0.9f);

    if (c.perSample)
        for (int j = 0; j < 256; ++j)
        {
            mix[(size_t) j] = 0.2f + 0.003f * (float) j;
            gain[(size_t) j] = 1.5f - 0.002f * (float) j;
            wetShare[(size_t) j] = 1.0f - 0.001f * (float) j;
        }

    const MixAmounts amounts { mix.data(), gain.data(), wetShare.data(), c.perSample };
    std::vector<MixLevels> results;

    for (const auto& kernel : kernelsThisCpuRuns())
    {
        INFO (kernel.name << " kernel, " << c.channels << " channels, " << c.length << " samples");
        auto io = input;
        // The kernel extends the input peak passed in, so it starts at 0.25 here just as the
        // reference below does.
        MixLevels levels { 0.25f, 0.0f, {}, {} };
        kernel.mix (io.getArrayOfWritePointers(), dry.getArrayOfReadPointers(), wet.getArrayOfReadPointers(),
                    c.channels, c.length, amounts, levels);

        bool orderKept = true;
        float inputPeak = 0.25f, outputPeak = 0.0f;

        for (int ch = 0; ch < c.channels; ++ch)
        {
            double dryEnergy = 0.0, outputEnergy = 0.0;

            for (int j = 0; j < c.length; ++j)
            {
                // Fixed amounts always read element 0; per-sample amounts read element j.
                const int at = c.perSample ? j : 0;
                const float n = mix[(size_t) at], g = gain[(size_t) at], w = wetShare[(size_t) at];
                const float x = dry.getSample (ch, j);
                // Exact equality requires the kernels to follow this order, with no reassociation
                // or fused steps. For example, dry 0.5, wet 0.4, gain 1.3, mix 0.7 and share 0.9
                // give 0.52, 0.364, 0.514, 0.014, 0.0126 and 0.5126.
                float t = wet.getSample (ch, j) * g;
                t = t * n;
                t = t + (1.0f - n) * x;
                t = t - x;
                t = t * w;
                t = t + x;
                orderKept = orderKept && io.getSample (ch, j) == t;
                // The input peak is taken from io as it was before the mix overwrote it, across
                // every processed channel.
                inputPeak = juce::jmax (inputPeak, std::abs (input.getSample (ch, j)));
                outputPeak = juce::jmax (outputPeak, std::abs (t));
                // Energies are summed in double, sample by sample, for comparison with the
                // kernel's sums.
                dryEnergy += (double) x * (double) x;
                outputEnergy += (double) t * (double) t;
            }

            CHECK (levels.dryEnergy[ch] == Approx (dryEnergy).epsilon (1e-12));
            CHECK (levels.outputEnergy[ch] == Approx (outputEnergy).epsilon (1e-12));
        }

        CHECK (orderKept);
        CHECK (levels.inputPeak == inputPeak);
        CHECK (levels.outputPeak == outputPeak);

        // In mono the second channel's buffer is left alone.
        if (c.channels == 1)
            CHECK (std::memcmp (io.getReadPointer (1), input.getReadPointer (1), sizeof (float) * (size_t) c.length) == 0);

        results.push_back (levels);
    }

    // The kernels sum in the same order, so their energies agree to the bit.
    for (const auto& levels : results)
        for (int ch = 0; ch < c.channels; ++ch)
        {
            CHECK (levels.dryEnergy[ch] == results.front().dryEnergy[ch]);
            CHECK (levels.outputEnergy[ch] == results.front().outputEnergy[ch]);
        }
}

TEST_CASE ("A NaN input sample leaves the mix's input peak at the largest other magnitude", "[engine][kernel][mix]")
{
    // NaNs in a vector's lanes and in the tail, a larger magnitude between them.
    std::vector<float> input (19, 0.125f), dry (19, 0.25f), wet (19, 0.5f);
    // Index 2 falls in the first vector's lanes and index 17 in the tail past 16; the -0.75
    // between them is the largest finite magnitude.
    input[2] = std::numeric_limits<float>::quiet_NaN();
    input[5] = -0.75f;
    input[17] = std::numeric_limits<float>::quiet_NaN();
    // With all amounts at 1 the output is exactly the wet sample, 0.5: 0.5, then +0 * 0.25, -0.25,
    // *1 and +0.25. So the output peak does not depend on the NaN inputs.
    const float one = 1.0f, none = 0.0f;
    const MixAmounts amounts { &one, &one, &one, false };

    for (const auto& kernel : kernelsThisCpuRuns())
    {
        INFO (kernel.name << " kernel");
        auto io = input;
        float* ioChannels[] = { io.data() };
        const float* dryChannels[] = { dry.data() };
        const float* wetChannels[] = { wet.data() };
        MixLevels levels { none, none, {}, {} };
        kernel.mix (ioChannels, dryChannels, wetChannels, 1, 19, amounts, levels);

        CHECK (levels.inputPeak == 0.75f);
        CHECK (levels.outputPeak == 0.5f);
    }
}
