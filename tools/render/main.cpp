// corvalline-render: runs the plug-in's processor offline over an audio file.
#include "AudioFiles.h"
#include "RenderOptions.h"
#include "SettingSteps.h"
#include "processor/StoredFile.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/time.h>
#include <unistd.h>

namespace
{
constexpr int usageError = 2;
constexpr int renderError = 1;

int fail (const juce::String& message, int exitCode = renderError)
{
    std::cerr << "corvalline-render: " << message << std::endl;
    return exitCode;
}

void warn (const juce::String& message)
{
    std::cerr << "corvalline-render: warning: " << message << std::endl;
}

// libsndfile 1.2.0 loops forever on some malformed files (a LIST sub-chunk
// whose size runs backwards, found by fuzzing). Each call into the library
// gets a budget of processor time far beyond what any file needs; past it,
// the temporary files are removed and the tool stops with the reason. The
// budget counts CPU time, so that a slow disk never trips it.
namespace LibraryBudget
{
constexpr int cpuSeconds = 2;
char message[PATH_MAX + 256] {};
size_t messageLength = 0;

void stop (int)
{
    StoredFile::removeTemporaryFiles();
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, messageLength);
    ::_exit (renderError);
}

void prepare (const juce::File& input)
{
    const auto text = ("corvalline-render: stopped: the audio library spent more than " + juce::String (cpuSeconds)
                       + " seconds of processor time in one call while rendering '" + input.getFullPathName()
                       + "', which is malformed; nothing was written\n").toStdString();
    messageLength = std::min (text.size(), sizeof (message));
    std::memcpy (message, text.data(), messageLength);

    struct sigaction action {};
    action.sa_handler = stop;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGVTALRM, &action, nullptr);
}

template <typename Call>
auto guarded (Call&& call)
{
    itimerval budget {};
    budget.it_value.tv_sec = cpuSeconds;
    ::setitimer (ITIMER_VIRTUAL, &budget, nullptr);
    auto result = call();
    const itimerval off {};
    ::setitimer (ITIMER_VIRTUAL, &off, nullptr);
    return result;
}
} // namespace LibraryBudget

juce::String decibels (double gain)
{
    return gain > 0.0 ? juce::String (20.0 * std::log10 (gain), 2) : juce::String ("-inf");
}

// Peak and RMS over every sample of every channel, and how many samples lie
// beyond full scale, where an integer file clips them.
struct LevelStats
{
    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel, start);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto magnitude = (double) std::abs (samples[i]);
                peak = std::max (peak, magnitude);
                sumOfSquares += magnitude * magnitude;
                beyondFullScale += magnitude > 1.0 ? 1 : 0;
            }
        }

        count += (juce::int64) buffer.getNumChannels() * numSamples;
    }

    juce::String describe() const
    {
        const auto rms = count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0;
        return "peak " + decibels (peak) + " dBFS, RMS " + decibels (rms) + " dBFS";
    }

    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;
    juce::int64 beyondFullScale = 0;
};

// Reports progress in tenths on stderr, for inputs long enough to need it.
struct Progress
{
    Progress (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples), enabled ((double) totalSamples > 30.0 * sampleRate) {}

    void update (juce::int64 done)
    {
        const auto tenth = (int) juce::jmin ((juce::int64) 10, 10 * done / juce::jmax ((juce::int64) 1, total));

        if (enabled && tenth > reported)
        {
            reported = tenth;
            std::cerr << "corvalline-render: " << tenth * 10 << "% rendered" << std::endl;
        }
    }

    juce::int64 total;
    bool enabled;
    int reported = 0;
};

struct RenderResult
{
    LevelStats input, output;
    float largestGainReductionDb = 0.0f;
    juce::int64 inputFrames = 0;
};

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

void warnTruncated (const juce::File& file, juce::int64 claimedFrames, juce::int64 heldFrames)
{
    warn (quoted (file) + " is truncated: its header claims " + juce::String (claimedFrames)
          + " sample frames but the file holds " + juce::String (heldFrames) + "; rendering those "
          + juce::String (heldFrames));
}

// A regular file that the library reads, mono or stereo, at a rate the
// processor takes; nothing, with the reason, otherwise.
std::unique_ptr<AudioInput> openInput (const juce::File& file, juce::String& refusal)
{
    auto opened = LibraryBudget::guarded ([&file] { return AudioInput::open (file); });

    if (opened.input == nullptr)
    {
        refusal = "cannot read " + quoted (file) + ": " + opened.refusal;
        return nullptr;
    }

    const auto& input = *opened.input;

    if (input.channels() < 1 || input.channels() > 2)
        refusal = quoted (file) + " has " + juce::String (input.channels())
                  + " channels; only mono and stereo are supported";
    else if (! (input.sampleRate() >= 8000.0 && input.sampleRate() <= 768000.0))
        refusal = quoted (file) + " has an unsupported sample rate of " + juce::String (input.sampleRate()) + " Hz";
    else if (input.claimedFrames() > 0)
        warnTruncated (file, input.claimedFrames(), input.frames());

    return refusal.isEmpty() ? std::move (opened.input) : nullptr;
}

// Why a file may not be written: it is the input, or something other than a
// regular file is in its place. Checked before anything is rendered.
juce::String refusalToWrite (const juce::File& target, const AudioInput* input)
{
    if (input != nullptr && StoredFile::isOpenAs (target, input->descriptor()))
        return quoted (target) + " is the input file; choose another name";

    if (const auto refusal = StoredFile::refusalToReplace (target); refusal.isNotEmpty())
        return "cannot write " + quoted (target) + ": " + refusal;

    return {};
}

// The audio output's and the saved preset's checks, before anything is rendered.
juce::String refusalToWriteOutputs (const RenderOptions& options, const AudioInput& input)
{
    if (options.savePresetFile == options.output)
        return quoted (options.output) + " cannot be both the output and the saved preset";

    for (const auto& target : { options.output, options.savePresetFile })
        if (target != juce::File())
            if (const auto refusal = refusalToWrite (target, &input); refusal.isNotEmpty())
                return refusal;

    return {};
}

// Writes the --save-preset file, if asked for, and says where; false after
// reporting a failure.
bool savePreset (Corvalline& processor, const RenderOptions& options)
{
    const auto& file = options.savePresetFile;

    if (file == juce::File())
        return true;

    if (const auto refusal = refusalToWrite (file, nullptr); refusal.isNotEmpty())
    {
        fail (refusal);
        return false;
    }

    if (! processor.savePresetToFile (file))
    {
        fail ("cannot write preset file " + quoted (file));
        return false;
    }

    std::cout << "saved preset '" << processor.getCurrentPresetName() << "' to " << file.getFullPathName() << std::endl;
    return true;
}

bool prepareProcessor (Corvalline& processor, const AudioInput& input, int blockSize)
{
    const auto set = input.channels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        return false;

    // As a host does: announce the rate and block size, then prepare.
    processor.setRateAndBufferSizeDetails (input.sampleRate(), blockSize);
    processor.prepareToPlay (input.sampleRate(), blockSize);
    return true;
}

// Streams the input through the prepared processor into the output, as far
// as the library reads it. With latency compensation, the first `latency`
// output samples are dropped and as many zeros are fed after the input, so
// the output keeps the input's length.
juce::String render (Corvalline& processor, AudioInput& input, AudioOutput& output, const RenderOptions& options,
                     RenderResult& result)
{
    const auto skip = options.compensateLatency ? (juce::int64) processor.getLatencySamples() : 0;
    juce::AudioBuffer<float> buffer (input.channels(), options.blockSize);
    juce::MidiBuffer midi;
    Progress progress (input.frames() + skip, input.sampleRate());
    auto zerosLeft = skip;
    auto inputEnded = false;

    for (juce::int64 position = 0;;)
    {
        buffer.clear();
        const auto fromInput = inputEnded ? 0 : LibraryBudget::guarded ([&] { return input.read (buffer, options.blockSize); });
        inputEnded = fromInput < options.blockSize;

        if (inputEnded && input.readError().isNotEmpty())
            return "cannot read " + quoted (options.input) + ": " + input.readError();

        const auto zeros = (int) juce::jmin (zerosLeft, (juce::int64) (options.blockSize - fromInput));
        const auto blockLength = fromInput + zeros;
        zerosLeft -= zeros;

        if (blockLength == 0)
            return {};

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), blockLength);
        result.inputFrames += fromInput;
        result.input.add (block, 0, fromInput);
        processor.processBlock (block, midi);
        result.largestGainReductionDb = juce::jmax (result.largestGainReductionDb, processor.getMeterReadings().gainReductionDb);

        const auto firstKept = (int) juce::jlimit ((juce::int64) 0, (juce::int64) blockLength, skip - position);
        const auto kept = blockLength - firstKept;
        result.output.add (block, firstKept, kept);

        if (kept > 0 && ! LibraryBudget::guarded ([&] { return output.write (block, firstKept, kept); }))
            return "cannot write " + quoted (options.output) + ": " + output.finish();

        position += blockLength;
        progress.update (position);
    }
}

void report (const Corvalline& processor, const RenderOptions& options, const AudioInput& input,
             const OutputFormat& format, const RenderResult& result)
{
    if (result.inputFrames < input.frames() && input.claimedFrames() == 0)
        warnTruncated (options.input, input.frames(), result.inputFrames);

    if (clipsAtFullScale (format.format) && result.output.beyondFullScale > 0)
        warn (juce::String (result.output.beyondFullScale) + " samples were clipped at full scale by the "
              + describeSamples (format.format) + " output; its peak before clipping is "
              + decibels (result.output.peak) + " dBFS. Lower the output level or use a floating-point input file");

    const auto latency = processor.getLatencySamples();
    std::cout << "latency: " << latency << " samples ("
              << juce::String (1000.0 * latency / input.sampleRate(), 3) << " ms)"
              << (options.compensateLatency ? ", compensated" : "") << "\n"
              << "input:  " << result.input.describe() << "\n"
              << "output: " << result.output.describe() << "\n"
              << "largest gain reduction: " << juce::String (result.largestGainReductionDb, 2) << " dB\n"
              << "wrote " << options.output.getFullPathName() << " (" << format.containerName << ", "
              << describeSamples (format.format) << ", " << input.channels() << " ch, "
              << (int) input.sampleRate() << " Hz)" << std::endl;
}

int renderFile (Corvalline& processor, const RenderOptions& options)
{
    LibraryBudget::prepare (options.input);
    juce::String refusal;
    const auto input = openInput (options.input, refusal);

    if (input == nullptr)
        return fail (refusal);

    if (const auto outputsRefusal = refusalToWriteOutputs (options, *input); outputsRefusal.isNotEmpty())
        return fail (outputsRefusal);

    const auto format = chooseOutputFormat (options.output, input->format(), input->channels(),
                                            (int) input->sampleRate(), input->frames());

    if (format.refusal.isNotEmpty())
        return fail ("cannot write " + quoted (options.output) + ": " + format.refusal);

    if (! prepareProcessor (processor, *input, options.blockSize))
        return fail ("the processor refused a " + juce::String (input->channels()) + "-channel layout");

    // Written beside its target and moved into place only when everything
    // succeeded, so that a failure never leaves a partial file behind.
    StoredFile::Replacement replacement (options.output);
    auto created = replacement.refusal().isEmpty()
                       ? LibraryBudget::guarded ([&] { return AudioOutput::create (replacement.descriptor(), format.format,
                                                                                   input->channels(),
                                                                                   (int) input->sampleRate()); })
                       : AudioOutput::Created { nullptr, replacement.refusal() };

    if (created.output == nullptr)
        return fail ("cannot write " + quoted (options.output) + ": " + created.refusal);

    RenderResult result;

    if (const auto error = render (processor, *input, *created.output, options, result); error.isNotEmpty())
        return fail (error);

    if (const auto error = LibraryBudget::guarded ([&] { return created.output->finish(); }); error.isNotEmpty())
        return fail ("cannot write " + quoted (options.output) + ": " + error);

    if (! savePreset (processor, options))
        return renderError;

    if (const auto error = replacement.commit(); error.isNotEmpty())
        return fail ("cannot write " + quoted (options.output) + ": " + error);

    report (processor, options, *input, format, result);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty() || arguments.contains ("--help") || arguments.contains ("-h"))
    {
        auto& out = arguments.isEmpty() ? std::cerr : std::cout;
        out << renderUsage << "\n";
        printSettableParameters (out);
        out << std::flush;
        return arguments.isEmpty() ? usageError : 0;
    }

    if (arguments.contains ("--version"))
    {
        std::cout << "corvalline-render " << CORVALLINE_VERSION << std::endl;
        return 0;
    }

    StoredFile::removeTemporaryFilesOnSignals();

    const auto parsed = parseRenderOptions (arguments);

    if (parsed.error.isNotEmpty())
        return fail (parsed.error + " (--help shows the usage)", usageError);

    const auto& options = parsed.options;

    if (options.listPresets)
        printFactoryPresets (std::cout);

    Corvalline processor;

    for (const auto& step : options.steps)
        if (const auto error = applySettingStep (processor, step); error.isNotEmpty())
            return fail (error);

    if (options.hasAudioFiles())
        return renderFile (processor, options);

    return savePreset (processor, options) ? 0 : renderError;
}
