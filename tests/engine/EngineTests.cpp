/*
 * Drives CompressorEngine end to end: fixed latency in every mode, delay alignment of the dry and
 * neutral paths, linear ramps for output, mix and bypass, the static curve, stereo link, envelope
 * timing, detector high-pass, automatic release, threshold smoothing, mode switching, robustness
 * and metering. Most tests run a buffer through process in place, in host blocks of cycled sizes,
 * using non-owning sub-buffers, and compare the result with a delayed copy of the input or with a
 * second engine prepared differently. Timing tests instead call an OversamplingPath's
 * compressBlock directly, so the per-sample gain is measured at the path's own rate. Parameter
 * sets start from moderateEngineSettings and change only what each test needs.
 */
#include "engine/CompressorEngine.h"
#include "EngineSettings.h"
#include "TestSignals.h"

#include <catch2/catch.hpp>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Ratio 1, 0 dB output and a full wet mix make the wet path a plain delayed copy at 1x; quality
// selects the oversampling mode.
EngineParams neutralParams (int quality)
{
    auto p = moderateEngineSettings();
    p.ratio = 1.0f;
    p.outputDb = 0.0f;
    p.mix = 1.0f;
    p.oversampling = quality;
    return p;
}

// Compression with the detector filter off and fast envelopes, for the static curve.
EngineParams staticCurveParams (float thresholdDb, float ratio)
{
    auto p = moderateEngineSettings();
    p.thresholdDb = thresholdDb;
    p.ratio = ratio;
    p.attackMs = 0.1f;
    p.releaseMs = 20.0f;
    p.sidechainHpfHz = 0.0f;
    p.oversampling = 0;
    return p;
}

// Runs the whole buffer through the engine in host blocks of the given sizes
// (cycled), in place, and returns the largest per-block gain reduction seen in
// the last block.
float processInBlocks (CompressorEngine& engine, juce::AudioBuffer<float>& buffer, const EngineParams& p,
                       const std::vector<int>& blockSizes)
{
    // Block sizes repeat in order, and the last block is clipped to what remains.
    size_t next = 0;

    for (int pos = 0; pos < buffer.getNumSamples();)
    {
        const int size = juce::jmin (blockSizes[next++ % blockSizes.size()], buffer.getNumSamples() - pos);
        // This buffer refers to the caller's memory from pos on without copying it, so the engine
        // writes its output straight into buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, size);
        engine.process (block, p);
        pos += size;
    }

    // Only the last block's reduction is returned; earlier blocks' values are overwritten.
    return engine.getBlockGainReductionDb();
}

juce::AudioBuffer<float> processed (const juce::AudioBuffer<float>& input, const EngineParams& p,
                                    const std::vector<int>& blockSizes = { 512 }, double sampleRate = rate)
{
    CompressorEngine engine;
    engine.prepare (sampleRate, input.getNumChannels(), p);
    juce::AudioBuffer<float> output (input);
    processInBlocks (engine, output, p, blockSizes);
    return output;
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// Largest difference between output[i] and input[i - delay] from sample `from` on.
float maxErrorAgainstDelayed (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                              int delay, int from)
{
    float worst = 0.0f;

    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = from; i < input.getNumSamples(); ++i)
        {
            // The engine's delay starts silent, so the first delay samples must be exactly zero.
            const float expected = i >= delay ? input.getSample (c, i - delay) : 0.0f;
            worst = juce::jmax (worst, std::abs (output.getSample (c, i) - expected));
        }

    return worst;
}

bool isDelayedCopy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay)
{
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float expected = i >= delay ? input.getSample (c, i - delay) : 0.0f;

            if (output.getSample (c, i) != expected)
                return false;
        }

    return true;
}

// The gain reduction, in dB, that one mode's gain engine applies to each sample
// of a constant level fed to it directly at the path's own rate.
std::vector<double> reductionTrace (OversamplingPath& path, const EngineParams& p, float level, int samples)
{
    auto buffer = testsignals::constant (1, samples, level);
    juce::dsp::AudioBlock<float> block (buffer);
    // The path compresses at its own rate with no resampling, so output divided by input is the
    // gain applied.
    path.compressBlock (block, p);

    std::vector<double> trace;
    for (int i = 0; i < samples; ++i)
        trace.push_back (-20.0 * std::log10 ((double) buffer.getSample (0, i) / (double) level));
    return trace;
}

// How many samples the trace takes to pass `target` (rising or falling).
int samplesToPass (const std::vector<double>& trace, double target, bool rising)
{
    // Returns a one-based count of samples, or -1 when the trace never passes the target.
    for (size_t i = 0; i < trace.size(); ++i)
        if (rising ? trace[i] >= target : trace[i] <= target)
            return (int) i + 1;

    return -1;
}

float settledGainReduction (const EngineParams& p, float inputLevel, int seconds = 1)
{
    CompressorEngine engine;
    engine.prepare (rate, 1, p);
    auto buffer = testsignals::constant (1, (int) rate * seconds, inputLevel);
    // One 480-sample block is 10 ms at 48 kHz; the reduction reported is that of the last block.
    return processInBlocks (engine, buffer, p, { 480 });
}
} // namespace

TEST_CASE ("Every mode reports the same latency at every rate", "[engine][latency]")
{
    const auto sampleRate = GENERATE (44100.0, 48000.0, 96000.0);
    const auto quality = GENERATE (0, 1, 2, 3);

    auto p = neutralParams (quality);
    CompressorEngine engine;
    engine.prepare (sampleRate, 2, p);

    // The latency is 73 at every rate and mode, so a host sees no change when the mode changes.
    CHECK (engine.getLatencySamples() == 73);
    CHECK (engine.getCurrentPath() == quality);

    // Each oversampler latency plus its alignment delay gives 73: 0 + 73, 49 + 24, 61 + 12 and 65
    // + 8.
    const int oversamplerLatencies[] = { 0, 49, 61, 65 };
    const int alignmentDelays[] = { 73, 24, 12, 8 };

    for (int k = 0; k < CompressorEngine::numPaths; ++k)
    {
        CHECK (engine.getPath (k).getFactor() == (1 << k));
        CHECK (engine.getPath (k).getOversamplerLatency() == oversamplerLatencies[k]);
        CHECK (engine.getPath (k).getAlignmentDelay() == alignmentDelays[k]);
    }
}

TEST_CASE ("Dry and neutral signal paths are exactly delay-aligned", "[engine][alignment]")
{
    const auto input = testsignals::noise (2, 6000, 0.5f);

    SECTION ("mix 0 gives the input delayed by the latency, whatever the output gain")
    {
        const auto quality = GENERATE (0, 1, 2, 3);
        const auto outputDb = GENERATE (-18.0f, 0.0f, 24.0f);
        auto p = neutralParams (quality);
        p.ratio = 8.0f;
        p.thresholdDb = -40.0f;
        p.mix = 0.0f;
        p.outputDb = outputDb;

        // With mix 0 the output must equal the delayed input bit for bit even at +24 dB, so the
        // output gain reaches only the wet signal.
        CHECK (isDelayedCopy (input, processed (input, p), 73));
    }

    SECTION ("1x at ratio 1, 0 dB and mix 100 % is bit-identical to the delayed input")
    {
        CHECK (isDelayedCopy (input, processed (input, neutralParams (0)), 73));
    }

    SECTION ("oversampled modes match the delayed input within the filters' passband error")
    {
        const auto quality = GENERATE (1, 2, 3);
        // Band-limited content well inside the passband.
        auto tone = testsignals::sine (2, 6000, 1000.0, rate, 0.5f);
        const auto output = processed (tone, neutralParams (quality));
        // Starting at sample 1000 leaves out the filters' start-up.
        CHECK (maxErrorAgainstDelayed (tone, output, 73, 1000) < 1.0e-3f);
    }

    SECTION ("bypass fades to the delayed input within 10 ms and reports no gain reduction")
    {
        const auto quality = GENERATE (0, 3);
        auto p = neutralParams (quality);
        p.ratio = 10.0f;
        p.thresholdDb = -40.0f;

        CompressorEngine engine;
        engine.prepare (rate, 2, p);
        auto warmUp = testsignals::noise (2, 4800, 0.5f, 7);
        // The engine must be compressing by more than 1 dB before bypass, or the fade would show
        // nothing.
        CHECK (processInBlocks (engine, warmUp, p, { 480 }) > 1.0f);

        p.bypass = true;
        auto buffer = testsignals::noise (2, 4800, 0.5f, 8);
        const auto original = buffer;
        CHECK (processInBlocks (engine, buffer, p, { 480 }) == 0.0f);

        for (int c = 0; c < 2; ++c)
            for (int i = 480; i < buffer.getNumSamples(); ++i)
                REQUIRE (buffer.getSample (c, i) == original.getSample (c, i - 73));
    }
}

TEST_CASE ("Output, mix and bypass changes ramp linearly over exactly their set time", "[engine][ramps]")
{
    struct Case
    {
        const char* name;
        bool bypassedBefore;
        void (*change) (EngineParams&);
        double seconds;
    };

    const auto c = GENERATE (Case { "output +6 to -6 dB", false, [] (EngineParams& p) { p.outputDb = -6.0f; }, 0.02 },
                             Case { "mix 100 to 0 %", false, [] (EngineParams& p) { p.mix = 0.0f; }, 0.02 },
                             Case { "bypass on", false, [] (EngineParams& p) { p.bypass = true; }, 0.01 },
                             Case { "bypass off", true, [] (EngineParams& p) { p.bypass = false; }, 0.01 });
    const double sampleRate = GENERATE (44100.0, 48000.0, 96000.0);

    // At 1x with ratio 1 the wet signal is the delayed input, so +6 dB of output
    // makes it differ from the dry signal by a constant.
    auto before = neutralParams (0);
    // The +6 dB output makes the wet signal differ from the dry one, so a mix change is visible.
    before.outputDb = 6.0f;
    before.bypass = c.bypassedBefore;
    auto after = before;
    c.change (after);

    const int lead = 512;
    // Ramp length in samples, for example 0.02 s at 44.1 kHz gives 882 and 0.01 s at 96 kHz gives
    // 960.
    const int rampSamples = (int) std::lround (c.seconds * sampleRate);
    const auto input = testsignals::constant (2, lead + rampSamples + 300, 0.5f);

    // The lead is processed in one block at the prepared setting, then the rest in 100-sample
    // blocks at the later setting, so the change lands at sample lead.
    const auto run = [&] (const EngineParams& prepared, const EngineParams& later) {
        CompressorEngine engine;
        engine.prepare (sampleRate, 2, prepared);
        auto buffer = input;
        juce::AudioBuffer<float> head (buffer.getArrayOfWritePointers(), 2, 0, lead);
        engine.process (head, prepared);
        juce::AudioBuffer<float> rest (buffer.getArrayOfWritePointers(), 2, lead, buffer.getNumSamples() - lead);
        processInBlocks (engine, rest, later, { 100 });
        return buffer;
    };

    // The k-th sample after the change lies (k + 1) / L of the way from a run held
    // at the old setting to one prepared at the new setting, and on it from k = L - 1.
    const auto from = run (before, before);
    const auto to = run (after, after);
    const auto ramped = run (before, after);
    INFO (c.name << " at " << sampleRate << " Hz");

    for (int ch = 0; ch < 2; ++ch)
    {
        // The two settings must differ by more than 0.2 at the change, so the ramp is measurable;
        // +6 dB against -6 dB on a 0.5 input differ by about 0.75.
        REQUIRE (std::abs (to.getSample (ch, lead) - from.getSample (ch, lead)) > 0.2f);

        for (int k = 0; k < rampSamples - 1; ++k)
        {
            // The first sample after the change is already 1/L of the way there, and sample L - 1
            // arrives fully.
            const float share = (float) (k + 1) / (float) rampSamples;
            const float a = from.getSample (ch, lead + k), b = to.getSample (ch, lead + k);
            // Within a tenth of one step of the ramp; the smoother's float sums drift less.
            const float tolerance = std::abs (b - a) * 0.1f / (float) rampSamples;
            REQUIRE (ramped.getSample (ch, lead + k) == Approx (a + (b - a) * share).margin (tolerance));
        }

        // Arrived with the last step of the ramp, not one sample sooner.
        CHECK (ramped.getSample (ch, lead + rampSamples - 2) != to.getSample (ch, lead + rampSamples - 2));
        for (int i = lead + rampSamples - 1; i < input.getNumSamples(); ++i)
            REQUIRE (ramped.getSample (ch, i) == to.getSample (ch, i));
    }
}

TEST_CASE ("Static curve settles where threshold, ratio and knee put it", "[engine][curve]")
{
    struct Case
    {
        float ratio;
        float overshootDb;
        float expectedDb;
    };

    // At the threshold the knee gives S x W / 8, with W = 6, 4 and 2 dB at ratios 2, 11 and 20.
    const auto c = GENERATE (Case { 4.0f, 10.0f, 7.5f },
                             Case { 2.0f, 0.0f, 0.5f * 6.0f / 8.0f },
                             Case { 11.0f, 0.0f, (10.0f / 11.0f) * 4.0f / 8.0f },
                             Case { 20.0f, 0.0f, 0.95f * 2.0f / 8.0f },
                             Case { 2.0f, -3.5f, 0.0f },
                             Case { 1.0f, 30.0f, 0.0f });

    const float thresholdDb = -30.0f;
    const float reduction = settledGainReduction (staticCurveParams (thresholdDb, c.ratio),
                                                  testsignals::dbToGain (thresholdDb + c.overshootDb));
    INFO ("ratio " << c.ratio << ", overshoot " << c.overshootDb << " dB");
    CHECK (reduction == Approx (c.expectedDb).margin (2.0e-3));
}

TEST_CASE ("Stereo link decides whether the quiet channel follows the loud one", "[engine][link]")
{
    auto p = staticCurveParams (-30.0f, 4.0f);
    const int samples = 24000;

    // Channel 0 is 20 dB over the -30 dB threshold and settles at 15 dB of reduction at ratio 4;
    // channel 1 is 20 dB under the threshold.
    const auto run = [&] (float link, int channels) {
        p.stereoLink = link;
        juce::AudioBuffer<float> buffer (channels, samples);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), testsignals::dbToGain (-10.0f), samples);

        if (channels > 1)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), testsignals::dbToGain (-50.0f), samples);

        CompressorEngine engine;
        engine.prepare (rate, channels, p);
        const auto input = buffer;
        processInBlocks (engine, buffer, p, { 512 });

        std::vector<float> gainDb;
        // The input is constant, so the last output sample divided by the first input sample gives
        // the settled gain.
        for (int c = 0; c < channels; ++c)
            gainDb.push_back (juce::Decibels::gainToDecibels (buffer.getSample (c, samples - 1) / input.getSample (c, 0)));
        return gainDb;
    };

    const auto independent = run (0.0f, 2);
    CHECK (independent[0] == Approx (-15.0f).margin (0.01f));
    CHECK (independent[1] == Approx (0.0f).margin (1.0e-4f));

    const auto linked = run (1.0f, 2);
    CHECK (linked[0] == Approx (-15.0f).margin (0.01f));
    CHECK (linked[1] == Approx (linked[0]).margin (1.0e-4f));

    // In mono the link has nothing to act on, so both link settings must give identical results.
    CHECK (run (0.0f, 1)[0] == run (1.0f, 1)[0]);
}

TEST_CASE ("Attack and release cover 1 - 1/e of the way in their time at the path's rate", "[engine][envelope]")
{
    struct Case
    {
        float attackMs;
        float releaseMs;
    };

    // Times whose single-precision coefficients are exact to a fraction of a
    // sample even at 8x; longer ones drift by a few samples there.
    const auto c = GENERATE (Case { 1.0f, 22.0f }, Case { 12.0f, 20.0f });
    const int exponent = GENERATE (0, 1, 2, 3);

    auto p = staticCurveParams (-30.0f, 4.0f);
    p.attackMs = c.attackMs;
    p.releaseMs = c.releaseMs;
    OversamplingPath path;
    path.prepare (rate, 1, exponent);
    const double pathRate = rate * (1 << exponent);
    // At 8x, for example, 12 ms is 0.012 * 384000 = 4608 samples.
    const double attackSamples = c.attackMs * 0.001 * pathRate;
    const double releaseSamples = c.releaseMs * 0.001 * pathRate;
    INFO ("attack " << c.attackMs << " ms, release " << c.releaseMs << " ms, factor " << (1 << exponent));

    // 20 dB over the threshold settles at 15 dB; 40 dB under it releases to 0.
    const auto attack = reductionTrace (path, p, testsignals::dbToGain (-10.0f), (int) (attackSamples * 12));
    const double settled = attack.back();
    // Single-precision steps stall a few thousandths of a dB short of 15 dB.
    REQUIRE (settled == Approx (15.0).margin (0.01));
    const double oneMinusOneOverE = 1.0 - std::exp (-1.0);
    // The time to cover 1 - 1/e of the way must match the attack time within 2 samples.
    CHECK (samplesToPass (attack, settled * oneMinusOneOverE, true) == Approx (attackSamples).margin (2));

    // -70 dB lies 40 dB under the threshold; the same path continues from its settled attack
    // state, so the release starts at about 15 dB.
    const auto release = reductionTrace (path, p, testsignals::dbToGain (-70.0f), (int) (releaseSamples * 3));
    CHECK (samplesToPass (release, settled * std::exp (-1.0), false) == Approx (releaseSamples).margin (2));
}

TEST_CASE ("The detector high-pass filters only from 10 Hz on", "[engine][hpf]")
{
    SECTION ("9.9 Hz leaves a constant level in the detector, 10 Hz removes it")
    {
        auto p = staticCurveParams (-30.0f, 4.0f);
        p.sidechainHpfHz = 9.9f;
        // 9.9 Hz counts as off, so the level 10 dB over the threshold gives the unfiltered 7.5 dB;
        // from 10 Hz on, the constant level is filtered away.
        CHECK (settledGainReduction (p, testsignals::dbToGain (-20.0f)) == Approx (7.5f).margin (2.0e-3));
        p.sidechainHpfHz = 10.0f;
        CHECK (settledGainReduction (p, testsignals::dbToGain (-20.0f), 2) < 0.01f);
    }

    SECTION ("a sine at the corner reads as the first-order high-pass at the path's rate gives, about 3 dB low")
    {
        auto p = staticCurveParams (-40.0f, 20.0f);
        p.attackMs = 1.0f;
        p.releaseMs = 2000.0f;
        p.oversampling = GENERATE (0, 1, 2, 3);
        const double cornerHz = 100.0;

        const auto reductionFor = [&] (float sidechainHpfHz, float amplitude) {
            p.sidechainHpfHz = sidechainHpfHz;
            CompressorEngine engine;
            engine.prepare (rate, 1, p);
            auto tone = testsignals::sine (1, 24000, cornerHz, rate, amplitude);
            return processInBlocks (engine, tone, p, { 480 });
        };

        // |H| of y[n] = h (y[n-1] + x[n] - x[n-1]) with h = exp (-2 pi f / fs), at f.
        const double w = juce::MathConstants<double>::twoPi * cornerHz / (rate * (1 << p.oversampling));
        const double h = std::exp (-w);
        const double gain = std::sqrt (h * h * 2.0 * (1.0 - std::cos (w)) / (1.0 - 2.0 * h * std::cos (w) + h * h));
        REQUIRE (juce::Decibels::gainToDecibels (gain) == Approx (-3.0).margin (0.07));

        INFO ("quality " << p.oversampling);
        // An unfiltered sine scaled by |H| must be reduced as much as the filtered full-level
        // sine, within 0.02 dB.
        const float unfilteredEquivalent = reductionFor (0.0f, 0.5f * (float) gain);
        CHECK (reductionFor ((float) cornerHz, 0.5f) == Approx (unfilteredEquivalent).margin (0.02));
    }

    SECTION ("a loud 30 Hz tone is reduced less with the filter at 200 Hz")
    {
        auto p = staticCurveParams (-30.0f, 4.0f);
        p.attackMs = 10.0f;
        p.releaseMs = 200.0f;
        const auto tone = testsignals::sine (1, 48000, 30.0, rate, 0.5f);

        const auto reductionWith = [&] (float sidechainHpfHz) {
            p.sidechainHpfHz = sidechainHpfHz;
            const auto out = processed (tone, p);
            // Output RMS is measured 73 samples later than input RMS, so the same stretch of
            // signal is compared.
            return juce::Decibels::gainToDecibels (tone.getRMSLevel (0, 24000, 24000))
                   - juce::Decibels::gainToDecibels (out.getRMSLevel (0, 24000 + 73, 24000 - 73));
        };

        const auto unfiltered = reductionWith (0.0f);
        const auto filtered = reductionWith (200.0f);
        CHECK (unfiltered > 10.0f);
        // The 200 Hz filter must remove at least 6 dB of reduction from a 30 Hz tone.
        CHECK (filtered < unfiltered - 6.0f);
    }
}

TEST_CASE ("Automatic release falls fast to 65 % of the slow follower, then follows it", "[engine][release]")
{
    auto p = staticCurveParams (-30.0f, 4.0f);
    p.attackMs = 5.0f;
    p.autoRelease = true;

    CompressorEngine engine;
    engine.prepare (rate, 1, p);
    auto loud = testsignals::constant (1, (int) rate * 5, testsignals::dbToGain (-10.0f));
    const float steady = processInBlocks (engine, loud, p, { 48 });
    CHECK (steady == Approx (15.0f).margin (0.01f));

    // Gain reduction after t seconds of silence, 48-sample blocks (1 ms).
    std::vector<float> reduction;
    auto silence = testsignals::constant (1, 48, 0.0f);

    for (int ms = 0; ms < 3000; ++ms)
    {
        // Each block is processed in place, so it is cleared again before the next one.
        silence.clear();
        engine.process (silence, p);
        reduction.push_back (engine.getBlockGainReductionDb());
    }

    // The slow follower falls with a 900 ms time constant. After ten 100 ms time
    // constants the envelope tracks 65 % of it, lagging by the one-pole's
    // steady-state factor 0.9 / (0.9 - 0.1) for an exponentially falling target.
    const auto follower = [&] (double seconds) { return 0.65 * steady * std::exp (-seconds / 0.9) * 0.9 / 0.8; };
    CHECK (reduction[999] == Approx (follower (1.0)).epsilon (0.01));
    CHECK (reduction[2999] == Approx (follower (3.0)).epsilon (0.01));
    // The first 100 ms remove most of the distance to that floor.
    CHECK (reduction[99] < 0.65 * steady + 0.4 * 0.35 * steady);

    SECTION ("without automatic release the release time applies")
    {
        p.autoRelease = false;
        p.releaseMs = 100.0f;
        CompressorEngine manual;
        manual.prepare (rate, 1, p);
        auto again = testsignals::constant (1, (int) rate, testsignals::dbToGain (-10.0f));
        processInBlocks (manual, again, p, { 48 });
        auto quiet = testsignals::constant (1, 4800, 0.0f);
        processInBlocks (manual, quiet, p, { 48 });
        // 4800 samples of silence is one 100 ms release time, leaving 15 * e^-1, about 5.52 dB.
        CHECK (manual.getBlockGainReductionDb() == Approx (15.0 * std::exp (-1.0)).epsilon (0.01));
    }
}

TEST_CASE ("Threshold changes glide with a 10 ms one-pole at the path's rate", "[engine][smoothing]")
{
    const auto quality = GENERATE (0, 1, 3);
    auto p = staticCurveParams (-30.0f, 4.0f);
    p.oversampling = quality;

    CompressorEngine engine;
    engine.prepare (rate, 1, p);
    const auto& path = engine.getPath (quality);

    // The first block after prepare starts at the target without a glide.
    p.thresholdDb = -40.0f;
    auto block = testsignals::constant (1, 1, 0.0f);
    engine.process (block, p);
    // The engine was prepared at -30 dB, yet the first block reads exactly -40 dB, with no glide.
    CHECK (path.getSmoothedThresholdDb() == -40.0f);

    p.thresholdDb = -20.0f;
    auto tenMs = testsignals::constant (1, 480, 0.0f);
    processInBlocks (engine, tenMs, p, { 480 });
    // 480 samples is 10 ms at the base rate, so whatever the path factor, e^-1 of the 20 dB step
    // is left: about -27.36 dB.
    CHECK (path.getSmoothedThresholdDb() == Approx (-20.0 - 20.0 * std::exp (-1.0)).margin (0.01));

    SECTION ("a mode switch starts the incoming path at the target")
    {
        // Modes cycle 0 to 1 to 3 to 0; the target must hold exactly in the incoming path.
        const int next = (quality + 1) % 4;
        p.oversampling = next;
        p.thresholdDb = -50.0f;
        auto one = testsignals::constant (1, 1, 0.0f);
        engine.process (one, p);
        CHECK (engine.getPath (next).getSmoothedThresholdDb() == -50.0f);
    }
}

TEST_CASE ("Output does not depend on the host's block sizes", "[engine][chunking]")
{
    auto p = neutralParams (GENERATE (0, 1, 3));
    p.ratio = 4.0f;
    p.thresholdDb = -30.0f;
    p.mix = 0.7f;
    p.outputDb = 3.0f;
    const auto input = testsignals::noise (2, 5000, 0.8f, 3);

    const auto reference = processed (input, p, { 1000 });
    // Block sizes of 1, of uneven lengths and larger than the reference's must all give the same
    // bits.
    CHECK (bitIdentical (reference, processed (input, p, { 256, 256, 256, 232 })));
    CHECK (bitIdentical (reference, processed (input, p, { 1, 17, 256, 999, 3, 4096 })));
    CHECK (bitIdentical (reference, processed (input, p, { 1 })));
}

TEST_CASE ("A mode switch waits out the latency, then crossfades linearly", "[engine][switch]")
{
    auto p = neutralParams (1);
    p.ratio = 8.0f;
    p.thresholdDb = -40.0f;
    p.attackMs = 30.0f;
    const int boundary = 2048;
    const int total = 6144;
    auto input = testsignals::noise (2, total, 0.7f, 11);
    // Quiet until the switch, so that the envelopes the incoming path takes over
    // are exactly zero and a fresh path is its reference.
    input.applyGain (0, boundary, 0.005f);

    // What the old path alone and a fresh 8x path alone produce.
    const auto oldOnly = processed (input, p, { 256 });
    auto p8 = p;
    p8.oversampling = 3;
    juce::AudioBuffer<float> tail (2, total - boundary);
    for (int c = 0; c < 2; ++c)
        tail.copyFrom (c, 0, input, c, boundary, total - boundary);
    // A fresh 8x engine fed from the boundary on; its sample i - boundary lines up with output
    // sample i.
    const auto newOnly = processed (tail, p8, { 256 });

    CompressorEngine engine;
    engine.prepare (rate, 2, p);
    auto output = input;
    juce::AudioBuffer<float> head (output.getArrayOfWritePointers(), 2, 0, boundary);
    engine.process (head, p);

    const int fadeLength = engine.getFadeLength();
    // 1200 samples is 25 ms at 48 kHz.
    REQUIRE (fadeLength == 1200);

    bool requestedOneX = false;

    for (int pos = boundary; pos < total; pos += 256)
    {
        // A further change while switching must wait for the switch to finish.
        requestedOneX = requestedOneX || pos > boundary + 73 + 256;
        auto params = requestedOneX ? neutralParams (0) : p8;
        params.ratio = p.ratio;
        params.thresholdDb = p.thresholdDb;

        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, pos, 256);
        engine.process (block, params);
        CHECK (engine.getLatencySamples() == 73);

        // While the fade cannot yet have finished, the engine must still report the old mode.
        if (pos + 256 <= boundary + 73 + fadeLength)
            CHECK (engine.getCurrentPath() == 1);
    }

    // The first switch completes at the end of the chunk in which the fade
    // reached 1; the queued one then waits another 73 samples.
    const int firstSwitchEnd = boundary + ((73 + fadeLength + 255) / 256) * 256;
    float worst = 0.0f;

    for (int c = 0; c < 2; ++c)
        for (int i = boundary; i < firstSwitchEnd + 73; ++i)
        {
            const int k = i - boundary - 73;
            // The crossfade weight starts at 1/fadeLength 73 samples after the boundary, reaches 1
            // and stays there.
            const float a = k < 0 ? 0.0f : juce::jmin ((float) (k + 1) / (float) fadeLength, 1.0f);
            const float oldValue = oldOnly.getSample (c, i);
            const float expected = oldValue + (newOnly.getSample (c, i - boundary) - oldValue) * a;
            worst = juce::jmax (worst, std::abs (output.getSample (c, i) - expected));
        }

    CHECK (worst < 1.0e-5f);
    // The old and new paths really differ during the fade, so the check above means something.
    CHECK (std::abs (oldOnly.getSample (0, boundary + 100) - newOnly.getSample (0, 100)) > 1.0e-3f);

    // The switch ended at a chunk boundary on 8x; the queued change to 1x then ran.
    CHECK (engine.getCurrentPath() == 0);
}

TEST_CASE ("A mode switch under steady compression keeps the level", "[engine][switch]")
{
    struct Switch
    {
        int from, to;
    };

    const auto modes = GENERATE (Switch { 0, 1 }, Switch { 0, 2 }, Switch { 0, 3 }, Switch { 1, 2 },
                                 Switch { 1, 3 }, Switch { 2, 3 }, Switch { 1, 0 }, Switch { 2, 0 },
                                 Switch { 3, 0 }, Switch { 2, 1 }, Switch { 3, 1 }, Switch { 3, 2 });

    auto p = neutralParams (modes.from);
    p.thresholdDb = -30.0f;
    p.ratio = 4.0f;
    p.attackMs = 30.0f;
    p.releaseMs = 300.0f;

    constexpr int window = 256;
    // 48128 samples, about one second, so the compression settles before the switch.
    const int boundary = 188 * window;
    auto buffer = testsignals::sine (2, boundary + 94 * window, 1000.0, rate, testsignals::dbToGain (-6.0f));

    CompressorEngine engine;
    engine.prepare (rate, 2, p);

    for (int pos = 0; pos < buffer.getNumSamples(); pos += window)
    {
        if (pos == boundary)
            p.oversampling = modes.to;

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, pos, window);
        engine.process (block, p);
    }

    REQUIRE (engine.getCurrentPath() == modes.to);

    const auto windowDb = [&] (int start) { return juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, start, window)); };
    const float before = windowDb (boundary - window);
    INFO (modes.from << " to " << modes.to << ", " << before << " dB before the switch");
    // Below -20 dB RMS the compression is clearly active before the switch.
    REQUIRE (before < -20.0f);

    for (int start = boundary; start < buffer.getNumSamples(); start += window)
    {
        INFO ("window at " << start - boundary << " samples after the switch");
        // Each 256-sample window after the switch must stay within 1 dB of the window before it.
        REQUIRE (windowDb (start) == Approx (before).margin (1.0));
    }
}

TEST_CASE ("Non-finite input does not poison the engine", "[engine][robustness]")
{
    const auto quality = GENERATE (0, 1, 2, 3);
    auto p = neutralParams (quality);
    p.ratio = 4.0f;
    p.thresholdDb = -30.0f;
    p.attackMs = 5.0f;

    const auto tone = testsignals::sine (2, 48000, 440.0, rate, 0.5f);
    CompressorEngine reference;
    reference.prepare (rate, 2, p);
    auto clean = tone;
    const float expectedReduction = processInBlocks (reference, clean, p, { 480 });
    REQUIRE (expectedReduction > 5.0f);

    const float bad = GENERATE (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    auto poisoned = tone;
    // Ten bad samples on channel 0 only, halfway through the tone.
    for (int i = 24000; i < 24010; ++i)
        poisoned.setSample (0, i, bad);

    CompressorEngine engine;
    engine.prepare (rate, 2, p);
    const float reduction = processInBlocks (engine, poisoned, p, { 480 });

    // Everything from 100 ms after the last bad sample on is finite, and
    // compression works as before.
    for (int c = 0; c < 2; ++c)
        for (int i = 24010 + 4800; i < poisoned.getNumSamples(); ++i)
            REQUIRE (std::isfinite (poisoned.getSample (c, i)));

    // The last block's reduction must match the clean run's within 0.05 dB.
    CHECK (reduction == Approx (expectedReduction).margin (0.05));
}

TEST_CASE ("A block the engine cannot process passes through and reports nothing", "[engine][robustness]")
{
    auto p = neutralParams (1);
    p.thresholdDb = -40.0f;
    p.ratio = 8.0f;
    CompressorEngine engine;
    engine.prepare (rate, 2, p);
    auto loud = testsignals::noise (2, 512, 0.9f);
    engine.process (loud, p);
    REQUIRE (engine.getBlockOutputEnergy() > 0.0);

    auto mono = testsignals::noise (1, 512, 0.9f);
    const auto original = mono;
    // A mono block sent to an engine prepared for stereo must come out unchanged with every meter
    // at zero, even though the previous block filled them.
    engine.process (mono, p);

    CHECK (bitIdentical (mono, original));
    CHECK (engine.getBlockGainReductionDb() == 0.0f);
    CHECK (engine.getBlockInputPeak() == 0.0f);
    CHECK (engine.getBlockDryEnergy() == 0.0);
    CHECK (engine.getBlockOutputEnergy() == 0.0);
}

TEST_CASE ("Block peaks are exact and the energies give the level match of sample-order sums", "[engine][metering]")
{
    const int quality = GENERATE (0, 3);
    const int channels = GENERATE (1, 2);
    auto p = neutralParams (quality);
    p.ratio = 4.0f;
    p.thresholdDb = -24.0f;
    p.outputDb = 1.5f;
    CAPTURE (quality, channels);

    // Three seconds, as a measurement takes, in blocks that leave partial vectors.
    const auto input = testsignals::noise (channels, 3 * (int) rate, 0.8f, 9);
    auto output = input;
    CompressorEngine engine;
    engine.prepare (rate, channels, p);
    const int blockSize = 500;
    double dryEnergy = 0.0, outputEnergy = 0.0;
    bool peaksExact = true;

    for (int pos = 0; pos < input.getNumSamples(); pos += blockSize)
    {
        const int n = juce::jmin (blockSize, input.getNumSamples() - pos);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), channels, pos, n);
        engine.process (block, p);
        dryEnergy += engine.getBlockDryEnergy();
        outputEnergy += engine.getBlockOutputEnergy();

        float inputPeak = 0.0f, outputPeak = 0.0f;

        for (int c = 0; c < channels; ++c)
            for (int i = pos; i < pos + n; ++i)
            {
                inputPeak = juce::jmax (inputPeak, std::abs (input.getSample (c, i)));
                outputPeak = juce::jmax (outputPeak, std::abs (output.getSample (c, i)));
            }

        // The peaks must match the buffer's per-block maxima exactly, not approximately.
        peaksExact = peaksExact && engine.getBlockInputPeak() == inputPeak && engine.getBlockOutputPeak() == outputPeak;
    }

    // The dry signal is the input delayed by the latency; sums sample by sample.
    const int latency = engine.getLatencySamples();
    double dryReference = 0.0, outputReference = 0.0;

    // The reference sums sample by sample, alternating channels, with the dry signal taken as the
    // input delayed by the latency.
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
        {
            const double x = i >= latency ? input.getSample (c, i - latency) : 0.0;
            const double y = output.getSample (c, i);
            dryReference += x * x;
            outputReference += y * y;
        }

    CHECK (peaksExact);
    // The dry-to-output level match computed from the engine's block energies must agree with the
    // reference within 1e-6 dB.
    CHECK (std::abs (10.0 * std::log10 (dryEnergy / outputEnergy) - 10.0 * std::log10 (dryReference / outputReference))
           <= 1.0e-6);
}
