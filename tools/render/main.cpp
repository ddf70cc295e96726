// corvalline-render: runs the plug-in's processor offline over an audio file.
#include "AudioDataExtent.h"
#include "IntegerWavWriter.h"
#include "RenderOptions.h"
#include "SettingSteps.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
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

// The temporary output file, removed if the user interrupts the render. The
// signal handler may not allocate, so the path lives in a fixed buffer.
char interruptedOutputPath[4096] = {};
volatile std::sig_atomic_t removeOnInterrupt = 0;

extern "C" void removeOutputAndStop (int signalNumber)
{
    if (removeOnInterrupt != 0)
        ::unlink (interruptedOutputPath);

    // Ends as the signal would have, so the caller sees the interruption.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

// While it exists, Ctrl-C or a termination request removes the file.
struct RemovedOnInterrupt
{
    explicit RemovedOnInterrupt (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();

        if (path.size() < sizeof (interruptedOutputPath))
        {
            std::memcpy (interruptedOutputPath, path.c_str(), path.size() + 1);
            removeOnInterrupt = 1;
        }

        struct sigaction action {};
        action.sa_handler = removeOutputAndStop;
        sigemptyset (&action.sa_mask);
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGTERM, &action, nullptr);
    }

    ~RemovedOnInterrupt() { removeOnInterrupt = 0; }
};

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
        const auto tenth = (int) (10 * done / juce::jmax ((juce::int64) 1, total));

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
};

bool setChannelLayout (Corvalline& processor, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

// Streams the input through the prepared processor into the writer. With
// latency compensation, the first `latency` output samples are dropped and as
// many zeros are fed after the input, so the output keeps the input's length.
juce::String render (Corvalline& processor, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                     const RenderOptions& options, RenderResult& result)
{
    const auto length = reader.lengthInSamples;
    const auto skip = options.compensateLatency ? (juce::int64) processor.getLatencySamples() : 0;
    const auto feedLength = length + skip;
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, options.blockSize);
    juce::MidiBuffer midi;
    Progress progress (feedLength, reader.sampleRate);

    for (juce::int64 position = 0; position < feedLength; position += options.blockSize)
    {
        const auto blockLength = (int) juce::jmin ((juce::int64) options.blockSize, feedLength - position);
        const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) blockLength, length - position);
        buffer.setSize (buffer.getNumChannels(), blockLength, false, false, true);
        buffer.clear();

        if (fromInput > 0 && ! reader.read (&buffer, 0, fromInput, position, true, true))
            return "cannot read '" + options.input.getFullPathName() + "'";

        result.input.add (buffer, 0, fromInput);
        processor.processBlock (buffer, midi);
        result.largestGainReductionDb = juce::jmax (result.largestGainReductionDb, processor.getMeterReadings().gainReductionDb);

        const auto firstKept = (int) juce::jlimit ((juce::int64) 0, (juce::int64) blockLength, skip - position);
        const auto kept = blockLength - firstKept;

        if (kept > 0)
        {
            result.output.add (buffer, firstKept, kept);

            if (! writer.writeFromAudioSampleBuffer (buffer, firstKept, kept))
                return "cannot write '" + options.output.getFullPathName() + "'";
        }

        progress.update (position + blockLength);
    }

    return {};
}

juce::AudioFormat* formatOf (juce::AudioFormatManager& formats, const juce::AudioFormatReader& reader)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (formats.getKnownFormat (i)->getFormatName() == reader.getFormatName())
            return formats.getKnownFormat (i);

    return nullptr;
}

// True when the output's extension belongs to a known format other than the
// input's: the output keeps the input's format, so the name would mislead.
bool extensionNamesOtherFormat (juce::AudioFormatManager& formats, const juce::File& output,
                                juce::AudioFormat& format)
{
    if (format.canHandleFile (output))
        return false;

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (formats.getKnownFormat (i)->canHandleFile (output))
            return true;

    return false;
}

// Writes the --save-preset file, if asked for, and says where; false after
// reporting a failure.
bool savePreset (Corvalline& processor, const RenderOptions& options)
{
    const auto& file = options.savePresetFile;

    if (file == juce::File())
        return true;

    if (! processor.savePresetToFile (file))
    {
        fail ("cannot write preset file '" + file.getFullPathName() + "'");
        return false;
    }

    std::cout << "saved preset '" << processor.getCurrentPresetName() << "' to " << file.getFullPathName() << std::endl;
    return true;
}

int renderFile (Corvalline& processor, const RenderOptions& options)
{
    const auto inputName = options.input.getFullPathName();

    if (! options.input.existsAsFile())
        return fail ("cannot open '" + inputName + "': no such file");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Found by content, so that a file with an unusual extension still reads.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input.createInputStream()));

    if (reader == nullptr)
        return fail ("cannot read '" + inputName + "': not a WAV or AIFF file");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return fail ("'" + inputName + "' has " + juce::String (reader->numChannels)
                     + " channels; only mono and stereo are supported");

    if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
        return fail ("'" + inputName + "' has an unsupported sample rate of " + juce::String (reader->sampleRate) + " Hz");

    auto* format = formatOf (formats, *reader);

    if (format == nullptr || extensionNamesOtherFormat (formats, options.output, *format))
        return fail ("'" + options.output.getFileName() + "' names another format than the input's "
                     + reader->getFormatName() + "; the output keeps the input's format");

    // JUCE takes the header's length on trust and reads silence past the end
    // of the data; only what the file holds is rendered.
    juce::FileInputStream headerStream (options.input);
    const auto extent = findAudioDataExtent (headerStream);

    if (! extent.has_value())
        return fail ("cannot find the sample data in '" + inputName + "'");

    if (extent->isTruncated())
        warn ("'" + inputName + "' is truncated: its header claims " + juce::String (extent->claimedFrames)
              + " sample frames but the file holds " + juce::String (extent->heldFrames) + "; rendering those "
              + juce::String (extent->heldFrames));

    reader->lengthInSamples = extent->usableFrames();

    if (! setChannelLayout (processor, (int) reader->numChannels))
        return fail ("the processor refused a " + juce::String (reader->numChannels) + "-channel layout");

    // As a host does: announce the rate and block size, then prepare.
    processor.setRateAndBufferSizeDetails (reader->sampleRate, options.blockSize);
    processor.prepareToPlay (reader->sampleRate, options.blockSize);

    // The output is written beside its target and moved into place only when
    // everything succeeded, so a failure never leaves a partial file behind.
    juce::TemporaryFile temporary (options.output);
    const RemovedOnInterrupt removedOnInterrupt (temporary.getFile());
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (! stream->openedOk())
        return fail ("cannot write '" + options.output.getFullPathName() + "'");

    const auto isInt32Wav = format->getFormatName() == juce::WavAudioFormat().getFormatName()
                            && reader->bitsPerSample == 32 && ! reader->usesFloatingPointData;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        isInt32Wav ? createInt32WavWriter (stream.get(), reader->sampleRate, reader->numChannels)
                   : std::unique_ptr<juce::AudioFormatWriter> (format->createWriterFor (
                       stream.get(), reader->sampleRate, reader->numChannels, (int) reader->bitsPerSample, {}, 0)));

    if (writer == nullptr)
        return fail ("cannot write '" + options.output.getFullPathName() + "' as a " + format->getFormatName()
                     + " with " + juce::String (reader->bitsPerSample) + " bits per sample");

    stream.release(); // now owned by the writer

    RenderResult result;
    const auto error = render (processor, *reader, *writer, options, result);
    const auto clipsToIntegers = ! writer->isFloatingPoint();
    writer.reset();

    if (error.isNotEmpty())
        return fail (error);

    if (! savePreset (processor, options))
        return renderError;

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot write '" + options.output.getFullPathName() + "'");

    if (clipsToIntegers && result.output.beyondFullScale > 0)
        warn (juce::String (result.output.beyondFullScale) + " samples were clipped at full scale by the "
              + juce::String (reader->bitsPerSample) + "-bit integer output; its peak before clipping is "
              + decibels (result.output.peak) + " dBFS. Lower the output level or use a floating-point input file");

    const auto latency = processor.getLatencySamples();
    std::cout << "latency: " << latency << " samples ("
              << juce::String (1000.0 * latency / reader->sampleRate, 3) << " ms)"
              << (options.compensateLatency ? ", compensated" : "") << "\n"
              << "input:  " << result.input.describe() << "\n"
              << "output: " << result.output.describe() << "\n"
              << "largest gain reduction: " << juce::String (result.largestGainReductionDb, 2) << " dB\n"
              << "wrote " << options.output.getFullPathName() << " (" << format->getFormatName() << ", "
              << (int) reader->numChannels << " ch, " << reader->sampleRate << " Hz, "
              << (int) reader->bitsPerSample << " bit)" << std::endl;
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
        (arguments.isEmpty() ? std::cerr : std::cout) << renderUsage << std::endl;
        return arguments.isEmpty() ? usageError : 0;
    }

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
