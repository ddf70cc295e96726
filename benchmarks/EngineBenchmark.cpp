// How fast the compressor engine runs in each oversampling mode, printed
// against references measured in the same run on the same signal:
//  - the engine's bare oversampler of that mode (up and down only), which
//    shows what the gain engine and the mixing add on top of the filters;
//  - juce::dsp::Oversampling with the same filters, which the engine's
//    oversampler replaced;
//  - Debian's LSP stereo compressor hosted through JUCE's LV2 hosting, at
//    ratio 4 and threshold -24 dB, at its only rate.
// Each figure is the CPU time of this thread, given as the best and the median
// of several passes, the contenders' passes taking turns; the best is the one
// least disturbed by other load on the machine. With --sse2 the engine runs its
// baseline kernels whatever the CPU supports.
#include "engine/CompressorEngine.h"
#include "engine/kernels/CompressAndMixKernel.h"
#include "engine/kernels/KernelDispatch.h"
#include "engine/Oversampler.h"
#include "EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int blockSize = 512;
constexpr int numBlocks = 1000;
constexpr int numPasses = 7;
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
    double seconds;       // least CPU time of one pass over the programme
    double medianSeconds; // median of the passes
    double levelChangeDb; // output level against input level, over one pass
};

// Processes one host block in place.
using Contender = std::function<void (juce::AudioBuffer<float>&)>;

void copyBlock (const juce::AudioBuffer<float>& programme, int index, juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < numChannels; ++c)
        block.copyFrom (c, 0, programme, c, index * blockSize, blockSize);
}

// CPU time of this thread: time the scheduler gives to other programs on a
// busy machine does not count.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// One timed pass of the whole programme in host-sized blocks. Every contender
// pays the same block copy.
double timePass (const juce::AudioBuffer<float>& programme, const Contender& processBlock)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
    const double start = threadSeconds();

    for (int b = 0; b < numBlocks; ++b)
    {
        copyBlock (programme, b, block);
        processBlock (block);
    }

    return threadSeconds() - start;
}

// An untimed pass, to see that the contender really compresses.
double levelChangeDb (const juce::AudioBuffer<float>& programme, const Contender& processBlock)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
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

    return 10.0 * std::log10 (outputEnergy / inputEnergy);
}

// Times the contenders in alternating passes, so that changes in the machine's
// load fall on each of them alike.
std::vector<Measurement> measure (const juce::AudioBuffer<float>& programme, const std::vector<Contender>& contenders)
{
    std::vector<std::array<double, numPasses>> passes (contenders.size());

    for (int pass = 0; pass < numPasses; ++pass)
        for (size_t k = 0; k < contenders.size(); ++k)
            passes[k][(size_t) pass] = timePass (programme, contenders[k]);

    std::vector<Measurement> results;

    for (size_t k = 0; k < contenders.size(); ++k)
    {
        auto& times = passes[k];
        std::sort (times.begin(), times.end());
        results.push_back ({ times.front(), times[numPasses / 2], levelChangeDb (programme, contenders[k]) });
    }

    return results;
}

// The engine in one mode. Its delay rings make it too large for the stack.
Contender makeEngine (int mode)
{
    auto params = moderateEngineSettings();
    params.thresholdDb = thresholdDb;
    params.ratio = ratio;
    params.oversampling = mode;

    auto engine = std::make_shared<CompressorEngine>();
    engine->prepare (sampleRate, numChannels, params);

    return [engine, params] (juce::AudioBuffer<float>& block) { engine->process (block, params); };
}

// The oversampler the engine builds for the mode, with the given kernel, fed
// in the engine's chunks.
Contender makeBareOversampler (int mode, const OversamplerKernel& kernel)
{
    constexpr int chunkSize = CompressorEngine::chunkSize;
    auto oversampler = std::make_shared<Oversampler>();
    oversampler->prepare (numChannels, mode, chunkSize);
    oversampler->setKernel (kernel);

    return [oversampler] (juce::AudioBuffer<float>& buffer) {
        for (int pos = 0; pos < buffer.getNumSamples(); pos += chunkSize)
        {
            const int n = juce::jmin (chunkSize, buffer.getNumSamples() - pos);
            float* chunk[numChannels] = { buffer.getWritePointer (0, pos), buffer.getWritePointer (1, pos) };
            oversampler->processUp (chunk, n);
            oversampler->processDown (chunk, n);
        }
    };
}

// juce::dsp::Oversampling with the filters the engine's oversampler takes from it.
Contender makeBareJuceOversampler (int mode)
{
    constexpr size_t chunkSize = CompressorEngine::chunkSize;
    auto oversampler = std::make_shared<juce::dsp::Oversampling<float>> (
        numChannels, (size_t) mode, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing (chunkSize);

    return [oversampler] (juce::AudioBuffer<float>& buffer) {
        juce::dsp::AudioBlock<float> block (buffer);

        for (size_t pos = 0; pos < block.getNumSamples(); pos += chunkSize)
        {
            auto chunk = block.getSubBlock (pos, juce::jmin (chunkSize, block.getNumSamples() - pos));
            oversampler->processSamplesUp (chunk);
            oversampler->processSamplesDown (chunk);
        }
    };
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

// The LSP stereo compressor set like the engine; empty when it cannot be
// loaded or set up.
std::optional<Contender> makeLspCompressor()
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
    std::shared_ptr<juce::AudioPluginInstance> plugin =
        format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        std::printf ("  LSP stereo compressor failed to load: %s\n", error.toRawUTF8());
        return {};
    }

    plugin->prepareToPlay (sampleRate, blockSize);

    // Its thresholds are linear gains. Attack and release as the engine runs them.
    const auto engineSettings = moderateEngineSettings();
    if (! (setAndShowPlainValue (*plugin, "Ratio", ratio)
           && setAndShowPlainValue (*plugin, "Attack threshold", juce::Decibels::decibelsToGain ((double) thresholdDb))
           && setAndShowPlainValue (*plugin, "Attack time", engineSettings.attackMs)
           && setAndShowPlainValue (*plugin, "Release time", engineSettings.releaseMs)))
    {
        std::printf ("  LSP stereo compressor lacks an expected parameter\n");
        return {};
    }

    return [plugin, midi = juce::MidiBuffer()] (juce::AudioBuffer<float>& block) mutable {
        plugin->processBlock (block, midi);
    };
}

void print (const char* what, const Measurement& m)
{
    std::printf ("  %-32s min %8.3f ms  median %8.3f ms  %7.1f x realtime  level %+6.2f dB\n",
                 what, 1000.0 * m.seconds, 1000.0 * m.medianSeconds, audioSeconds / m.seconds, m.levelChangeDb);
}

// How much more time the engine takes than the reference, in per cent.
void printAddedCost (const Measurement& engine, const Measurement& reference)
{
    std::printf ("  the engine adds %+.1f %% (min) / %+.1f %% (median) to the bare oversampler's cost\n",
                 100.0 * (engine.seconds - reference.seconds) / reference.seconds,
                 100.0 * (engine.medianSeconds - reference.medianSeconds) / reference.medianSeconds);
}

// The contender's throughput in multiples of the reference's.
void printSpeedUp (const char* what, const Measurement& contender, const char* reference, const Measurement& base)
{
    std::printf ("  %s has %.2f x (min) / %.2f x (median) the throughput of %s\n", what,
                 base.seconds / contender.seconds, base.medianSeconds / contender.medianSeconds, reference);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && std::strcmp (argv[1], "--sse2") != 0))
    {
        std::fprintf (stderr, "usage: %s [--sse2]\n", argv[0]);
        return 2;
    }

    // Read by the engine when it prepares.
    if (argc == 2)
        setenv ("CORVALLINE_KERNEL", "sse2", 1);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::ScopedNoDenormals noDenormals;

    std::printf ("CPU %s, compress-and-mix kernel %s, oversampler kernel %s\n", juce::SystemStats::getCpuModel().toRawUTF8(),
                 chooseCompressAndMixKernel().name, chooseOversamplerKernel().name);
    std::printf ("Stereo, %.0f Hz, %d-sample blocks, %.2f s of audio, %d passes each\n",
                 sampleRate, blockSize, audioSeconds, numPasses);

    const auto programme = makeProgramme();
    const auto lsp = makeLspCompressor();

    if (! lsp.has_value())
        return 1;

    // At 1x there is no oversampler: the engine is set against LSP's compressor alone.
    std::printf ("1x\n");
    const auto oneX = measure (programme, { makeEngine (0), *lsp });
    print ("CompressorEngine::process", oneX[0]);
    print ("LSP compressor_stereo", oneX[1]);
    printSpeedUp ("the engine at 1x", oneX[0], "LSP's compressor", oneX[1]);

    // The engine's oversampler with the kernel the engine runs, and with the
    // baseline kernel too where that is another.
    std::vector<OversamplerKernel> kernels { chooseOversamplerKernel() };

    if (kernels[0].up != sse2OversamplerKernel.up)
        kernels.push_back (sse2OversamplerKernel);

    for (int mode = 1; mode < 4; ++mode)
    {
        std::printf ("%dx\n", 1 << mode);
        std::vector<Contender> contenders { makeEngine (mode), makeBareJuceOversampler (mode), *lsp };

        for (const auto& kernel : kernels)
            contenders.push_back (makeBareOversampler (mode, kernel));

        const auto results = measure (programme, contenders);
        print ("CompressorEngine::process", results[0]);
        print ("JUCE oversampler up+down", results[1]);
        print ("LSP compressor_stereo", results[2]);

        for (size_t k = 0; k < kernels.size(); ++k)
        {
            const auto name = juce::String ("oversampler up+down ") + kernels[k].name;
            print (name.toRawUTF8(), results[3 + k]);
            printSpeedUp (name.toRawUTF8(), results[3 + k], "JUCE's", results[1]);
        }

        printSpeedUp ("the engine", results[0], "LSP's compressor at 1x", results[2]);
        printAddedCost (results[0], results[3]);
    }

    return 0;
}
