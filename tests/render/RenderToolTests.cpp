// The render tool, run as a separate program on generated audio files.
#include "processor/Corvalline.h"
#include "ScratchFolder.h"

#include <catch2/catch.hpp>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct ToolRun
{
    int exitCode;
    juce::String out, err;
};

juce::String shellQuoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

// A folder of its own per test (randomly named, as CTest runs tests in
// parallel); the tool runs with it as working directory.
struct Workspace : ScratchFolder
{
    Workspace() : ScratchFolder ("corvalline-render-test-") {}

    ToolRun run (const juce::StringArray& arguments) const
    {
        juce::String command = "cd " + shellQuoted (folder.getFullPathName()) + " && "
                               + shellQuoted (CORVALLINE_RENDER_TOOL);

        for (const auto& argument : arguments)
            command << " " << shellQuoted (argument);

        const auto outFile = folder.getSiblingFile (folder.getFileName() + ".out");
        const auto errFile = folder.getSiblingFile (folder.getFileName() + ".err");
        command << " >" << shellQuoted (outFile.getFullPathName()) << " 2>" << shellQuoted (errFile.getFullPathName());

        const auto status = std::system (command.toRawUTF8());
        ToolRun result { WIFEXITED (status) ? WEXITSTATUS (status) : -1, outFile.loadFileAsString(),
                         errFile.loadFileAsString() };
        outFile.deleteFile();
        errFile.deleteFile();
        return result;
    }

    juce::StringArray fileNames() const
    {
        juce::StringArray names;

        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());

        names.sort (false);
        return names;
    }

};

// Bursts of noise over a quiet bed, so the compressor has work to do.
juce::AudioBuffer<float> testSignal (int channels, int samples, double sampleRate)
{
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const bool loud = std::fmod (i / sampleRate, 0.2) < 0.08;
            buffer.setSample (c, i, (loud ? 0.7f : 0.05f) * (2.0f * random.nextFloat() - 1.0f));
        }

    return buffer;
}

// JUCE writes every 32-bit WAV as floating point; a 32-bit integer one is
// written here by hand.
void writeInt32Wav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const auto channels = buffer.getNumChannels();
    const auto dataBytes = buffer.getNumSamples() * channels * 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) sampleRate * channels * 4);
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (dataBytes);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            out.writeInt (juce::roundToInt (buffer.getSample (c, i) * (double) 0x7fffffff));

    REQUIRE (file.replaceWithData (out.getData(), out.getDataSize()));
}

void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                 double sampleRate, int bits)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    REQUIRE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    REQUIRE (writer != nullptr);
    stream.release();
    REQUIRE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

struct Audio
{
    juce::String formatName;
    double sampleRate;
    int bits;
    bool isFloat;
    juce::AudioBuffer<float> samples;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    REQUIRE (reader != nullptr);

    Audio audio { reader->getFormatName(), reader->sampleRate, (int) reader->bitsPerSample,
                  reader->usesFloatingPointData, juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples) };
    REQUIRE (reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true));
    return audio;
}

float largestDifference (const juce::AudioBuffer<float>& a, int offsetA, const juce::AudioBuffer<float>& b,
                         int offsetB, int length)
{
    float largest = 0.0f;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (c, offsetA + i) - b.getSample (c, offsetB + i)));

    return largest;
}

// The same settings and block size as the tool, run in this process.
juce::AudioBuffer<float> renderInProcess (juce::AudioBuffer<float> audio, double sampleRate, int blockSize)
{
    Corvalline processor;
    const auto set = audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    REQUIRE (processor.setBusesLayout (layout));
    processor.setParameterPlain ("threshold", -30.0f);
    processor.setParameterPlain ("quality", 2.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }

    return audio;
}

// Overwrites the 32-bit number found `offset` bytes after the first occurrence
// of a chunk ID in a file: the way a header comes to lie about its length.
void patchHeader (const juce::File& file, const char* chunkId, int offset, juce::uint32 value, bool bigEndian)
{
    juce::MemoryBlock bytes;
    REQUIRE (file.loadFileAsData (bytes));
    auto* begin = static_cast<char*> (bytes.getData());
    auto* end = begin + bytes.getSize();
    auto* chunk = std::search (begin, end, chunkId, chunkId + 4);
    REQUIRE (chunk + offset + 4 <= end);

    for (int i = 0; i < 4; ++i)
        chunk[offset + i] = (char) (value >> (bigEndian ? 24 - 8 * i : 8 * i));

    REQUIRE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

juce::String reportedValue (const juce::String& report, const juce::String& label)
{
    return report.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
}
} // namespace

TEST_CASE ("The render tool processes a file exactly as the plug-in does", "[render]")
{
    struct Input
    {
        const char* name;
        bool aiff;
        int channels;
        double sampleRate;
        int bits;
    };

    const auto input = GENERATE (Input { "stereo.wav", false, 2, 48000.0, 16 },
                                 Input { "mono.aiff", true, 1, 44100.0, 24 },
                                 Input { "integer.wav", false, 2, 44100.0, 32 });
    INFO (input.name);

    Workspace workspace;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const auto inFile = workspace.file (input.name);
    const auto signal = testSignal (input.channels, (int) (input.sampleRate / 2), input.sampleRate);

    if (input.bits == 32)
        writeInt32Wav (inFile, signal, input.sampleRate);
    else
        writeAudio (inFile, input.aiff ? (juce::AudioFormat&) aiff : (juce::AudioFormat&) wav, signal,
                    input.sampleRate, input.bits);
    const auto source = readAudio (inFile);
    const auto length = source.samples.getNumSamples();

    const juce::StringArray settings { "--set", "threshold=-30", "--set", "quality=2", "--block", "100" };
    const juce::String extension = input.aiff ? ".aiff" : ".wav";
    auto arguments = juce::StringArray { input.name, "out" + extension };
    arguments.addArray (settings);
    const auto run = workspace.run (arguments);
    INFO (run.err);
    REQUIRE (run.exitCode == 0);
    CHECK (run.err.isEmpty());

    const auto rendered = readAudio (workspace.file ("out" + extension));
    CHECK (rendered.formatName == source.formatName);
    CHECK (rendered.sampleRate == input.sampleRate);
    CHECK (rendered.bits == input.bits);
    CHECK_FALSE (rendered.isFloat);
    REQUIRE (rendered.samples.getNumChannels() == input.channels);
    REQUIRE (rendered.samples.getNumSamples() == length);

    const auto expected = renderInProcess (source.samples, input.sampleRate, 100);
    // One step of the file's format, or of a float where that is coarser.
    const auto quantum = std::ldexp (1.0f, 1 - std::min (input.bits, 24));
    CHECK (largestDifference (rendered.samples, 0, expected, 0, length) <= quantum);

    Corvalline reference;
    reference.prepareToPlay (input.sampleRate, 100);
    const auto latency = reference.getLatencySamples();
    CHECK (reportedValue (run.out, "latency:").startsWith (juce::String (latency) + " samples"));
    CHECK (reportedValue (run.out, "largest gain reduction:").getFloatValue() > 3.0f);
    CHECK (reportedValue (run.out, "input:").isNotEmpty());
    CHECK (reportedValue (run.out, "output:").isNotEmpty());

    SECTION ("and with latency compensation the output moves back by the latency and keeps its length")
    {
        arguments.set (1, "aligned" + extension);
        arguments.add ("--compensate-latency");
        REQUIRE (workspace.run (arguments).exitCode == 0);

        const auto aligned = readAudio (workspace.file ("aligned" + extension));
        REQUIRE (aligned.samples.getNumSamples() == length);
        CHECK (largestDifference (aligned.samples, 0, rendered.samples, latency, length - latency) <= quantum);
        CHECK (largestDifference (aligned.samples, 0, expected, latency, length - latency) <= quantum);
    }
}

TEST_CASE ("Long files report their progress", "[render]")
{
    Workspace workspace;
    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("long.wav"), wav, testSignal (1, 8000 * 40, 8000.0), 8000.0, 16);

    const auto run = workspace.run ({ "long.wav", "out.wav", "--block", "4096" });
    CHECK (run.exitCode == 0);
    CHECK (run.err.contains ("50% rendered"));
    CHECK (run.err.contains ("100% rendered"));
}

TEST_CASE ("A header that claims more audio than the file holds renders only what the file holds", "[render]")
{
    struct Case
    {
        const char* name;
        const char* file;
        const char* chunkId;
        int offset; // of the length field, after the chunk ID
        juce::uint32 claimed;
        bool bigEndian;
    };

    // Each file holds 960 frames (20 ms at 48 kHz, stereo, 16 bit).
    const auto held = 960;
    const auto case_ = GENERATE (values<Case> ({
        { "WAV claiming one second", "short.wav", "data", 4, 48000 * 4, false },
        { "WAV claiming almost 4 GiB", "huge.wav", "data", 4, 0xfffffff0u, false },
        { "AIFF claiming 2^31 frames", "huge.aiff", "COMM", 10, 0x80000000u, true },
    }));
    INFO (case_.name);

    Workspace workspace;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const juce::String name (case_.file);
    const auto isAiff = name.endsWith (".aiff");
    const auto input = workspace.file (name);
    writeAudio (input, isAiff ? (juce::AudioFormat&) aiff : (juce::AudioFormat&) wav, testSignal (2, held, 48000.0),
                48000.0, 16);
    patchHeader (input, case_.chunkId, case_.offset, case_.claimed, case_.bigEndian);

    const auto output = workspace.file (isAiff ? "out.aiff" : "out.wav");
    const auto run = workspace.run ({ name, output.getFileName() });
    INFO (run.err);
    REQUIRE (run.exitCode == 0);
    CHECK (run.err.contains ("truncated"));
    CHECK (run.err.contains ("holds " + juce::String (held)));

    // Nothing padded: the output holds exactly the input's frames.
    CHECK (readAudio (output).samples.getNumSamples() == held);
    CHECK (output.getSize() < held * 4 + 1024);
}

TEST_CASE ("Samples clipped by an integer output are counted, with the peak they would have had", "[render]")
{
    Workspace workspace;
    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("float.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 32);
    writeAudio (workspace.file ("fixed.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 16);

    const juce::StringArray louder { "--set", "makeup=12", "--set", "threshold=0" };

    auto arguments = juce::StringArray { "fixed.wav", "out.wav" };
    arguments.addArray (louder);
    const auto run = workspace.run (arguments);
    REQUIRE (run.exitCode == 0);

    const auto rendered = readAudio (workspace.file ("out.wav")).samples;
    int fullScale = 0;

    for (int c = 0; c < rendered.getNumChannels(); ++c)
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            fullScale += std::abs (rendered.getSample (c, i)) >= 32767.0f / 32768.0f ? 1 : 0;

    const auto warning = run.err.fromFirstOccurrenceOf ("warning: ", false, false);
    const auto clipped = warning.getIntValue();
    CHECK (clipped > 100);
    CHECK (clipped <= fullScale);
    CHECK (warning.contains ("clipped"));
    // The warning names the peak that the output line reports, above full scale.
    const auto peak = reportedValue (run.out, "output:").fromFirstOccurrenceOf ("peak ", false, false)
                          .upToFirstOccurrenceOf (" ", false, false);
    CHECK (peak.getFloatValue() > 0.0f);
    CHECK (warning.contains ("before clipping is " + peak + " dBFS"));

    SECTION ("a floating-point output keeps every sample and does not warn")
    {
        arguments.set (0, "float.wav");
        const auto floatRun = workspace.run (arguments);
        REQUIRE (floatRun.exitCode == 0);
        CHECK (floatRun.err.isEmpty());
        CHECK (readAudio (workspace.file ("out.wav")).samples.getMagnitude (0, 4800) > 1.0f);
    }
}

TEST_CASE ("An interrupted render leaves no temporary or partial output behind", "[render]")
{
    const auto signalNumber = GENERATE (SIGINT, SIGTERM);
    INFO ("signal " << signalNumber);

    Workspace workspace;
    juce::WavAudioFormat wav;
    // Long enough to report progress, and slow to render at 8x oversampling.
    writeAudio (workspace.file ("long.wav"), wav, testSignal (2, 48000 * 60, 48000.0), 48000.0, 16);
    const auto filesBefore = workspace.fileNames();

    const auto folder = workspace.folder.getFullPathName().toStdString();
    int errPipe[2];
    REQUIRE (::pipe (errPipe) == 0);
    const auto child = ::fork();
    REQUIRE (child >= 0);

    if (child == 0)
    {
        ::dup2 (errPipe[1], STDERR_FILENO);
        ::close (errPipe[0]);
        ::close (errPipe[1]);

        if (::chdir (folder.c_str()) == 0)
            ::execl (CORVALLINE_RENDER_TOOL, CORVALLINE_RENDER_TOOL, "long.wav", "out.wav", "--set", "quality=3",
                     "--block", "64", static_cast<char*> (nullptr));

        ::_exit (127);
    }

    ::close (errPipe[1]);

    // Interrupts once the first progress report shows the output is being written.
    juce::String err;
    char chunk[256];

    for (ssize_t n; ! err.contains ("% rendered") && (n = ::read (errPipe[0], chunk, sizeof (chunk))) > 0;)
        err += juce::String::fromUTF8 (chunk, (int) n);

    ::kill (child, signalNumber);
    ::close (errPipe[0]);
    int status = 0;
    REQUIRE (::waitpid (child, &status, 0) == child);

    INFO (err);
    REQUIRE (err.contains ("10% rendered"));
    CHECK (WIFSIGNALED (status));
    CHECK ((WIFSIGNALED (status) && WTERMSIG (status) == signalNumber));
    CHECK (workspace.fileNames() == filesBefore);
}

TEST_CASE ("Bad input is refused with one line, a failing exit code and no output file", "[render]")
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* message;
    };

    const Case cases[] {
        { "missing input", { "missing.wav", "out.wav" }, "no such file" },
        { "input that is not audio", { "text.wav", "out.wav" }, "not a WAV or AIFF file" },
        { "three channels", { "three.wav", "out.wav" }, "3 channels" },
        { "unknown parameter", { "in.wav", "out.wav", "--set", "knee=3" }, "unknown parameter 'knee'" },
        { "value above the range", { "in.wav", "out.wav", "--set", "ratio=20.5" }, "outside its range" },
        { "value below the range", { "in.wav", "out.wav", "--set", "threshold=-61" }, "outside its range" },
        { "fraction for a choice", { "in.wav", "out.wav", "--set", "quality=1.5" }, "not a whole number" },
        { "fraction for a switch", { "in.wav", "out.wav", "--set", "bypass=0.5" }, "not a whole number" },
        { "--set without =", { "in.wav", "out.wav", "--set", "threshold" }, "malformed --set" },
        { "--set without id", { "in.wav", "out.wav", "--set", "=3" }, "malformed --set" },
        { "--set without value", { "in.wav", "out.wav", "--set", "threshold=" }, "malformed --set" },
        { "--set with text", { "in.wav", "out.wav", "--set", "threshold=-3dB" }, "malformed --set" },
        { "--set at the end", { "in.wav", "out.wav", "--set" }, "--set needs a value" },
        { "unknown preset name", { "in.wav", "out.wav", "--preset", "Vocal Magic" }, "unknown preset" },
        { "preset number 13", { "in.wav", "out.wav", "--preset", "13" }, "unknown preset" },
        { "preset number 0", { "in.wav", "out.wav", "--preset", "0" }, "unknown preset" },
        { "missing preset file", { "in.wav", "out.wav", "--preset-file", "none.corvalline" }, "no such file" },
        { "preset file of schema 2", { "in.wav", "out.wav", "--preset-file", "schema2.corvalline" }, "schema" },
        { "preset file with a bad value", { "in.wav", "out.wav", "--preset-file", "loud.corvalline" }, "'makeup'" },
        { "preset file the XML reader would hang on", { "in.wav", "out.wav", "--preset-file", "stray.corvalline" },
          "processing instruction" },
        { "preset file with an entity", { "in.wav", "out.wav", "--preset-file", "entity.corvalline" },
          "declares a document type or entities" },
        { "preset file nested too deep", { "in.wav", "out.wav", "--preset-file", "deep.corvalline" },
          "nested more than 8 levels deep" },
        { "preset file that is not XML", { "in.wav", "out.wav", "--preset-file", "text.wav" }, "not well-formed XML" },
        { "block size 0", { "in.wav", "out.wav", "--block", "0" }, "--block" },
        { "unknown option", { "in.wav", "out.wav", "--normalise" }, "unknown option" },
        { "output folder missing", { "in.wav", "nowhere/out.wav" }, "cannot write" },
        { "output named as another format", { "in.wav", "out.aiff" }, "names another format" },
    };

    Workspace workspace;
    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("in.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 16);
    writeAudio (workspace.file ("three.wav"), wav, testSignal (3, 4800, 48000.0), 48000.0, 16);
    REQUIRE (workspace.file ("text.wav").replaceWithText ("not audio"));

    Corvalline source;
    auto document = source.apvts.copyState().createXml();
    document->setAttribute ("schema", 2);
    REQUIRE (document->writeTo (workspace.file ("schema2.corvalline")));
    document->setAttribute ("schema", 1);
    document->getChildByAttribute ("id", "makeup")->setAttribute ("value", "30");
    REQUIRE (document->writeTo (workspace.file ("loud.corvalline")));
    REQUIRE (workspace.file ("stray.corvalline").replaceWithText ("<CorvallineState><?x?>text</CorvallineState>"));
    REQUIRE (workspace.file ("entity.corvalline").replaceWithText ("<!DOCTYPE s [<!ENTITY a \"x&a;\">]><s n=\"&a;\"/>"));
    REQUIRE (workspace.file ("deep.corvalline").replaceWithText (juce::String::repeatedString ("<a>", 40000)));

    const auto filesBefore = workspace.fileNames();

    for (const auto& c : cases)
    {
        INFO (c.name);
        const auto run = workspace.run (c.arguments);
        CHECK (run.exitCode != 0);
        CHECK (run.err.contains (c.message));
        CHECK (run.err.trimEnd().isNotEmpty());
        CHECK (! run.err.trimEnd().containsChar ('\n'));
        CHECK (run.out.isEmpty());
        CHECK (workspace.fileNames() == filesBefore);
    }

    SECTION ("an existing output file is left as it was")
    {
        REQUIRE (workspace.file ("out.wav").replaceWithText ("previous render"));
        CHECK (workspace.run ({ "in.wav", "out.wav", "--set", "mix=101" }).exitCode != 0);
        CHECK (workspace.file ("out.wav").loadFileAsString() == "previous render");
    }
}

TEST_CASE ("Preset options apply in the order given", "[render][presets]")
{
    Workspace workspace;

    const auto saved = [&workspace] (const juce::String& name)
    {
        Corvalline processor;
        REQUIRE (processor.loadPresetFromFile (workspace.file (name)));
        return std::make_pair (processor.apvts.getRawParameterValue ("mix")->load(),
                               processor.apvts.getRawParameterValue ("ratio")->load());
    };

    const auto crush = workspace.run ({ "--preset", "5", "--set", "mix=50", "--save-preset", "crush.corvalline" });
    REQUIRE (crush.exitCode == 0);
    CHECK (saved ("crush.corvalline") == std::make_pair (50.0f, 10.0f));
    CHECK (crush.out.trim() == "saved preset 'crush' to " + workspace.file ("crush.corvalline").getFullPathName());

    REQUIRE (workspace.run ({ "--set", "mix=50", "--preset", "drums / parallel crush", "--save-preset", "named.corvalline" })
                 .exitCode == 0);
    CHECK (saved ("named.corvalline") == std::make_pair (35.0f, 10.0f));

    REQUIRE (workspace.run ({ "--preset-file", "crush.corvalline", "--set", "ratio=3", "--save-preset", "copy.corvalline" })
                 .exitCode == 0);
    CHECK (saved ("copy.corvalline") == std::make_pair (50.0f, 3.0f));

    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("in.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 16);
    const auto run = workspace.run ({ "in.wav", "out.wav", "--preset", "12", "--save-preset", "rendered.corvalline" });
    CHECK (run.exitCode == 0);
    CHECK (saved ("rendered.corvalline") == std::make_pair (100.0f, 1.3f));
    CHECK (run.out.contains ("saved preset 'rendered' to " + workspace.file ("rendered.corvalline").getFullPathName()));
}

TEST_CASE ("Listing the presets prints the twelve with their numbers", "[render][presets]")
{
    Workspace workspace;
    const auto run = workspace.run ({ "--list-presets" });
    CHECK (run.exitCode == 0);

    const auto lines = juce::StringArray::fromLines (run.out.trimEnd());
    REQUIRE (lines.size() == 12);

    for (int i = 0; i < lines.size(); ++i)
        CHECK (lines[i] == juce::String (i + 1).paddedLeft (' ', 2) + "  " + getFactoryPresets()[(size_t) i].name);
}
