// How fast the compressor engine runs in each oversampling mode, printed
// against two references measured in the same run on the same signal:
//  - the bare JUCE oversampler of that mode (up and down only), which shows
//    what the gain engine and the mixing add on top of the filters;
//  - Debian's LSP stereo compressor hosted through JUCE's LV2 hosting, at
//    ratio 4 and threshold -24 dB, against the engine at 1x.
// Each figure is the best of several passes, the one least disturbed by
// other load on the machine.
#include "engine/CompressorEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int blockSize = 512;
constexpr int numBlocks = 1000;
constexpr int numPasses = 5;
constexpr double audioSeconds = numBlocks * blockSize / sampleRate;
constexpr float thresholdDb = -24.0f;
constexpr float ratio = 4.0f;

constexpr const char* lspCompressorUri = "http://lsp-plug.in/plugins/lv2/compressor_stereo";

// Seeded noise plus sines whose level steps between loud and quiet every
// 250 ms, so that the compressors keep attacking and releasing.
juce::AudioBuffer<float> makeProgramme()
{
    juce::AudioBuffer<float> programme (numChannels, numBlocks * blockSize);
    juce::Random random (0x5eed);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* samples = programme.getWritePointer (c);

        for (int i = 0; i < programme.getNumSamples(); ++i)
        {
            const double t = i / sampleRate;
            const float level = (i / 12000) % 2 == 0 ? 0.9f : 0.05f;
            const double tones = 0.4 * std::sin (twoPi * 97.0 * t + c) + 0.3 * std::sin (twoPi * 1234.0 * t);
            samples[i] = level * (0.3f * (random.nextFloat() * 2.0f - 1.0f) + (float) tones);
        }
    }

    return programme;
}

struct Measurement
{
    double seconds;       // best wall-clock time of one pass over the programme
    double levelChangeDb; // output level against input level, over one pass
};

void copyBlock (const juce::AudioBuffer<float>& programme, int index, juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < numChannels; ++c)
        block.copyFrom (c, 0, programme, c, index * blockSize, blockSize);
}

// Passes the whole programme through `processBlock` in host-sized blocks,
// timed, then once more untimed to see that the contender really compresses.
// Every contender pays the same block copy.
template <typename ProcessBlock>
Measurement measure (const juce::AudioBuffer<float>& programme, ProcessBlock&& processBlock)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
    double best = std::numeric_limits<double>::max();

    for (int pass = 0; pass < numPasses; ++pass)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int b = 0; b < numBlocks; ++b)
        {
            copyBlock (programme, b, block);
            processBlock (block);
        }

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = juce::jmin (best, elapsed.count());
    }

    double inputEnergy = 0.0, outputEnergy = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        copyBlock (programme, b, block);

        for (int c = 0; c < numChannels; ++c)
            inputEnergy += juce::square ((double) block.getRMSLevel (c, 0, blockSize));

        processBlock (block);

        for (int c = 0; c < numChannels; ++c)
            outputEnergy += juce::square ((double) block.getRMSLevel (c, 0, blockSize));
    }

    return { best, 10.0 * std::log10 (outputEnergy / inputEnergy) };
}

Measurement measureEngine (const juce::AudioBuffer<float>& programme, int mode)
{
    EngineParams params;
    params.thresholdDb = thresholdDb;
    params.ratio = ratio;
    params.quality = mode;

    // Its delay rings make the engine too large for the stack.
    auto engine = std::make_unique<CompressorEngine>();
    engine->prepare (sampleRate, numChannels, params);

    return measure (programme, [&] (juce::AudioBuffer<float>& block) { engine->process (block, params); });
}

// The same oversampler the engine builds for the mode, fed in the engine's
// 256-sample chunks.
Measurement measureBareOversampler (const juce::AudioBuffer<float>& programme, int mode)
{
    constexpr size_t chunkSize = 256;
    juce::dsp::Oversampling<float> oversampler (numChannels, (size_t) mode,
                                                juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler.initProcessing (chunkSize);

    return measure (programme, [&] (juce::AudioBuffer<float>& buffer) {
        juce::dsp::AudioBlock<float> block (buffer);

        for (size_t pos = 0; pos < block.getNumSamples(); pos += chunkSize)
        {
            auto chunk = block.getSubBlock (pos, juce::jmin (chunkSize, block.getNumSamples() - pos));
            oversampler.processSamplesUp (chunk);
            oversampler.processSamplesDown (chunk);
        }
    });
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;

    return nullptr;
}

// Sets a parameter from the plain value as a user would type it, and prints
// what the plug-in then shows; false when it has no such parameter.
bool setAndShowPlainValue (juce::AudioPluginInstance& plugin, const juce::String& name, double plainValue)
{
    auto* p = findParameter (plugin, name);

    if (p == nullptr)
        return false;

    p->setValue (p->getValueForText (juce::String (plainValue)));
    std::printf ("  LSP %s = %s\n", name.toRawUTF8(), p->getText (p->getValue(), 32).toRawUTF8());
    return true;
}

// Empty when the LSP compressor cannot be loaded or set up.
std::optional<Measurement> measureLspCompressor (const juce::AudioBuffer<float>& programme)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, lspCompressorUri);

    if (found.isEmpty())
    {
        std::printf ("  LSP stereo compressor not found (Debian package lsp-plugins-lv2)\n");
        return {};
    }

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        std::printf ("  LSP stereo compressor failed to load: %s\n", error.toRawUTF8());
        return {};
    }

    plugin->prepareToPlay (sampleRate, blockSize);

    // Its thresholds are linear gains. Attack and release as the engine's defaults.
    const EngineParams defaults;
    if (! (setAndShowPlainValue (*plugin, "Ratio", ratio)
           && setAndShowPlainValue (*plugin, "Attack threshold", juce::Decibels::decibelsToGain ((double) thresholdDb))
           && setAndShowPlainValue (*plugin, "Attack time", defaults.attackMs)
           && setAndShowPlainValue (*plugin, "Release time", defaults.releaseMs)))
    {
        std::printf ("  LSP stereo compressor lacks an expected parameter\n");
        return {};
    }

    juce::MidiBuffer midi;
    return measure (programme, [&] (juce::AudioBuffer<float>& block) { plugin->processBlock (block, midi); });
}

void print (const char* what, const Measurement& m)
{
    std::printf ("  %-26s %8.4f s  %7.1f x realtime  level %+6.2f dB\n",
                 what, m.seconds, audioSeconds / m.seconds, m.levelChangeDb);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::ScopedNoDenormals noDenormals;

    std::printf ("Stereo, %.0f Hz, %d-sample blocks, %.2f s of audio, best of %d passes\n",
                 sampleRate, blockSize, audioSeconds, numPasses);

    const auto programme = makeProgramme();
    const std::array<const char*, 4> modeNames { "1x", "2x", "4x", "8x" };
    std::array<Measurement, 4> engine {};

    for (int mode = 0; mode < 4; ++mode)
    {
        std::printf ("%s\n", modeNames[(size_t) mode]);
        engine[(size_t) mode] = measureEngine (programme, mode);
        print ("CompressorEngine::process", engine[(size_t) mode]);

        // At 1x JUCE's oversampler is a pass-through: nothing to compare with.
        if (mode > 0)
        {
            const auto bare = measureBareOversampler (programme, mode);
            print ("bare oversampler up+down", bare);
            std::printf ("  the engine adds %+.1f %% to the bare oversampler's cost\n",
                         100.0 * (engine[(size_t) mode].seconds - bare.seconds) / bare.seconds);
        }
    }

    std::printf ("LSP stereo compressor (LV2)\n");
    const auto lsp = measureLspCompressor (programme);

    if (! lsp.has_value())
        return 1;

    print ("LSP compressor_stereo", *lsp);
    std::printf ("  the engine at 1x has %.2f x the LSP compressor's throughput\n", lsp->seconds / engine[0].seconds);
    return 0;
}
