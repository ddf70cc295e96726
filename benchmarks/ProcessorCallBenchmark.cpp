// What one call of the processor costs, without any plug-in wrapper around it:
// Corvalline::processBlock on stereo blocks of 1, 32, 64 and 512 samples at
// unchanged settings (threshold -24 dB, ratio 4:1, 30/300 ms), at 1x and 8x.
// Flush-to-zero and denormals-are-zero are set as DAWs set them. Each figure
// is this thread's CPU time per call, host's copy of the block included, the
// best (min) and the median of several passes in which the block sizes take
// turns. The fixed cost of a call is the intercept of a line through the time
// per call at 32, 64 and 512 samples; the 1-sample call is given beside it.
// With --sse2 the engine runs its baseline kernels whatever the CPU supports;
// --block N and --mode K (0 for 1x .. 3 for 8x) time one size and one mode
// alone, for a profiler. --digest times nothing: it prints a digest of the
// output and the meters over 96 runs (every mode and four block sizes, each
// with steady settings, automation, ramps, bypass, a mode switch and automatic
// release), so that two builds can be shown to give the same bits.
#include "engine/kernels/KernelDispatch.h"
#include "parameters/ParameterTable.h"
#include "processor/Corvalline.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;
constexpr int allBlockSizes[] { 1, 32, 64, 512 };
constexpr int samplesPerPass = 1 << 20;

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

std::unique_ptr<Corvalline> makeProcessor (int oversampling)
{
    auto processor = std::make_unique<Corvalline>();
    processor->setParameterPlain (ParameterIds::threshold, -24.0f);
    processor->setParameterPlain (ParameterIds::ratio, 4.0f);
    processor->setParameterPlain (ParameterIds::attack, 30.0f);
    processor->setParameterPlain (ParameterIds::release, 300.0f);
    processor->setParameterPlain (ParameterIds::oversampling, (float) oversampling);
    processor->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    processor->prepareToPlay (sampleRate, maxBlock);
    return processor;
}

// Seconds per call over samplesPerPass samples of noise in blocks of n.
double timeCalls (Corvalline& processor, juce::AudioBuffer<float>& buffer, const std::vector<float>& noise, int n)
{
    juce::MidiBuffer midi;
    float* channels[2] { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    juce::AudioBuffer<float> block (channels, 2, n);
    const int calls = samplesPerPass / n;
    const auto wrap = noise.size() - (size_t) maxBlock - 1;
    const double start = threadSeconds();

    for (int call = 0; call < calls; ++call)
    {
        const auto at = ((size_t) call * (size_t) n) % wrap;
        std::memcpy (channels[0], noise.data() + at, sizeof (float) * (size_t) n);
        std::memcpy (channels[1], noise.data() + at + 1, sizeof (float) * (size_t) n);
        processor.processBlock (block, midi);
    }

    return (threadSeconds() - start) / calls;
}

// FNV-1a over the bits of the values given.
struct Digest
{
    std::uint64_t value = 0xcbf29ce484222325ull;

    template <typename T>
    void add (T x)
    {
        unsigned char bytes[sizeof (T)];
        std::memcpy (bytes, &x, sizeof (T));

        for (auto b : bytes)
            value = (value ^ b) * 0x100000001b3ull;
    }
};

enum class Scenario
{
    steady,
    automation,
    ramps,
    bypass,
    modeSwitch,
    autoRelease,
    count
};

// Changes made before block b of a run in the scenario.
void changeSettings (Corvalline& processor, Scenario scenario, int b, int blocksPerTenth, int mode)
{
    namespace id = ParameterIds;

    if (b % blocksPerTenth != 0 || b == 0)
        return;

    const int tenth = b / blocksPerTenth;

    switch (scenario)
    {
        case Scenario::automation:
            processor.setParameterPlain (id::threshold, -30.0f + 3.0f * (float) tenth);
            processor.setParameterPlain (id::ratio, 1.5f + (float) (tenth % 4));
            processor.setParameterPlain (id::attack, 1.0f + 7.0f * (float) tenth);
            processor.setParameterPlain (id::release, 50.0f + 40.0f * (float) tenth);
            processor.setParameterPlain (id::sidechainHpf, tenth % 2 == 0 ? 5.0f : 120.0f);
            processor.setParameterPlain (id::stereoLink, 10.0f * (float) tenth);
            break;
        case Scenario::ramps:
            processor.setParameterPlain (id::output, tenth % 2 == 0 ? -6.0f : 4.5f);
            processor.setParameterPlain (id::mix, tenth % 3 == 0 ? 100.0f : 35.0f);
            break;
        case Scenario::bypass:
            processor.setParameterPlain (id::bypass, tenth % 4 == 1 ? 1.0f : 0.0f);
            break;
        case Scenario::modeSwitch:
            if (tenth == 2 || tenth == 6)
                processor.setParameterPlain (id::oversampling, (float) (tenth == 2 ? (mode + 1) % 4 : mode));
            break;
        case Scenario::steady:
        case Scenario::autoRelease:
        case Scenario::count:
            break;
    }
}

// One run of half a second of noise with a level that steps, in blocks of n.
std::uint64_t digestOfRun (int mode, int n, Scenario scenario)
{
    auto processor = makeProcessor (mode);

    if (scenario == Scenario::autoRelease)
    {
        processor->setParameterPlain (ParameterIds::autoRelease, 1.0f);
        processor->setParameterPlain (ParameterIds::sidechainHpf, 150.0f);
        processor->setParameterPlain (ParameterIds::stereoLink, 40.0f);
    }

    constexpr int samples = 24000;
    const int blocks = samples / n;
    const int blocksPerTenth = std::max (1, blocks / 10);
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    juce::Random random (0x5eed + mode * 7 + n);
    Digest digest;
    digest.add (processor->getLatencySamples());

    for (int b = 0; b < blocks; ++b)
    {
        changeSettings (*processor, scenario, b, blocksPerTenth, mode);
        const float level = (b * n / 3000) % 2 == 0 ? 0.9f : 0.03f;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));

        // The host's own bypass for a stretch of the bypass scenario.
        if (scenario == Scenario::bypass && (b / blocksPerTenth) % 4 == 3)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                digest.add (buffer.getSample (c, i));

        const auto meters = processor->getMeterReadings();
        digest.add (meters.gainReductionDb);
        digest.add (meters.inputPeak);
        digest.add (meters.outputPeak);
    }

    return digest.value;
}

void printDigests()
{
    Digest all;

    for (int mode = 0; mode < 4; ++mode)
        for (int n : { 1, 17, 64, 512 })
        {
            std::printf ("%dx, %3d samples:", 1 << mode, n);

            for (int k = 0; k < (int) Scenario::count; ++k)
            {
                const auto d = digestOfRun (mode, n, (Scenario) k);
                all.add (d);
                std::printf (" %016llx", (unsigned long long) d);
            }

            std::printf ("\n");
        }

    std::printf ("all: %016llx\n", (unsigned long long) all.value);
}

void measure (int oversampling, int passes, const std::vector<int>& blockSizes)
{
    auto processor = makeProcessor (oversampling);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    std::vector<float> noise ((size_t) 1 << 16);
    juce::Random random (0x5eed);

    for (auto& sample : noise)
        sample = 0.5f * (random.nextFloat() * 2.0f - 1.0f);

    const size_t numSizes = blockSizes.size();
    std::vector<std::vector<double>> figures (numSizes);

    for (int pass = 0; pass < passes; ++pass)
        for (size_t k = 0; k < numSizes; ++k)
        {
            const size_t s = (k + (size_t) pass) % numSizes;
            figures[s].push_back (timeCalls (*processor, buffer, noise, blockSizes[s]));
        }

    std::printf ("%dx:\n", 1 << oversampling);
    std::vector<double> mins;

    for (size_t s = 0; s < numSizes; ++s)
    {
        auto& f = figures[s];
        std::sort (f.begin(), f.end());
        mins.push_back (f.front());
        std::printf ("  %4d samples: %9.1f / %9.1f ns per call (min / median), %6.2f ns per sample\n", blockSizes[s],
                     1e9 * f.front(), 1e9 * f[f.size() / 2], 1e9 * f.front() / blockSizes[s]);
    }

    if (numSizes != std::size (allBlockSizes))
        return;

    // Least-squares line through every size but the single sample.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;

    for (size_t s = 1; s < numSizes; ++s)
    {
        sx += blockSizes[s];
        sy += mins[s];
        sxx += (double) blockSizes[s] * blockSizes[s];
        sxy += blockSizes[s] * mins[s];
    }

    const double m = (double) (numSizes - 1);
    const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
    std::printf ("  fixed cost per call (fit): %.1f ns\n", 1e9 * (sy - slope * sx) / m);
}
} // namespace

int main (int argc, char** argv)
{
    int passes = 7;
    std::vector<int> blockSizes (std::begin (allBlockSizes), std::end (allBlockSizes));
    std::vector<int> modes { 0, 3 };
    bool digest = false;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--sse2") == 0)
            setenv ("CORVALLINE_KERNEL", "sse2", 1);
        else if (std::strcmp (argv[i], "--digest") == 0)
            digest = true;
        else if (std::strcmp (argv[i], "--passes") == 0 && i + 1 < argc)
            passes = std::max (1, std::atoi (argv[++i]));
        else if (std::strcmp (argv[i], "--block") == 0 && i + 1 < argc)
            blockSizes = { juce::jlimit (1, maxBlock, std::atoi (argv[++i])) };
        else if (std::strcmp (argv[i], "--mode") == 0 && i + 1 < argc)
            modes = { juce::jlimit (0, 3, std::atoi (argv[++i])) };
        else
        {
            std::fprintf (stderr, "usage: %s [--sse2] [--passes 7] [--block N] [--mode K] [--digest]\n", argv[0]);
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::ScopedNoDenormals noDenormals;
    std::printf ("CPU %s, gain kernel %s\n", juce::SystemStats::getCpuModel().toRawUTF8(),
                 chooseCompressAndMixKernel().name);

    if (digest)
    {
        printDigests();
        return 0;
    }

    for (int mode : modes)
        measure (mode, passes, blockSizes);
    return 0;
}
