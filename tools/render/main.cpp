// corvalline-render: runs the plug-in's processor offline over an audio file.
#include "AudioFiles.h"
#include "RenderOptions.h"
#include "SettingSteps.h"
#include "state/SafeFile.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <sys/time.h>
#include <vector>
#include <unistd.h>

namespace
{
constexpr int usageError = 2;
constexpr int renderError = 1;

// Names in messages are escaped where they are built; this keeps any control
// character that reached a message in another way from the terminal.
juce::String withoutControlCharacters (const juce::String& message)
{
    juce::String kept;

    for (const auto c : message)
        kept += (c < ' ' || (c >= 0x7f && c < 0xa0)) ? (juce::juce_wchar) '?' : c;

    return kept;
}

int fail (const juce::String& message, int exitCode = renderError)
{
    std::cerr << "corvalline-render: " << withoutControlCharacters (message) << std::endl;
    return exitCode;
}

void warn (const juce::String& message)
{
    std::cerr << "corvalline-render: warning: " << withoutControlCharacters (message) << std::endl;
}

juce::String quoted (const std::string& path)
{
    return "'" + printableBytes (path) + "'";
}

// Where a file was written, from the root: the working folder's bytes before a
// relative path, shown escaped.
juce::String shownFromRoot (const std::string& path)
{
    if (! path.empty() && path.front() == '/')
        return printableBytes (path);

    char* folder = ::getcwd (nullptr, 0);
    const auto shown = printableBytes ((folder != nullptr ? std::string (folder) : std::string (".")) + "/" + path);
    std::free (folder);
    return shown;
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
    SafeFile::removeTemporaryFiles();
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, messageLength);
    ::_exit (renderError);
}

void prepare (const std::string& input)
{
    const auto text = ("corvalline-render: stopped: the audio library spent more than " + juce::String (cpuSeconds)
                       + " seconds of processor time in one call while rendering " + quoted (input)
                       + ", which is malformed; nothing was written\n")
                          .toStdString();
    messageLength = std::min (text.size(), sizeof (message));
    std::memcpy (message, text.data(), messageLength);

    struct sigaction action = {};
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

// Peak and RMS over every finite sample of every channel, how many samples lie
// beyond full scale, where an integer file clips them, and how many are NaN
// or infinite.
struct LevelStats
{
    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel, start);

            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (samples[i]))
                {
                    ++nonFinite;
                    continue;
                }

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
        return "peak " + decibels (peak) + " dBFS, RMS " + decibels (rms) + " dBFS"
               + (nonFinite > 0 ? ", " + juce::String (nonFinite) + " samples NaN or infinite" : juce::String());
    }

    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;
    juce::int64 beyondFullScale = 0;
    juce::int64 nonFinite = 0;
};

// Reports progress in tenths on stderr, for inputs long enough to need it: on
// a terminal over and over on one line, elsewhere a line each.
struct Progress
{
    Progress (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples), enabled ((double) totalSamples > 30.0 * sampleRate) {}

    // A render that stops early ends the redrawn line, so that its reason
    // starts a line of its own.
    ~Progress()
    {
        if (onTerminal && reported > 0 && reported < 10)
            std::cerr << std::endl;
    }

    // False once stderr cannot be written (a closed pipe): the render stops.
    bool update (juce::int64 done)
    {
        const auto tenth = (int) juce::jmin ((juce::int64) 10, 10 * done / juce::jmax ((juce::int64) 1, total));

        if (enabled && tenth > reported)
        {
            reported = tenth;

            if (onTerminal)
                std::cerr << "\rcorvalline-render: " << tenth * 10 << "% rendered" << (tenth == 10 ? "\n" : "") << std::flush;
            else
                std::cerr << "corvalline-render: " << tenth * 10 << "% rendered" << std::endl;
        }

        return ! std::cerr.fail();
    }

    juce::int64 total;
    bool enabled;
    bool onTerminal = ::isatty (STDERR_FILENO) != 0;
    int reported = 0;
};

struct RenderResult
{
    LevelStats input, output;
    float largestGainReductionDb = 0.0f;
    juce::int64 inputFrames = 0;
};

void warnTruncated (const std::string& file, juce::int64 claimedFrames, juce::int64 heldFrames)
{
    warn (quoted (file) + " is truncated: its header claims " + juce::String (claimedFrames)
          + " sample frames but the file holds " + juce::String (heldFrames) + "; rendering those "
          + juce::String (heldFrames));
}

// A regular file that the library reads, mono or stereo, at a rate the
// processor takes; nothing, with the reason, otherwise.
std::unique_ptr<AudioInput> openInput (const std::string& file, juce::String& refusal)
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

// The files a run reads: the audio input, open as `input`, and the preset files
// it loads.
struct RunInputs
{
    const AudioInput* audio = nullptr;
    std::vector<std::string> presetFiles;
};

RunInputs inputsOf (const RenderOptions& options, const AudioInput* audio)
{
    RunInputs inputs { audio, {} };

    for (const auto& step : options.steps)
        if (step.kind == SettingStep::Kind::presetFile)
            inputs.presetFiles.push_back (step.argument.toStdString());

    return inputs;
}

// Why the outputs may not be written, checked before anything is: a target is
// something other than a regular file or one the user may not write, or two
// paths, however spelled and through whatever links, name the same file where
// writing one would destroy the other (an output and an input, or the two
// outputs). A preset file may be saved over the one it was loaded from.
juce::String refusalToWriteOutputs (const RenderOptions& options, const RunInputs& inputs)
{
    struct Named
    {
        const std::string* path;
        SafeFile::Identity identity;
        bool known;
    };

    std::vector<Named> outputs;

    for (const auto* target : { options.output ? &*options.output : nullptr,
                                options.savePresetFile ? &*options.savePresetFile : nullptr })
    {
        if (target == nullptr)
            continue;

        if (const auto refusal = SafeFile::refusalToReplace (*target); refusal.isNotEmpty())
            return "cannot write " + quoted (*target) + ": " + refusal;

        Named named { target, {}, false };
        named.known = SafeFile::identify (*target, named.identity);
        outputs.push_back (named);
    }

    SafeFile::Identity audioInput;

    if (inputs.audio != nullptr && SafeFile::identify (inputs.audio->descriptor(), audioInput))
        for (const auto& output : outputs)
            if (output.known && output.identity == audioInput)
                return quoted (*output.path) + " is the input file; choose another name";

    if (outputs.size() == 2 && outputs[0].known && outputs[1].known && outputs[0].identity == outputs[1].identity)
        return quoted (*outputs[1].path) + " and " + quoted (*outputs[0].path)
               + " are the same file, which cannot be both the output and the saved preset";

    if (options.output.has_value() && outputs[0].known)
        for (const auto& presetFile : inputs.presetFiles)
            if (SafeFile::Identity preset; SafeFile::identify (presetFile, preset) && preset.name.empty()
                                           && preset == outputs[0].identity)
                return quoted (*options.output) + " is the preset file loaded by --preset-file; choose another name";

    return {};
}

// Writes the --save-preset file, if asked for, and says where; false after
// reporting a failure.
bool savePreset (Corvalline& processor, const RenderOptions& options)
{
    if (! options.savePresetFile.has_value())
        return true;

    const auto& path = *options.savePresetFile;
    const auto fileName = path.substr (path.rfind ('/') == std::string::npos ? 0 : path.rfind ('/') + 1);
    const auto name = juce::String::fromUTF8 (fileName.data(), (int) fileName.size()).upToLastOccurrenceOf (".", false, false);
    const auto presetName = name.isNotEmpty() ? name : juce::String::fromUTF8 (fileName.data(), (int) fileName.size());

    auto state = processor.copyStateTree();
    state.setProperty (StateCodec::presetNameProperty, presetName, nullptr);

    if (const auto failure = StateCodec::writePresetFile (state, path); failure.isNotEmpty())
    {
        fail ("cannot write preset file " + quoted (path) + ": " + failure);
        return false;
    }

    std::cout << "saved preset '" << withoutControlCharacters (presetName) << "' to " << shownFromRoot (path) << std::endl;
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
    Progress progress (input.lengthIsKnown() ? input.frames() + skip : 0, input.sampleRate());
    auto zerosLeft = skip;
    auto inputEnded = false;

    for (juce::int64 position = 0;;)
    {
        buffer.clear();
        const auto fromInput = inputEnded ? 0 : LibraryBudget::guarded ([&] { return input.read (buffer, options.blockSize); });
        inputEnded = fromInput < options.blockSize;

        if (inputEnded && input.readError().isNotEmpty())
            return "cannot read " + quoted (*options.input) + ": " + input.readError();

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
            return "cannot write " + quoted (*options.output) + ": " + output.finish();

        position += blockLength;

        if (! progress.update (position))
            return "stopped: standard error is closed (" + juce::String::fromUTF8 (std::strerror (EPIPE))
                   + "); nothing was written";
    }
}

void report (const Corvalline& processor, const RenderOptions& options, const AudioInput& input,
             const OutputFormat& format, const juce::String& containerName, const RenderResult& result)
{
    if (result.inputFrames < input.frames() && input.claimedFrames() == 0 && input.lengthIsKnown())
        warnTruncated (*options.input, input.frames(), result.inputFrames);

    if (result.input.nonFinite > 0 || result.output.nonFinite > 0)
        warn (juce::String (result.input.nonFinite) + " input and " + juce::String (result.output.nonFinite)
              + " output samples are NaN or infinite; the output holds them as they came out");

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
              << "wrote " << shownFromRoot (*options.output) << " (" << containerName << ", "
              << describeSamples (format.format) << ", " << input.channels() << " ch, "
              << (int) input.sampleRate() << " Hz)" << std::endl;
}

int renderFile (Corvalline& processor, const RenderOptions& options)
{
    const auto& outputPath = *options.output;
    LibraryBudget::prepare (*options.input);
    juce::String refusal;
    const auto input = openInput (*options.input, refusal);

    if (input == nullptr)
        return fail (refusal);

    if (const auto outputsRefusal = refusalToWriteOutputs (options, inputsOf (options, input.get()));
        outputsRefusal.isNotEmpty())
        return fail (outputsRefusal);

    const auto format = chooseOutputFormat (outputPath, input->format(), input->channels(),
                                            (int) input->sampleRate(), input->frames(), input->lengthIsKnown());

    if (format.refusal.isNotEmpty())
        return fail ("cannot write " + quoted (outputPath) + ": " + format.refusal);

    if (! prepareProcessor (processor, *input, options.blockSize))
        return fail ("the processor refused a " + juce::String (input->channels()) + "-channel layout");

    // Written to a private temporary and put in place only when everything
    // succeeded, so that a failure never leaves a partial file behind.
    SafeFile::Replacement replacement (outputPath);
    auto created = replacement.refusal().isEmpty()
                       ? LibraryBudget::guarded ([&] { return AudioOutput::create (replacement.descriptor(), format,
                                                                                   input->channels(),
                                                                                   (int) input->sampleRate()); })
                       : AudioOutput::Created { nullptr, replacement.refusal() };

    if (created.output == nullptr)
        return fail ("cannot write " + quoted (outputPath) + ": " + created.refusal);

    RenderResult result;

    if (const auto error = render (processor, *input, *created.output, options, result); error.isNotEmpty())
        return fail (error);

    if (const auto error = LibraryBudget::guarded ([&] { return created.output->finish(); }); error.isNotEmpty())
        return fail ("cannot write " + quoted (outputPath) + ": " + error);

    if (! savePreset (processor, options))
        return renderError;

    if (const auto error = replacement.commit(); error.isNotEmpty())
        return fail ("cannot write " + quoted (outputPath) + ": " + error + "; the file there is left as it was");

    report (processor, options, *input, format,
            format.rf64WhenLarge ? created.output->writtenContainer() : format.containerName, result);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments;
    std::vector<std::string> argumentBytes;

    for (int i = 1; i < argc; ++i)
    {
        arguments.add (juce::String::fromUTF8 (argv[i]));
        argumentBytes.emplace_back (argv[i]);
    }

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

    SafeFile::removeTemporaryFilesOnSignals();

    const auto parsed = parseRenderOptions (argumentBytes);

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

    if (const auto refusal = refusalToWriteOutputs (options, inputsOf (options, nullptr)); refusal.isNotEmpty())
        return fail (refusal);

    return savePreset (processor, options) ? 0 : renderError;
}
