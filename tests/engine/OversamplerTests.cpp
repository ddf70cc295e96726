// The engine's oversampler against juce::dsp::Oversampling with the settings
// it replaces, which stays the reference here and nowhere in the product.
#include "engine/CompressorEngine.h"
#include "engine/kernels/CompressAndMixKernel.h"
#include "engine/kernels/KernelDispatch.h"
#include "engine/Oversampler.h"
#include "EngineSettings.h"
#include "TestSignals.h"

#include <catch2/catch.hpp>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace
{
std::unique_ptr<juce::dsp::Oversampling<float>> makeJuceOversampler (int channels, int factorExponent,
                                                                     int maxBlockSize)
{
    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) channels, (size_t) factorExponent, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
        true, true);
    oversampler->initProcessing ((size_t) maxBlockSize);
    return oversampler;
}

std::vector<OversamplerKernel> oversamplerKernelsThisCpuRuns()
{
    std::vector<OversamplerKernel> kernels { baselineOversamplerKernel };

#if ! defined(__aarch64__)
    if (cpuRunsAvx2Kernel())
        kernels.push_back (avx2OversamplerKernel);
#endif

    return kernels;
}

// Something the gain engine might do between up and down: a gain that moves
// from sample to sample, so that a mix-up of samples or channels shows.
void applyMovingGain (float* const* channels, int numChannels, int n)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] *= 0.5f + 0.25f * (float) ((i * 7 + c * 3) % 5);
}

// Loud and quiet passages of noise and tones, 50 ms each, so that the
// compressor attacks, releases and crosses the knee.
juce::AudioBuffer<float> programme (int channels, int samples, double fs)
{
    auto buffer = testsignals::noise (channels, samples, 0.4f, 11);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const float level = (int) (i / (0.05 * fs)) % 2 == 0 ? 1.0f : 0.05f;
            const auto tone = (float) (0.5 * std::sin (twoPi * 440.0 * (c + 1) * i / fs));
            buffer.setSample (c, i, level * (buffer.getSample (c, i) + tone));
        }

    return buffer;
}

// What the engine gave with juce::dsp::Oversampling in its paths, for a fixed
// mix and output gain: the same gain engine on JUCE's up-sampled chunks, the
// path's alignment delay, then the engine's mix against the delayed dry signal
// in its own arithmetic.
juce::AudioBuffer<float> engineOnJuceOversampler (const juce::AudioBuffer<float>& input, const EngineParams& p,
                                                  double sampleRate)
{
    constexpr int chunk = CompressorEngine::chunkSize;
    const int channels = input.getNumChannels(), length = input.getNumSamples();

    CompressorEngine engine;
    engine.prepare (sampleRate, channels, p);
    const int latency = engine.getLatencySamples();
    const int alignment = engine.getPath (p.oversampling).getAlignmentDelay();

    OversamplingPath gains;
    gains.prepare (sampleRate, channels, p.oversampling);
    auto oversampler = makeJuceOversampler (channels, p.oversampling, chunk);

    juce::AudioBuffer<float> wet (input);

    for (int pos = 0; pos < length; pos += chunk)
    {
        juce::AudioBuffer<float> work (wet.getArrayOfWritePointers(), channels, pos, juce::jmin (chunk, length - pos));
        juce::dsp::AudioBlock<float> block (work);

        if (p.oversampling == 0)
        {
            gains.compressBlock (block, p);
            continue;
        }

        auto up = oversampler->processSamplesUp (block);
        gains.compressBlock (up, p);
        oversampler->processSamplesDown (block);
    }

    const float n = p.mix, g = std::pow (10.0f, p.outputDb * 0.05f), w = 1.0f;
    juce::AudioBuffer<float> out (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            const float x = i >= latency ? input.getSample (c, i - latency) : 0.0f;
            const float wetSample = i >= alignment ? wet.getSample (c, i - alignment) : 0.0f;
            float t = wetSample * g;
            t = t * n;
            t = t + (1.0f - n) * x;
            t = t - x;
            t = t * w;
            t = t + x;
            out.setSample (c, i, t);
        }

    return out;
}

// One half-band stage's even taps before its centre, as the oversampler takes
// them from the filter juce::dsp::Oversampling designs for stage s.
struct ReferenceStage
{
    std::vector<float> up, down; // up doubled for the zero-stuffing
    float downCentre;
};

ReferenceStage referenceStage (int s)
{
    using Design = juce::dsp::FilterDesign<float>;
    const auto up = Design::designFIRLowpassHalfBandEquirippleMethod (0.10f * (s == 0 ? 0.5f : 1.0f), -90.0f + 10.0f * (float) s);
    const auto down = Design::designFIRLowpassHalfBandEquirippleMethod (0.12f * (s == 0 ? 0.5f : 1.0f), -75.0f + 10.0f * (float) s);
    ReferenceStage stage;

    for (size_t m = 0; m <= (up->getFilterOrder() + 1) / 4; ++m)
        stage.up.push_back (2.0f * up->getRawCoefficients()[2 * m]);

    for (size_t m = 0; m <= (down->getFilterOrder() + 1) / 4; ++m)
        stage.down.push_back (down->getRawCoefficients()[2 * m]);

    stage.downCentre = down->getRawCoefficients()[down->getFilterOrder() / 2];
    return stage;
}

// sum over m of (x[j - 2 M - 1 + m] + x[j - m]) taps[m], from m = 0, one fused
// multiply-add a term; samples before the signal are zero.
float fusedPairSum (const std::vector<float>& x, int j, const std::vector<float>& taps)
{
    const int half = (int) taps.size() - 1;
    const auto at = [&x] (int i) { return i >= 0 ? x[(size_t) i] : 0.0f; };
    float sum = 0.0f;

    for (int m = 0; m <= half; ++m)
        sum = std::fma (at (j - 2 * half - 1 + m) + at (j - m), taps[(size_t) m], sum);

    return sum;
}

// The cascade of up stages, each output summed term by term in the scalar order.
std::vector<float> fusedUpsampled (std::vector<float> x, int stages)
{
    for (int s = 0; s < stages; ++s)
    {
        const auto taps = referenceStage (s).up;
        const int half = (int) taps.size() - 1;
        std::vector<float> y (2 * x.size());

        for (int j = 0; j < (int) x.size(); ++j)
        {
            y[2 * (size_t) j] = fusedPairSum (x, j, taps);
            y[2 * (size_t) j + 1] = j >= half ? x[(size_t) (j - half)] : 0.0f;
        }

        x = std::move (y);
    }

    return x;
}

// One down stage: its even samples' pair sums, then the odd ones' centre tap.
std::vector<float> fusedDownsampled (const std::vector<float>& z)
{
    const auto stage = referenceStage (0);
    const int half = (int) stage.down.size() - 1;
    std::vector<float> even, odd, y;

    for (size_t i = 0; i < z.size(); i += 2)
    {
        even.push_back (z[i]);
        odd.push_back (z[i + 1]);
    }

    for (int j = 0; j < (int) even.size(); ++j)
    {
        const float centre = j > half ? odd[(size_t) (j - half - 1)] : 0.0f;
        y.push_back (std::fma (centre, stage.downCentre, fusedPairSum (even, j, stage.down)));
    }

    return y;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return worst;
}
} // namespace

TEST_CASE ("The oversampler filters as juce::dsp::Oversampling does, up-sampling to the bit with SSE2 or NEON", "[engine][oversampler]")
{
    const int factorExponent = GENERATE (1, 2, 3);
    const int channels = GENERATE (1, 2);
    constexpr int maxBlock = 256;
    const std::vector<int> blockSizes { 256, 1, 37, 3, 200, 255, 16, 8 };
    const auto input = testsignals::noise (channels, 3000, 0.9f, 7);

    for (const auto& kernel : oversamplerKernelsThisCpuRuns())
    {
        CAPTURE (factorExponent, channels, kernel.name);
        Oversampler ours;
        ours.prepare (channels, factorExponent, maxBlock);
        ours.setKernel (kernel);
        auto juce = makeJuceOversampler (channels, factorExponent, maxBlock);
        REQUIRE (ours.getLatencyInSamples() == (int) std::lround (juce->getLatencyInSamples()));

        const bool exact = kernel.up == baselineOversamplerKernel.up;
        juce::AudioBuffer<float> oursOut (input), juceOut (input);
        float worstUp = 0.0f, worstDown = 0.0f;
        bool upIdentical = true, downIdentical = true;
        size_t next = 0;

        for (int pos = 0; pos < input.getNumSamples();)
        {
            const int n = juce::jmin (blockSizes[next++ % blockSizes.size()], input.getNumSamples() - pos);
            juce::AudioBuffer<float> oursBlock (oursOut.getArrayOfWritePointers(), channels, pos, n);
            juce::AudioBuffer<float> juceBlock (juceOut.getArrayOfWritePointers(), channels, pos, n);
            pos += n;

            auto* const* high = ours.processUp (oursBlock.getArrayOfReadPointers(), n);
            juce::dsp::AudioBlock<float> juceBlockView (juceBlock);
            auto juceHigh = juce->processSamplesUp (juceBlockView);
            const int highN = n << factorExponent;

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < highN; ++i)
                {
                    const float a = high[c][i], b = juceHigh.getSample (c, i);
                    upIdentical = upIdentical && a == b;
                    worstUp = juce::jmax (worstUp, std::abs (a - b));
                }

            // Both down-samplers get the same high-rate signal.
            applyMovingGain (high, channels, highN);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < highN; ++i)
                    juceHigh.setSample (c, i, high[c][i]);

            ours.processDown (oursBlock.getArrayOfWritePointers(), n);
            juce->processSamplesDown (juceBlockView);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float a = oursBlock.getSample (c, i), b = juceBlock.getSample (c, i);
                    downIdentical = downIdentical && a == b;
                    worstDown = juce::jmax (worstDown, std::abs (a - b));
                }
        }

        CAPTURE (worstUp, worstDown);

        // The delay after 4x and 8x unrolls JUCE's one-sample recursion, which rounds differently.
        if (exact)
        {
            CHECK (upIdentical);

            if (factorExponent == 1)
                CHECK (downIdentical);
        }

        CHECK (worstUp <= 1.0e-6f);
        CHECK (worstDown <= 1.0e-6f);
    }
}

#if ! defined(__aarch64__)
TEST_CASE ("The AVX2 oversampler adds every output's terms in the scalar order, one fused multiply-add each",
           "[engine][oversampler]")
{
    if (! cpuRunsAvx2Kernel())
        return;

    // Odd block sizes put block ends anywhere in a vector; the stages' tap
    // counts leave every remainder of a group of eight taps.
    const int stages = GENERATE (1, 2, 3);
    const int channels = GENERATE (1, 2);
    CAPTURE (stages, channels);
    constexpr int maxBlock = 256;
    const std::vector<int> blockSizes { 37, 256, 1, 100, 3, 64 };
    const auto input = testsignals::noise (channels, 2000, 0.9f, 3);

    Oversampler ours;
    ours.prepare (channels, stages, maxBlock);
    ours.setKernel (avx2OversamplerKernel);
    std::vector<std::vector<float>> high ((size_t) channels), down ((size_t) channels);
    size_t next = 0;

    for (int pos = 0; pos < input.getNumSamples();)
    {
        const int n = juce::jmin (blockSizes[next++ % blockSizes.size()], input.getNumSamples() - pos);
        juce::AudioBuffer<float> block (channels, n);

        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, pos, n);

        auto* const* up = ours.processUp (block.getArrayOfReadPointers(), n);

        for (int c = 0; c < channels; ++c)
            high[(size_t) c].insert (high[(size_t) c].end(), up[c], up[c] + (n << stages));

        ours.processDown (block.getArrayOfWritePointers(), n);

        for (int c = 0; c < channels; ++c)
            down[(size_t) c].insert (down[(size_t) c].end(), block.getReadPointer (c), block.getReadPointer (c) + n);

        pos += n;
    }

    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer (c);
        const auto expectedHigh = fusedUpsampled (std::vector<float> (x, x + input.getNumSamples()), stages);
        CHECK (high[(size_t) c] == expectedHigh);

        // Without the delay after 4x and 8x, down-sampling is one stage's sums.
        if (stages == 1)
            CHECK (down[(size_t) c] == fusedDownsampled (expectedHigh));
    }
}
#endif

TEST_CASE ("The engine sounds as it did on juce::dsp::Oversampling, in every mode and at every rate",
           "[engine][oversampler]")
{
    // Each run of the suite covers the kernels it chooses; the suite also runs
    // with the baseline forced.
    const double sampleRate = GENERATE (44100.0, 48000.0, 96000.0);
    const int quality = GENERATE (0, 1, 2, 3);

    auto p = moderateEngineSettings();
    p.thresholdDb = -30.0f;
    p.ratio = 6.0f;
    p.attackMs = 1.0f;
    p.releaseMs = 60.0f;
    p.mix = 0.8f;
    p.outputDb = 2.0f;
    p.oversampling = quality;
    CAPTURE (sampleRate, quality);

    const auto input = programme (2, (int) (0.25 * sampleRate), sampleRate);
    const auto reference = engineOnJuceOversampler (input, p, sampleRate);

    CompressorEngine engine;
    engine.prepare (sampleRate, 2, p);
    juce::AudioBuffer<float> output (input);
    float mostReductionDb = 0.0f;

    for (int pos = 0; pos < output.getNumSamples(); pos += 512)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, pos,
                                        juce::jmin (512, output.getNumSamples() - pos));
        engine.process (block, p);
        mostReductionDb = juce::jmax (mostReductionDb, engine.getBlockGainReductionDb());
    }

    REQUIRE (mostReductionDb > 10.0f);
    CHECK (maxDifference (output, reference) <= 1.0e-6f);
}
