// The render tool, run as a separate program on generated audio files.
#include "processor/Corvalline.h"
#include "ScratchFolder.h"

#include <catch2/catch.hpp>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{
// What one run of the tool through the shell produced: exitCode is -1 when the shell did not exit
// normally, and out and err hold the whole captured stdout and stderr.
struct ToolRun
{
    int exitCode;
    juce::String out, err;
};

// Wraps the text in single quotes and turns each embedded quote into '\'' (close the quote, add an
// escaped quote, reopen), so the shell reads any text, including spaces, $ or `, as one literal
// word. For example, it's becomes 'it'\''s'.
juce::String shellQuoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

// A folder of its own per test (randomly named, as CTest runs tests in
// parallel); the tool runs with it as working directory.
struct Workspace : ScratchFolder
{
    Workspace() : ScratchFolder ("corvalline-render-test-") {}

    // The wrapper, if any, is a shell prefix that limits the tool's run.
    ToolRun run (const juce::StringArray& arguments, const juce::String& wrapper = {}) const
    {
        // The command first changes into the folder, so relative names in the arguments resolve
        // inside it. The wrapper is pasted in unquoted because it must stay shell words such as
        // "timeout 20 ", so it has to end with a space.
        juce::String command = "cd " + shellQuoted (folder.getFullPathName()) + " && " + wrapper
                               + shellQuoted (CORVALLINE_RENDER_TOOL);

        // Each argument is quoted on its own, so one with spaces, such as "Vocal Magic", reaches
        // the tool as a single argv entry.
        for (const auto& argument : arguments)
            command << " " << shellQuoted (argument);

        // The capture files sit beside the folder, not inside it, so they never appear in
        // fileNames() and never upset the comparisons of folder listings.
        const auto outFile = folder.getSiblingFile (folder.getFileName() + ".out");
        const auto errFile = folder.getSiblingFile (folder.getFileName() + ".err");
        command << " >" << shellQuoted (outFile.getFullPathName()) << " 2>" << shellQuoted (errFile.getFullPathName());

        // std::system returns a wait status. A shell killed by a signal is not WIFEXITED, so the
        // result's exitCode becomes -1 rather than a real exit code.
        const auto status = std::system (command.toRawUTF8());
        ToolRun result { WIFEXITED (status) ? WEXITSTATUS (status) : -1, outFile.loadFileAsString(),
                         errFile.loadFileAsString() };
        // Both capture files are removed after loading, so repeated runs in one workspace start
        // clean and leave no sibling files behind.
        outFile.deleteFile();
        errFile.deleteFile();
        return result;
    }

    // Lists the names of the files and folders directly inside the workspace, without recursion.
    juce::StringArray fileNames() const
    {
        juce::StringArray names;

        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());

        // sort(false) sorts case-sensitively and gives a fixed order, so two listings compare
        // equal whatever order the directory returned its entries in.
        names.sort (false);
        return names;
    }
};

// Bursts of noise over a quiet bed, so the compressor has work to do.
juce::AudioBuffer<float> testSignal (int channels, int samples, double sampleRate)
{
    // The fixed seed 7 makes every call with the same arguments return identical samples. That
    // lets separately written files share one signal. The channels draw one after another from the
    // same sequence, so they differ from each other.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            // A sample is loud during the first 0.08 s of each 0.2 s period. At 48000 Hz, samples
            // 0 to 3839 are loud and 3840 to 9599 are quiet, repeating every 9600 samples.
            const bool loud = std::fmod (i / sampleRate, 0.2) < 0.08;
            // Uniform noise in [-1, 1) scaled to 0.7 in a burst and 0.05 in the bed, so no sample
            // reaches full scale before processing.
            buffer.setSample (c, i, (loud ? 0.7f : 0.05f) * (2.0f * random.nextFloat() - 1.0f));
        }

    return buffer;
}

// JUCE writes every 32-bit WAV as floating point; a 32-bit integer one is
// written here by hand.
void writeInt32Wav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const auto channels = buffer.getNumChannels();
    // The data size is samples × channels × 4 bytes. For 22050 stereo samples that is 176400
    // bytes.
    const auto dataBytes = buffer.getNumSamples() * channels * 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after this field: "WAVE" (4 bytes), the fmt chunk (8-byte
    // header plus 16-byte body) and the 8-byte data header make the 36, plus the data itself.
    // JUCE's stream writes these integers little-endian, as RIFF requires.
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 1 marks integer PCM, so readers take the 32-bit samples as integers rather than
    // floats.
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) sampleRate);
    // The byte rate is rate × channels × 4, and the block align below is channels × 4. For stereo
    // at 44100 Hz that gives 352800 bytes per second and 8 bytes per frame.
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

// Writes the buffer through a JUCE format's writer at the given rate and bit depth, for example
// 16- or 24-bit WAV or AIFF, or 32-bit float WAV.
void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                 double sampleRate, int bits)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // The unique_ptr keeps the stream until a writer exists. If createWriterFor fails, the stream
    // is still ours to delete.
    REQUIRE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    REQUIRE (writer != nullptr);
    // Ownership passes to the writer only once it exists, so the stream is owned by exactly one
    // object at a time. The writer is destroyed at the end of the function, which finishes the
    // file.
    stream.release();
    REQUIRE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

// A file as JUCE reads it: its format name, rate, bit depth, whether it holds floats, and every
// sample as a float.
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
    // registerBasicFormats makes WAV and AIFF readable, and createReaderFor picks whichever
    // registered format accepts the file.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    REQUIRE (reader != nullptr);

    Audio audio { reader->getFormatName(), reader->sampleRate, (int) reader->bitsPerSample,
                  reader->usesFloatingPointData, juce::AudioBuffer<float> ((int) reader->numChannels, (int) reader->lengthInSamples) };
    // The buffer is sized to the reader's whole length, and the whole file is read into it from
    // sample 0.
    REQUIRE (reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true));
    return audio;
}

// Finds the largest absolute difference over every channel of a and length samples, comparing
// a[offsetA + i] with b[offsetB + i]. b must have at least a's channels and offsetB + length
// samples. Offsets let a shifted render be compared: aligned[i] against rendered[latency + i].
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
    // The bus layout follows the audio: one channel becomes mono and anything else stereo,
    // matching what the tool accepts (three channels are refused further down).
    const auto set = audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    REQUIRE (processor.setBusesLayout (layout));
    // These are the same settings the tool gets from "--set threshold=-30 --set quality=4x". The
    // plain value 2 is the choice index of 4x, since 1x/Off, 2x, 4x and 8x are 0 to 3, as the
    // settings test below confirms with 8x giving 3.
    processor.setParameterPlain ("threshold", -30.0f);
    processor.setParameterPlain ("quality", 2.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::MidiBuffer midi;

    // Processes in blocks of blockSize, the last one shorter. 22050 samples in blocks of 100 make
    // 220 full blocks and one of 50.
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, audio.getNumSamples() - start);
        // This AudioBuffer refers to the channel memory of audio from sample start rather than
        // owning a copy, so processBlock works in place. audio was taken by value, so the caller's
        // buffer stays untouched.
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
    // std::search finds the first occurrence of the 4-byte ID. If the ID is missing, it returns
    // end, and the REQUIRE below fails because nothing fits after end.
    auto* chunk = std::search (begin, end, chunkId, chunkId + 4);
    // Four bytes must fit after chunk + offset. In a WAV "data" chunk, offset 4 is its size field.
    // In an AIFF "COMM" chunk, offset 10 skips the ID (4), the size (4) and the channel count (2)
    // to reach the frame count.
    REQUIRE (chunk + offset + 4 <= end);

    for (int i = 0; i < 4; ++i)
        chunk[offset + i] = (char) (value >> (bigEndian ? 24 - 8 * i : 8 * i));

    REQUIRE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// A file as libsndfile reads it: its format and every sample as an integer.
struct LibraryAudio
{
    // format and channels stay 0 when libsndfile cannot open the file.
    int format = 0, channels = 0;
    sf_count_t frames = -1; // -1: the library does not read it
    std::vector<int> samples;
};

LibraryAudio readWithLibrary (const juce::File& file)
{
    // SF_INFO starts zeroed, since libsndfile takes a zero format for reading any file it
    // recognises by content.
    SF_INFO info {};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    LibraryAudio audio;

    if (handle == nullptr)
        return audio;

    audio.format = info.format;
    audio.channels = info.channels;
    // Room for every frame the header claims, all channels interleaved.
    audio.samples.resize ((size_t) (info.frames * info.channels));
    // sf_readf_int returns the frames it actually read, so frames can fall short of the claimed
    // info.frames when the file holds less than its header says.
    audio.frames = sf_readf_int (handle, audio.samples.data(), info.frames);
    sf_close (handle);
    return audio;
}

// Every value of a bit depth once, in order, as left-aligned 32-bit integers.
void writeEveryValue (const juce::File& file, int format, int bits)
{
    // There are count = 2^bits values, from -count/2 up to count/2 - 1. For 8 bits: 256 values,
    // -128 to 127.
    const auto count = 1 << bits;
    std::vector<int> samples ((size_t) count);

    for (int i = 0; i < count; ++i)
        samples[(size_t) i] = (int) ((juce::uint32) (i - count / 2) << (32 - bits));

    SF_INFO info {};
    info.format = format;
    // The values go into two channels, so the file holds count/2 frames: 128 for 8 bits, 512 for
    // 10 bits, 32768 for 16 bits and 8388608 for 24 bits. The frame checks below count on these
    // numbers.
    info.channels = 2;
    info.samplerate = 48000;
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    REQUIRE (handle != nullptr);
    CHECK (sf_writef_int (handle, samples.data(), count / 2) == count / 2);
    sf_close (handle);
}

// Chunks of a RIFF (little-endian) or IFF (big-endian) file, built by hand so
// that their sizes and contents can lie.
struct ChunkWriter
{
    // Sets the byte order of every number and chunk size written, big-endian for IFF/AIFF and
    // little-endian for RIFF/WAV.
    bool bigEndian;
    juce::MemoryOutputStream out {};

    // Writes the low `bytes` bytes of value in the writer's byte order. For example, 0x0102 in 2
    // bytes is 02 01 little-endian and 01 02 big-endian.
    void number (juce::uint32 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.writeByte ((char) (value >> (bigEndian ? 8 * (bytes - 1 - i) : 8 * i)));
    }

    // Writes a chunk: 4-byte ID, 4-byte size, then body. claimedSize replaces the body's real
    // length in the size field, which lets a header lie about its size.
    void chunk (const char* id, const juce::MemoryBlock& body, std::optional<juce::uint32> claimedSize = {})
    {
        out.write (id, 4);
        number (claimedSize.value_or ((juce::uint32) body.getSize()), 4);
        out << body;

        // RIFF and IFF keep chunks at even offsets, so an odd body gets one pad byte that its size
        // does not count.
        if (body.getSize() % 2 != 0)
            out.writeByte (0);
    }

    // Wraps everything written so far in a form chunk, for example RIFF, with size = 4 + bytes so
    // far, then WAVE. It is const and builds a separate writer, so this writer's bytes stay as
    // they were.
    juce::MemoryBlock file (const char* form, const char* type) const
    {
        ChunkWriter whole { bigEndian };
        juce::MemoryBlock body (type, 4);
        body.append (out.getData(), out.getDataSize());
        whole.chunk (form, body);
        return whole.out.getMemoryBlock();
    }
};

// Packs fields of the given widths in one byte order. Big-endian {{2,2},{960,4},{16,2}} gives 8
// bytes: 00 02, 00 00 03 c0, 00 10.
juce::MemoryBlock numbers (bool bigEndian, std::initializer_list<std::pair<juce::uint32, int>> values)
{
    ChunkWriter writer { bigEndian };

    for (const auto& [value, bytes] : values)
        writer.number (value, bytes);

    return writer.out.getMemoryBlock();
}

// Builds the 16-byte body of a WAV fmt chunk at 48000 Hz, with the byte rate derived as 48000 ×
// blockAlign. Standard stereo 16-bit has align 4 and 192000 bytes per second. Passing another
// align makes the header disagree with channels × bits / 8.
juce::MemoryBlock wavFormat (int tag, int channels, int bits, int blockAlign)
{
    return numbers (false, { { (juce::uint32) tag, 2 }, { (juce::uint32) channels, 2 }, { 48000, 4 }, { (juce::uint32) (48000 * blockAlign), 4 }, { (juce::uint32) blockAlign, 2 }, { (juce::uint32) bits, 2 } });
}

// 960 stereo 16-bit frames of a ramp.
juce::MemoryBlock pcmFrames (bool bigEndian)
{
    ChunkWriter writer { bigEndian };

    // 1920 16-bit values, 960 stereo frames or 3840 bytes. The largest, 1919 × 17 = 32623, fits in
    // 16 bits, so the ramp never wraps.
    for (juce::uint32 i = 0; i < 960 * 2; ++i)
        writer.number (i * 17, 2);

    return writer.out.getMemoryBlock();
}

juce::MemoryBlock padding (size_t size)
{
    // The true flag fills the block with zeros.
    juce::MemoryBlock block (size, true);
    return block;
}

// Concatenates the blocks in order into one block.
juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> blocks)
{
    juce::MemoryBlock all;

    for (const auto& block : blocks)
        all.append (block.getData(), block.getSize());

    return all;
}

// A WAV file of 960 frames with the given chunks before and after its data.
juce::MemoryBlock wavWith (
    const std::function<void (ChunkWriter&)>& before,
    const std::function<void (ChunkWriter&)>& after = [] (ChunkWriter&) {})
{
    ChunkWriter writer { false };
    // The chunk order is: the caller's chunks, the data chunk, the caller's later chunks, then the
    // RIFF/WAVE wrapper. A WAV gets a fmt chunk only if `before` writes one.
    before (writer);
    writer.chunk ("data", pcmFrames (false));
    after (writer);
    return writer.file ("RIFF", "WAVE");
}

void standardFormat (ChunkWriter& writer)
{
    // Tag 1 (integer PCM), stereo, 16 bits, align 4. This matches the frames that pcmFrames
    // writes.
    writer.chunk ("fmt ", wavFormat (1, 2, 16, 4));
}

// An AIFF file of 960 frames with the given chunks before and after its sound data.
juce::MemoryBlock aiffWith (
    const std::function<void (ChunkWriter&)>& before,
    const std::function<void (ChunkWriter&)>& after = [] (ChunkWriter&) {})
{
    ChunkWriter writer { true };
    // 48000 Hz as an 80-bit extended number.
    const auto rate = joined ({ numbers (true, { { 0x400e, 2 }, { 0xbb800000, 4 }, { 0, 4 } }) });
    // The COMM body holds 2 channels, 960 frames and 16-bit samples, followed by the 10-byte rate:
    // 18 bytes in all.
    writer.chunk ("COMM", joined ({ numbers (true, { { 2, 2 }, { 960, 4 }, { 16, 2 } }), rate }));
    before (writer);
    // The SSND body starts with its 8 bytes of offset and block size, both zero, before the
    // frames.
    writer.chunk ("SSND", joined ({ padding (8), pcmFrames (true) }));
    after (writer);
    return writer.file ("FORM", "AIFF");
}

// Probes whether the kernel and this folder's file system make unnamed temporaries with O_TMPFILE.
// The file has no name, so closing its only descriptor removes it again.
bool unnamedTemporariesWork (const juce::File& folder)
{
    const auto descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_RDWR, 0600);

    if (descriptor < 0)
        return false;

    ::close (descriptor);
    return true;
}

// Takes the text after the first occurrence of label up to the end of that line, trimmed, or an
// empty string when the label is absent. From "latency: 12 samples\n" with label "latency:" it
// gives "12 samples".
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

    // GENERATE runs the whole test case once per input, three times in all.
    const auto input = GENERATE (Input { "stereo.wav", false, 2, 48000.0, 16 },
                                 Input { "mono.aiff", true, 1, 44100.0, 24 },
                                 Input { "integer.wav", false, 2, 44100.0, 32 });
    INFO (input.name);

    Workspace workspace;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const auto inFile = workspace.file (input.name);
    // Half a second of audio: 24000 samples at 48 kHz, 22050 at 44.1 kHz.
    const auto signal = testSignal (input.channels, (int) (input.sampleRate / 2), input.sampleRate);

    // A 32-bit integer input has to be written by hand; the JUCE writer would make it float.
    if (input.bits == 32)
        writeInt32Wav (inFile, signal, input.sampleRate);
    else
        writeAudio (inFile, input.aiff ? (juce::AudioFormat&) aiff : (juce::AudioFormat&) wav, signal,
                    input.sampleRate, input.bits);
    // The expected render starts from the input as read back from the file, so it uses the same
    // quantised samples the tool sees, not the float signal.
    const auto source = readAudio (inFile);
    const auto length = source.samples.getNumSamples();

    // A block of 100 and 4x quality match the block size and the quality value 2 that
    // renderInProcess uses.
    const juce::StringArray settings { "--set", "threshold=-30", "--set", "quality=4x", "--block", "100" };
    const juce::String extension = input.aiff ? ".aiff" : ".wav";
    // The output keeps the input's extension, so it should keep the input's format, rate and bit
    // depth.
    auto arguments = juce::StringArray { input.name, "out" + extension };
    arguments.addArray (settings);
    const auto run = workspace.run (arguments);
    INFO (run.err);
    REQUIRE (run.exitCode == 0);
    // A successful run prints nothing on stderr.
    CHECK (run.err.isEmpty());

    const auto rendered = readAudio (workspace.file ("out" + extension));
    CHECK (rendered.formatName == source.formatName);
    CHECK (rendered.sampleRate == input.sampleRate);
    CHECK (rendered.bits == input.bits);
    // The output is integer like every input here, including the hand-made 32-bit one.
    CHECK_FALSE (rendered.isFloat);
    REQUIRE (rendered.samples.getNumChannels() == input.channels);
    REQUIRE (rendered.samples.getNumSamples() == length);

    const auto expected = renderInProcess (source.samples, input.sampleRate, 100);
    // One step of the file's format, or of a float where that is coarser.
    const auto quantum = std::ldexp (1.0f, 1 - std::min (input.bits, 24));
    // With 16 bits the allowed step is 2^-15, about 3.05e-5. With 24 or 32 bits it is 2^-23.
    CHECK (largestDifference (rendered.samples, 0, expected, 0, length) <= quantum);

    // The latency comes from a processor prepared at the same rate and block size but otherwise
    // left at its defaults. The tool must report exactly that number of samples.
    Corvalline reference;
    reference.prepareToPlay (input.sampleRate, 100);
    const auto latency = reference.getLatencySamples();
    CHECK (reportedValue (run.out, "latency:").startsWith (juce::String (latency) + " samples"));
    // A -30 threshold against bursts near 0.7 makes the compressor work, so the largest reduction
    // reported must exceed 3.
    CHECK (reportedValue (run.out, "largest gain reduction:").getFloatValue() > 3.0f);
    CHECK (reportedValue (run.out, "input:").isNotEmpty());
    CHECK (reportedValue (run.out, "output:").isNotEmpty());

    // Catch2 runs the test case again to enter this section, so the render and checks above repeat
    // first and `rendered` and `expected` are fresh.
    SECTION ("and with latency compensation the output moves back by the latency and keeps its length")
    {
        // Argument 1 is the output name. Changing it keeps the first render's file beside the
        // aligned one.
        arguments.set (1, "aligned" + extension);
        arguments.add ("--compensate-latency");
        REQUIRE (workspace.run (arguments).exitCode == 0);

        const auto aligned = readAudio (workspace.file ("aligned" + extension));
        REQUIRE (aligned.samples.getNumSamples() == length);
        // With compensation, aligned[i] must match rendered[latency + i]. With a latency of 64 and
        // a length of 24000, that compares 23936 samples; the tail beyond those is not compared.
        CHECK (largestDifference (aligned.samples, 0, rendered.samples, latency, length - latency) <= quantum);
        CHECK (largestDifference (aligned.samples, 0, expected, latency, length - latency) <= quantum);
    }
}

TEST_CASE ("Long files report their progress", "[render]")
{
    Workspace workspace;
    juce::WavAudioFormat wav;
    // 40 s at 8 kHz is 320000 samples. In blocks of 4096 that is about 79 blocks, enough to pass
    // both the 50% and 100% reports.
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
    // The three lies: 192000 bytes is one second of 48 kHz stereo 16-bit, 0xfffffff0 is just under
    // 4 GiB, and 0x80000000 frames is 2^31. The file holds only 960 frames each time.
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
    // The header is patched after JUCE has finished the file, so only the length field lies and
    // everything else stays valid.
    patchHeader (input, case_.chunkId, case_.offset, case_.claimed, case_.bigEndian);

    const auto output = workspace.file (isAiff ? "out.aiff" : "out.wav");
    const auto run = workspace.run ({ name, output.getFileName() });
    INFO (run.err);
    REQUIRE (run.exitCode == 0);
    CHECK (run.err.contains ("truncated"));
    // The message must name the 960 frames the file really holds.
    CHECK (run.err.contains ("holds " + juce::String (held)));

    // Nothing padded: the output holds exactly the input's frames.
    CHECK (readAudio (output).samples.getNumSamples() == held);
    // 960 frames × 4 bytes is 3840 bytes. Allowing under 1024 bytes of header, a file padded
    // toward the claimed length would be far larger.
    CHECK (output.getSize() < held * 4 + 1024);
}

TEST_CASE ("Samples clipped by an integer output are counted, with the peak they would have had", "[render]")
{
    Workspace workspace;
    juce::WavAudioFormat wav;
    // Both files carry the same seeded signal. The float one can hold samples above 1.0; the
    // 16-bit one cannot.
    writeAudio (workspace.file ("float.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 32);
    writeAudio (workspace.file ("fixed.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 16);

    // A 0 threshold with 12 dB of makeup multiplies by about 3.98, so bursts near 0.7 are pushed
    // well above full scale.
    const juce::StringArray louder { "--set", "makeup=12", "--set", "threshold=0" };

    auto arguments = juce::StringArray { "fixed.wav", "out.wav" };
    arguments.addArray (louder);
    const auto run = workspace.run (arguments);
    REQUIRE (run.exitCode == 0);

    const auto rendered = readAudio (workspace.file ("out.wav")).samples;
    int fullScale = 0;

    // Counts samples at the 16-bit limit: magnitude 32767/32768 on the positive side or -1.0 on
    // the negative side, where clipped samples end up.
    for (int c = 0; c < rendered.getNumChannels(); ++c)
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            fullScale += std::abs (rendered.getSample (c, i)) >= 32767.0f / 32768.0f ? 1 : 0;

    const auto warning = run.err.fromFirstOccurrenceOf ("warning: ", false, false);
    const auto clipped = warning.getIntValue();
    // The count is read from the number right after "warning: ". It may be lower than fullScale,
    // since a sample can land on full scale without being clipped, but it cannot be higher.
    CHECK (clipped > 100);
    CHECK (clipped <= fullScale);
    CHECK (warning.contains ("clipped"));
    // The warning names the peak that the output line reports, above full scale.
    const auto peak = reportedValue (run.out, "output:").fromFirstOccurrenceOf ("peak ", false, false).upToFirstOccurrenceOf (" ", false, false);
    CHECK (peak.getFloatValue() > 0.0f);
    CHECK (warning.contains ("before clipping is " + peak + " dBFS"));

    SECTION ("a floating-point output keeps every sample and does not warn")
    {
        // The float input goes to a float output, since the output name's extension keeps the
        // input's format.
        arguments.set (0, "float.wav");
        const auto floatRun = workspace.run (arguments);
        REQUIRE (floatRun.exitCode == 0);
        CHECK (floatRun.err.isEmpty());
        // Samples above 1.0 survive in the float output, which is why no clipping warning is due.
        CHECK (readAudio (workspace.file ("out.wav")).samples.getMagnitude (0, 4800) > 1.0f);
    }
}

TEST_CASE ("An interrupted render leaves no temporary or partial output behind", "[render]")
{
    // Five signals times two kinds of temporary give ten runs of the test case.
    const auto signalNumber = GENERATE (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL);
    // Where the file system makes no unnamed temporaries, the named one is removed.
    const auto unnamed = GENERATE (true, false);
    INFO ("signal " << signalNumber << (unnamed ? ", unnamed temporary" : ", named temporary"));

    Workspace workspace;

    // Only a temporary file without a name is gone after a kill that no handler sees.
    if (signalNumber == SIGKILL && ! (unnamed && unnamedTemporariesWork (workspace.folder)))
    {
        if (unnamed)
            WARN ("skipped SIGKILL: this file system makes no unnamed temporary files");

        return;
    }

    juce::WavAudioFormat wav;
    // Long enough to report progress, and slow to render at 8x oversampling.
    writeAudio (workspace.file ("long.wav"), wav, testSignal (2, 48000 * 60, 48000.0), 48000.0, 16);
    // The listing before the run holds only long.wav, so any temporary or out.wav left afterwards
    // shows up as a difference.
    const auto filesBefore = workspace.fileNames();

    const auto folder = workspace.folder.getFullPathName().toStdString();
    // The pipe carries the child's stderr, so the parent can wait for the first progress report
    // before sending the signal.
    int errPipe[2];
    REQUIRE (::pipe (errPipe) == 0);
    const auto child = ::fork();
    REQUIRE (child >= 0);

    if (child == 0)
    {
        // SIGQUIT would leave a core file.
        const rlimit noCore {};
        ::setrlimit (RLIMIT_CORE, &noCore);
        ::dup2 (errPipe[1], STDERR_FILENO);
        ::close (errPipe[0]);
        ::close (errPipe[1]);

        // In the named case the shim makes every O_TMPFILE open fail with EOPNOTSUPP, so the tool
        // must use a temporary with a name and remove it itself.
        if (! unnamed)
        {
            ::setenv ("LD_PRELOAD", CORVALLINE_FAULT_SHIM, 1);
            ::setenv ("CORVALLINE_FAULT", "notmpfile", 1);
        }

        // If chdir or exec fails, the child exits with 127 without any report, and the REQUIRE on
        // "10% rendered" fails below.
        if (::chdir (folder.c_str()) == 0)
            ::execl (CORVALLINE_RENDER_TOOL, CORVALLINE_RENDER_TOOL, "long.wav", "out.wav", "--set", "quality=8x",
                     "--block", "64", static_cast<char*> (nullptr));

        ::_exit (127);
    }

    ::close (errPipe[1]);

    // Interrupts once the first progress report shows the output is being written.
    juce::String err;
    char chunk[256];

    // The parent's write end is already closed, so read returns 0 once the child exits and the
    // loop cannot block forever. Reading stops at the first "% rendered", so the signal arrives
    // while the output is still being written.
    for (ssize_t n; ! err.contains ("% rendered") && (n = ::read (errPipe[0], chunk, sizeof (chunk))) > 0;)
        err += juce::String::fromUTF8 (chunk, (int) n);

    ::kill (child, signalNumber);
    ::close (errPipe[0]);
    int status = 0;
    // Waits for the child to end so its status and the folder can be checked.
    REQUIRE (::waitpid (child, &status, 0) == child);

    INFO (err);
    // If the loop ended at end of file without a report, for example because the tool exited
    // early, the error text would lack this and the case stops here.
    REQUIRE (err.contains ("10% rendered"));
    CHECK (WIFSIGNALED (status));
    // The tool must die by the very signal sent, not exit normally after cleaning up. For caught
    // signals this means it ends with that signal after its handler runs.
    CHECK ((WIFSIGNALED (status) && WTERMSIG (status) == signalNumber));
    // An unchanged listing means neither out.wav nor any temporary is left.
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

    // Notes on some cases: quality accepts only the numbers its choices show (1, 2, 4 and 8), so 3
    // and the menu position 0 are refused. Preset numbers run from 1 to 12, so 0 and 13 are
    // unknown. FIFOs are refused as not regular files.
    const Case cases[] {
        { "missing input", { "missing.wav", "out.wav" }, "no such file" },
        { "input that is not audio", { "text.wav", "out.wav" }, "not an audio file that libsndfile reads" },
        { "input that is a FIFO", { "fifo.wav", "out.wav" }, "not a regular file" },
        { "three channels", { "three.wav", "out.wav" }, "3 channels" },
        { "unknown parameter", { "in.wav", "out.wav", "--set", "knee=3" }, "unknown parameter 'knee'" },
        { "value above the range", { "in.wav", "out.wav", "--set", "ratio=20.5" }, "outside its range" },
        { "value below the range", { "in.wav", "out.wav", "--set", "threshold=-61" }, "outside its range" },
        { "fraction for a choice", { "in.wav", "out.wav", "--set", "quality=1.5" }, "not a whole number" },
        { "fraction for a switch", { "in.wav", "out.wav", "--set", "bypass=0.5" }, "not a whole number" },
        { "--set without =", { "in.wav", "out.wav", "--set", "threshold" }, "malformed --set" },
        { "--set without id", { "in.wav", "out.wav", "--set", "=3" }, "malformed --set" },
        { "--set without value", { "in.wav", "out.wav", "--set", "threshold=" }, "malformed --set" },
        { "--set with text", { "in.wav", "out.wav", "--set", "threshold=-3 volts" }, "malformed --set" },
        { "--set with a word of another parameter", { "in.wav", "out.wav", "--set", "quality=on" }, "malformed --set" },
        { "--set with a unit of another parameter", { "in.wav", "out.wav", "--set", "mix=50 ms" }, "malformed --set" },
        { "--set at the end", { "in.wav", "out.wav", "--set" }, "--set needs a value" },
        { "a number no choice shows", { "in.wav", "out.wav", "--set", "quality=3" }, "is not one the window shows" },
        { "a choice's menu position", { "in.wav", "out.wav", "--set", "quality=0" }, "is not one the window shows" },
        { "a setting without its --set", { "in.wav", "out.wav", "--set", "ratio=4:1", "quality=8x" }, "unexpected argument 'quality=8x'" },
        { "settings in one --set", { "in.wav", "out.wav", "--set", "ratio=4:1,quality=8x" }, "'4:1,quality=8x'" },
        { "unknown preset name", { "in.wav", "out.wav", "--preset", "Vocal Magic" }, "unknown preset" },
        { "preset number 13", { "in.wav", "out.wav", "--preset", "13" }, "unknown preset" },
        { "preset number 0", { "in.wav", "out.wav", "--preset", "0" }, "unknown preset" },
        { "missing preset file", { "in.wav", "out.wav", "--preset-file", "none.corvalline" }, "no such file" },
        { "preset file of schema 2", { "in.wav", "out.wav", "--preset-file", "schema2.corvalline" }, "schema" },
        { "preset file with a bad value", { "in.wav", "out.wav", "--preset-file", "loud.corvalline" }, "'makeup'" },
        { "preset file the XML reader would hang on", { "in.wav", "out.wav", "--preset-file", "stray.corvalline" }, "processing instruction" },
        { "preset file with an entity", { "in.wav", "out.wav", "--preset-file", "entity.corvalline" }, "declares a document type or entities" },
        { "preset file nested too deep", { "in.wav", "out.wav", "--preset-file", "deep.corvalline" }, "nested more than 8 levels deep" },
        { "preset file that is not XML", { "in.wav", "out.wav", "--preset-file", "text.wav" }, "not well-formed XML" },
        { "preset file that is a FIFO", { "in.wav", "out.wav", "--preset-file", "fifo.wav" }, "not a regular file" },
        { "block size 0", { "in.wav", "out.wav", "--block", "0" }, "--block" },
        { "unknown option", { "in.wav", "out.wav", "--normalise" }, "unknown option" },
        { "output folder missing", { "in.wav", "nowhere/out.wav" }, "cannot write" },
        { "output with an extension no format has", { "in.wav", "out.m4a" }, "names no format that can be written" },
        { "output without an extension", { "in.wav", "out" }, "no extension" },
        { "output that is the input", { "in.wav", "in.wav" }, "is the input file" },
        { "output that links to the input", { "in.wav", "link.wav" }, "is the input file" },
        { "preset saved over the input", { "in.wav", "out.wav", "--save-preset", "in.wav" }, "is the input file" },
        { "preset saved over the output", { "in.wav", "out.wav", "--save-preset", "out.wav" }, "both the output and" },
    };

    Workspace workspace;
    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("in.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 16);
    writeAudio (workspace.file ("three.wav"), wav, testSignal (3, 4800, 48000.0), 48000.0, 16);
    REQUIRE (workspace.file ("text.wav").replaceWithText ("not audio"));
    // A FIFO serves as both audio input and preset file, to be refused as not a regular file.
    REQUIRE (::mkfifo (workspace.file ("fifo.wav").getFullPathName().toRawUTF8(), 0644) == 0);
    // link.wav points at in.wav, so an output named through the link must be caught as the input.
    REQUIRE (workspace.file ("in.wav").createSymbolicLink (workspace.file ("link.wav"), false));
    // The input's bytes are kept to prove that no failing case touches it.
    const auto inputBytes = workspace.file ("in.wav").loadFileAsString();

    Corvalline source;
    // A preset file made from the processor's own state, so only the attribute changed below is
    // wrong in each variant.
    auto document = source.copyStateTree().createXml();
    document->setAttribute ("schema", 2);
    REQUIRE (document->writeTo (workspace.file ("schema2.corvalline")));
    // Back to schema 1 for the next file, with makeup set to 30. The tool must refuse that file
    // with a message naming 'makeup'.
    document->setAttribute ("schema", 1);
    document->getChildByAttribute ("id", "makeup")->setAttribute ("value", "30");
    REQUIRE (document->writeTo (workspace.file ("loud.corvalline")));
    REQUIRE (workspace.file ("stray.corvalline").replaceWithText ("<CorvallineState><?x?>text</CorvallineState>"));
    REQUIRE (workspace.file ("entity.corvalline").replaceWithText ("<!DOCTYPE s [<!ENTITY a \"x&a;\">]><s n=\"&a;\"/>"));
    // 40000 nested opening tags, far beyond the 8 levels the message names.
    REQUIRE (workspace.file ("deep.corvalline").replaceWithText (juce::String::repeatedString ("<a>", 40000)));

    // The listing after all the fixtures are made. No refused run may add or remove a name.
    const auto filesBefore = workspace.fileNames();

    // For each case: a failing exit, the expected text, exactly one non-empty line on stderr,
    // nothing on stdout, the same folder listing and an untouched input.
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
        CHECK (workspace.file ("in.wav").loadFileAsString() == inputBytes);
    }

    // Catch2 reruns every case above before entering this section. At that point out.wav does not
    // exist yet, so the listing checks in the loop still hold.
    SECTION ("an existing output file is left as it was")
    {
        // The section writes out.wav with placeholder text, then makes a run that must fail
        // (mix=101), and checks that the text is still there.
        REQUIRE (workspace.file ("out.wav").replaceWithText ("previous render"));
        CHECK (workspace.run ({ "in.wav", "out.wav", "--set", "mix=101" }).exitCode != 0);
        CHECK (workspace.file ("out.wav").loadFileAsString() == "previous render");
    }
}

TEST_CASE ("Preset options apply in the order given", "[render][presets]")
{
    Workspace workspace;

    // Loads a saved preset into a fresh processor and returns its mix and ratio as plain values
    // for comparison.
    const auto saved = [&workspace] (const juce::String& name) {
        Corvalline processor;
        REQUIRE (processor.loadPresetFromFile (workspace.file (name)));
        return std::make_pair (processor.getParameterPlain ("mix"),
                               processor.getParameterPlain ("ratio"));
    };

    // With no input or output, the run only saves a preset. --set after --preset wins: mix becomes
    // 50 and ratio keeps the preset's 10. The preset's name comes from the file name without its
    // extension.
    const auto crush = workspace.run ({ "--preset", "5", "--set", "mix=50", "--save-preset", "crush.corvalline" });
    REQUIRE (crush.exitCode == 0);
    CHECK (saved ("crush.corvalline") == std::make_pair (50.0f, 10.0f));
    CHECK (crush.out.trim() == "saved preset 'crush' to " + workspace.file ("crush.corvalline").getFullPathName());

    // --set before --preset is overridden: the preset restores its own mix of 35.
    REQUIRE (workspace.run ({ "--set", "mix=50", "--preset", "drums / parallel crush", "--save-preset", "named.corvalline" })
                 .exitCode
             == 0);
    CHECK (saved ("named.corvalline") == std::make_pair (35.0f, 10.0f));

    // A preset file loaded and then changed: mix 50 from the file, ratio 3 from --set.
    REQUIRE (workspace.run ({ "--preset-file", "crush.corvalline", "--set", "ratio=3", "--save-preset", "copy.corvalline" })
                 .exitCode
             == 0);
    CHECK (saved ("copy.corvalline") == std::make_pair (50.0f, 3.0f));

    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("in.wav"), wav, testSignal (2, 4800, 48000.0), 48000.0, 16);
    // Rendering and saving in one run; preset 12 gives mix 100 and ratio 1.3.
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

TEST_CASE ("The help lists every parameter that --set takes, with its values and default", "[render]")
{
    Workspace workspace;
    const auto run = workspace.run ({ "--help" });
    CHECK (run.exitCode == 0);

    const auto lines = juce::StringArray::fromLines (run.out);
    // Returns the first help line that starts with two spaces, the id and a space, or an empty
    // string when there is none.
    const auto lineOf = [&lines] (const juce::String& id) {
        for (const auto& line : lines)
            if (line.startsWith ("  " + id + " "))
                return line;

        return juce::String();
    };

    const std::pair<const char*, const char*> valuesTaken[] {
        { "threshold", "-60 to 0 dB" },
        { "ratio", "1 to 20:1" },
        { "attack", "0.1 to 100 ms" },
        { "hpf", "0 to 400 Hz, or off" },
        { "quality", "1x / Off, 2x, 4x, 8x" },
        { "bypass", "on or off" },
    };

    for (const auto& [id, values] : valuesTaken)
        CHECK (lineOf (id).startsWith ("  " + juce::String (id).paddedRight (' ', 11) + values + "; default "));

    // Every parameter in the table ends its line with its default, formatted by the parameter's
    // own text function.
    for (const auto& spec : parameterTable)
        CHECK (lineOf (spec.id).endsWith ("; default " + spec.text (spec.defaultValue)));
}

TEST_CASE ("Hostile audio headers are refused or rendered as far as the library reads them, in bounded time and memory",
           "[render]")
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        bool mustRender; // the audio is all there, so refusing it would fail the user
    };

    // 0x7fffffff is the largest positive 32-bit signed size.
    static constexpr juce::uint32 huge = 0x7fffffff;
    // Each such chunk really holds 64 zero bytes but claims 0x7fffffff. Before the data, the claim
    // runs past the end of the file and hides the data. After the data, the frames have already
    // been passed.
    const auto hugeChunk = [] (const char* id) { return [id] (ChunkWriter& w) { w.chunk (id, padding (64), huge); }; };
    // A standard fmt chunk first, then the given chunk, then the data.
    const auto beforeData = [] (std::function<void (ChunkWriter&)> chunk) {
        return wavWith ([chunk] (ChunkWriter& w) { standardFormat (w); chunk (w); });
    };
    const auto afterData = [] (std::function<void (ChunkWriter&)> chunk) { return wavWith (standardFormat, chunk); };
    // A cue chunk with a point count followed by pointsHeld points of 24 bytes each. With count
    // 100, one point held and a claimed size of 4 + 24 × 100 = 2404, the chunk claims far more
    // than its 28 real bytes.
    const auto cueList = [] (juce::uint32 count, size_t pointsHeld, std::optional<juce::uint32> size = {}) {
        return [=] (ChunkWriter& w) { w.chunk ("cue ", joined ({ numbers (false, { { count, 4 } }), padding (24 * pointsHeld) }), size); };
    };
    // A fmt chunk whose block align differs from the 4 that stereo 16-bit needs, with 400 zero
    // bytes in a junk chunk after the data.
    const auto blockAlign = [] (int align) {
        return wavWith ([align] (ChunkWriter& w) { w.chunk ("fmt ", wavFormat (1, 2, 16, align)); },
                        [] (ChunkWriter& w) { w.chunk ("junk", juce::MemoryBlock (400, true)); });
    };
    // A MARK chunk claiming 1000 markers with only 10 bytes after the count. The claimed size of 2
    // + 1000 × 20 = 20002 bytes is far more than the 12 it holds.
    const auto markers = [] (juce::uint32 sizeClaimed) {
        return [sizeClaimed] (ChunkWriter& w) { w.chunk ("MARK", joined ({ numbers (true, { { 1000, 2 } }), padding (10) }), sizeClaimed); };
    };

    const Case cases[] {
        { "cue chunk of 0x7FFFFFFF bytes after the data", afterData (hugeChunk ("cue ")), true },
        { "smpl chunk of 0x7FFFFFFF bytes after the data", afterData (hugeChunk ("smpl")), true },
        { "bext chunk of 0x7FFFFFFF bytes after the data", afterData (hugeChunk ("bext")), true },
        { "LIST chunk of 0x7FFFFFFF bytes after the data", afterData (hugeChunk ("LIST")), true },
        { "cue chunk of 0x7FFFFFFF bytes before the data", beforeData (hugeChunk ("cue ")), false },
        { "smpl chunk of 0x7FFFFFFF bytes before the data", beforeData (hugeChunk ("smpl")), false },
        { "bext chunk of 0x7FFFFFFF bytes before the data", beforeData (hugeChunk ("bext")), false },
        { "LIST chunk of 0x7FFFFFFF bytes before the data", beforeData (hugeChunk ("LIST")), false },
        { "cue list claiming 0x7FFFFFFF points", beforeData (cueList (huge, 1)), true },
        { "cue list cut short", beforeData (cueList (100, 1, 4 + 24 * 100)), false },
        { "label list cut short after the data",
          afterData ([] (ChunkWriter& w) { w.chunk ("LIST", juce::MemoryBlock ("adtllabl\xe8\x03\0\0ab", 14), 4 + 8 + 1000); }), true },
        { "smpl chunk claiming 0x7FFFFFFF loops",
          beforeData ([] (ChunkWriter& w) { w.chunk ("smpl", joined ({ numbers (false, { { 0, 28 }, { huge, 4 }, { 0, 4 } }), padding (24) })); }),
          true },
        { "nBlockAlign too small", blockAlign (2), false },
        { "nBlockAlign too large", blockAlign (16), false },
        { "a second fmt chunk", beforeData ([] (ChunkWriter& w) { w.chunk ("fmt ", wavFormat (1, 1, 8, 1)); }), false },
        { "a float tag with 16 bits", wavWith ([] (ChunkWriter& w) { w.chunk ("fmt ", wavFormat (3, 2, 16, 4)); }), false },
        { "AIFF marker list cut short before the sound", aiffWith (markers (2 + 1000 * 20)), false },
        { "AIFF marker list cut short after the sound", aiffWith ([] (ChunkWriter&) {}, markers (2 + 1000 * 20)), true },
        // libsndfile 1.2.0 walks back and forth over this one for ever.
        { "label list whose entry's size runs backwards",
          afterData ([] (ChunkWriter& w) { w.chunk ("LIST", joined ({ juce::MemoryBlock ("adtlzzzz", 8), numbers (false, { { 0xfffffff4, 4 } }), padding (12) })); }),
          false },
    };

    Workspace workspace;

    for (const auto& c : cases)
    {
        INFO (c.name);
        // The same two names serve every case, so each input replaces the last.
        const auto input = workspace.file ("in.wav");
        const auto output = workspace.file ("out.wav");
        REQUIRE (input.replaceWithData (c.file.getData(), c.file.getSize()));
        // out.wav is removed first, so whether it exists afterwards depends only on this case's
        // run.
        output.deleteFile();

        // 1 GiB of address space and 20 seconds; the tool needs a fraction of either.
        const auto run = workspace.run ({ "in.wav", "out.wav" }, "ulimit -v 1048576 && timeout 20 ");
        INFO (run.err);
        // Only 0 (rendered) or 1 (refused) are accepted. A signal, a timeout or any other code
        // fails the case.
        REQUIRE ((run.exitCode == 0 || run.exitCode == 1));

        if (run.exitCode == 0)
        {
            // After a render, libsndfile must read all 960 frames of the input, and the output
            // must hold exactly as many.
            const auto held = readWithLibrary (input).frames;
            CHECK (held == 960);
            CHECK (readWithLibrary (output).frames == held);
        }
        else
        {
            // Refusal is allowed only where the audio is not all readable, and it must be one line
            // with no output file.
            CHECK_FALSE (c.mustRender);
            CHECK ((run.err.startsWith ("corvalline-render: cannot read") || run.err.contains ("which is malformed")));
            CHECK (! run.err.trimEnd().containsChar ('\n'));
            CHECK_FALSE (output.exists());
        }
    }
}

TEST_CASE ("The output's extension chooses its format, and the input's samples are kept where it can hold them",
           "[render]")
{
    struct Case
    {
        const char* input;
        const char* output;
        int format; // as libsndfile reads the output back
    };

    // Notes: AIFF has no unsigned 8-bit, so u8 becomes signed 8-bit; FLAC has no float, so float
    // becomes 24-bit; the last case decodes the out.mp3 written by an earlier case, so the order
    // of the cases matters.
    const Case cases[] {
        { "s16.wav", "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.au", SF_FORMAT_AU | SF_FORMAT_PCM_16 },
        { "s16.wav", "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { "s16.wav", "out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },
        { "s16.wav", "out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
        { "u8.wav", "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8 },
        { "u8.wav", "out.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_U8 },
        { "s24.aiff", "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "s24.aiff", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "float.wav", "out.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        { "float.wav", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "double.w64", "out.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE },
        { "out.mp3", "lossy.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT },
    };

    Workspace workspace;
    // Each input holds every 8-bit value once: 128 stereo frames in its own format.
    const std::pair<const char*, int> inputs[] {
        { "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
        { "s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "double.w64", SF_FORMAT_W64 | SF_FORMAT_DOUBLE },
    };

    for (const auto& [name, format] : inputs)
        writeEveryValue (workspace.file (name), format, 8);

    for (const auto& c : cases)
    {
        INFO (c.input << " to " << c.output);
        const auto run = workspace.run ({ c.input, c.output });
        INFO (run.err);
        REQUIRE (run.exitCode == 0);

        const auto written = readWithLibrary (workspace.file (c.output));
        // The formats are compared as hex strings so a failure shows both codes legibly.
        CHECK (juce::String::toHexString (written.format) == juce::String::toHexString (c.format));
        CHECK (written.channels == 2);

        // For Ogg and MPEG outputs the frame count is not checked; every other output must hold
        // exactly the 128 input frames.
        if ((c.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG && (c.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
            CHECK (written.frames == 128);
    }
}

TEST_CASE ("With Bypass on, every 8-, 16- and 24-bit sample value comes back unchanged", "[render]")
{
    struct Case
    {
        const char* name;
        int format;
        int bits;
    };

    const auto c = GENERATE (values<Case> ({
        { "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8 },
        { "s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8 },
        { "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16 },
        { "s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16 },
        { "s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16 },
        { "s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24 },
        { "s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24 },
    }));
    INFO (c.name);

    Workspace workspace;
    // With 16 bits the file has 32768 frames, with 24 bits 8388608, so every value of the depth
    // passes through once.
    writeEveryValue (workspace.file (c.name), c.format, c.bits);
    // The output keeps the input's extension, for example "out.flac", so the format is kept too.
    const auto output = "out." + juce::String (c.name).fromLastOccurrenceOf (".", false, false);

    // Latency compensation lines output sample i up with input sample i, so with Bypass on an
    // exact sample-by-sample match is possible.
    const auto run = workspace.run ({ c.name, output, "--set", "bypass=on", "--compensate-latency", "--block", "4096" });
    INFO (run.err);
    REQUIRE (run.exitCode == 0);

    const auto original = readWithLibrary (workspace.file (c.name));
    const auto rendered = readWithLibrary (workspace.file (output));
    // Half of 2^bits frames, since the values are spread over two channels.
    REQUIRE (original.frames == (1 << c.bits) / 2);
    CHECK (rendered.format == original.format);
    REQUIRE (rendered.samples.size() == original.samples.size());
    // std::mismatch returns the first position where the samples differ, or end when none do. The
    // REQUIRE on equal sizes above keeps it from reading past the rendered samples.
    const auto firstDifference = std::mismatch (original.samples.begin(), original.samples.end(), rendered.samples.begin());
    CHECK (firstDifference.first == original.samples.end());
}

TEST_CASE ("Outputs never replace anything but a regular file, and a failure leaves no file behind", "[render]")
{
    Workspace workspace;
    const auto input = workspace.file ("in.wav");
    // 10 bits gives 512 stereo frames, the count checked after each successful write below.
    writeEveryValue (input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10);
    const auto path = [&workspace] (const juce::String& name) { return workspace.file (name).getFullPathName().toStdString(); };

    // lstat looks at a link itself rather than its target. Only the file type bits are kept, and 0
    // is returned when the name does not exist.
    const auto modeOf = [] (const juce::File& file) {
        struct stat status = {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & S_IFMT : 0;
    };

    SECTION ("a device, a folder, a FIFO and a link to nothing keep their type, for audio and preset files")
    {
        struct Target
        {
            const char* name;
            std::function<bool (const std::string&)> make;
            const char* message;
        };

        const Target targets[] {
            { "a character device", [] (const std::string& p) { return ::mknod (p.c_str(), S_IFCHR | 0666, makedev (1, 3)) == 0; },
              "is a character device, not a regular file" },
            { "an empty folder", [] (const std::string& p) { return ::mkdir (p.c_str(), 0755) == 0; }, "is a folder, not a regular file" },
            { "a FIFO", [] (const std::string& p) { return ::mkfifo (p.c_str(), 0644) == 0; }, "is a FIFO, not a regular file" },
            { "a link to nothing", [] (const std::string& p) { return ::symlink ("missing.wav", p.c_str()) == 0; },
              "link to a file that does not exist" },
        };

        for (const auto& target : targets)
        {
            // Each target is tried first as the audio output, then as the --save-preset file.
            for (const auto* option : { "", "--save-preset" })
            {
                INFO (target.name << " " << option);
                const juce::String name ("target.wav");

                // Making a device needs privileges, so a target that cannot be made here is
                // skipped with a warning.
                if (! target.make (path (name)))
                {
                    WARN ("skipped " << target.name << ": cannot make one here (" << std::strerror (errno) << ")");
                    continue;
                }

                const auto mode = modeOf (workspace.file (name));
                const auto filesBefore = workspace.fileNames();
                // Opening a FIFO for writing blocks until a reader appears, so the timeout keeps a
                // tool that tried it from hanging the test.
                const auto run = workspace.run (juce::String (option).isEmpty()
                                                    ? juce::StringArray { "in.wav", name }
                                                    : juce::StringArray { "in.wav", "out.wav", option, name },
                                                "timeout 20 ");
                CHECK (run.exitCode == 1);
                CHECK (run.err.contains (target.message));
                // The name keeps its file type: no device, folder, FIFO or dangling link is
                // replaced by a regular file.
                CHECK (modeOf (workspace.file (name)) == mode);
                CHECK (workspace.fileNames() == filesBefore);
                ::remove (path (name).c_str());
            }
        }
    }

    SECTION ("a link to a regular file is written through, and stays a link")
    {
        REQUIRE (workspace.file ("real.wav").replaceWithText ("previous render"));
        REQUIRE (workspace.file ("real.wav").createSymbolicLink (workspace.file ("link.wav"), false));
        REQUIRE (workspace.file ("real.corvalline").replaceWithText ("previous preset"));
        REQUIRE (workspace.file ("real.corvalline").createSymbolicLink (workspace.file ("link.corvalline"), false));

        const auto run = workspace.run ({ "in.wav", "link.wav", "--set", "mix=50", "--save-preset", "link.corvalline" });
        INFO (run.err);
        REQUIRE (run.exitCode == 0);
        CHECK (modeOf (workspace.file ("link.wav")) == S_IFLNK);
        CHECK (modeOf (workspace.file ("link.corvalline")) == S_IFLNK);
        // The 512 frames land in the link's target, while link.wav itself is still a symbolic
        // link.
        CHECK (readWithLibrary (workspace.file ("real.wav")).frames == 512);

        Corvalline processor;
        CHECK (processor.loadPresetFromFile (workspace.file ("real.corvalline")));
        CHECK (processor.getParameterPlain ("mix") == 50.0f);
        // The exact listing shows that no temporary file is left in the folder.
        CHECK (workspace.fileNames() == juce::StringArray { "in.wav", "link.corvalline", "link.wav", "real.corvalline", "real.wav" });
    }

    SECTION ("a name as long as the file system allows is written")
    {
        // 251 'n' plus ".wav" makes 255 bytes, the usual longest file name on Linux file systems.
        // The preset name is 255 bytes with no extension.
        const auto name = juce::String::repeatedString ("n", 251) + ".wav";
        REQUIRE (name.getNumBytesAsUTF8() == 255);
        const auto run = workspace.run ({ "in.wav", name, "--save-preset", juce::String::repeatedString ("p", 255) });
        INFO (run.err);
        REQUIRE (run.exitCode == 0);
        CHECK (readWithLibrary (workspace.file (name)).frames == 512);
        CHECK (workspace.file (juce::String::repeatedString ("p", 255)).existsAsFile());
    }

    SECTION ("a full disk gives a failing exit and no file")
    {
        if (::geteuid() != 0)
        {
            WARN ("skipped: mounting a small file system to fill needs root");
            return;
        }

        const auto disk = workspace.file ("disk");
        REQUIRE (disk.createDirectory());
        // A 64 KiB tmpfs; mounting it needs root, hence the check above.
        const auto mount = "mount -t tmpfs -o size=64k corvalline-full " + shellQuoted (disk.getFullPathName());
        REQUIRE (std::system (mount.toRawUTF8()) == 0);

        // Longer than the disk holds: 48000 stereo 16-bit frames.
        juce::WavAudioFormat wav;
        // 192000 bytes of sample data, about three times what the 64 KiB disk holds.
        writeAudio (workspace.file ("long.wav"), wav, testSignal (2, 48000, 48000.0), 48000.0, 16);

        const auto run = workspace.run ({ "long.wav", "disk/out.wav" });
        // Counted before unmounting, since afterwards the folder shows the empty directory
        // underneath instead of the tmpfs.
        const auto leftOnDisk = disk.findChildFiles (juce::File::findFilesAndDirectories, false).size();
        std::system (("umount " + shellQuoted (disk.getFullPathName())).toRawUTF8());

        CHECK (run.exitCode == 1);
        CHECK (run.err.contains ("No space left on device"));
        CHECK (run.out.isEmpty());
        CHECK (leftOnDisk == 0);
    }
}

TEST_CASE ("Settings take the words and units that the window shows, in any case", "[render]")
{
    Workspace workspace;

    // Saves a preset from the given settings and reloads it, returning every parameter's plain
    // value by id.
    const auto savedValues = [&workspace] (const juce::StringArray& settings) {
        auto arguments = settings;
        arguments.addArray ({ "--save-preset", "words.corvalline" });
        const auto run = workspace.run (arguments);
        INFO (run.err);
        REQUIRE (run.exitCode == 0);

        Corvalline processor;
        REQUIRE (processor.loadPresetFromFile (workspace.file ("words.corvalline")));
        std::map<juce::String, float> values;

        for (const auto* id : ParameterIds::all)
            values[id] = processor.getParameterPlain (id);

        return values;
    };

    const auto lower = savedValues ({ "--set", "quality=8x", "--set", "hpf=off", "--set", "auto=on", "--set", "bypass=on",
                                      "--set", "ratio=4:1", "--set", "mix=50%", "--set", "threshold=-24 dB",
                                      "--set", "attack=3ms", "--set", "release=120 ms", "--set", "link=70 %" });
    // quality=8x is choice index 3 and hpf=off is 0; switches read as 1 for on and 0 for off.
    CHECK (lower.at ("quality") == 3.0f);
    CHECK (lower.at ("hpf") == 0.0f);
    CHECK (lower.at ("auto") == 1.0f);
    CHECK (lower.at ("bypass") == 1.0f);
    CHECK (lower.at ("ratio") == 4.0f);
    CHECK (lower.at ("mix") == 50.0f);
    CHECK (lower.at ("threshold") == -24.0f);
    CHECK (lower.at ("attack") == Approx (3.0f));
    CHECK (lower.at ("release") == 120.0f);
    CHECK (lower.at ("link") == 70.0f);

    // Upper and mixed case, a space after "=", and a unit written without a space, as in "-3.5DB",
    // are all accepted.
    const auto upper = savedValues ({ "--set", "quality=1X / OFF", "--set", "hpf=120 HZ", "--set", "auto=ON",
                                      "--set", "bypass=Off", "--set", "ratio= 2.5:1", "--set", "makeup=-3.5DB" });
    CHECK (upper.at ("quality") == 0.0f);
    CHECK (upper.at ("hpf") == 120.0f);
    CHECK (upper.at ("auto") == 1.0f);
    CHECK (upper.at ("bypass") == 0.0f);
    CHECK (upper.at ("ratio") == 2.5f);
    CHECK (upper.at ("makeup") == -3.5f);

    CHECK (savedValues ({ "--set", "quality=off" }).at ("quality") == 0.0f);
    // Numbers as the window shows them, and the window's captions as names.
    CHECK (savedValues ({ "--set", "quality=2" }).at ("quality") == 1.0f);
    CHECK (savedValues ({ "--set", "quality=8" }).at ("quality") == 3.0f);
    // quality numbers are the multiples the window shows: 1 means "1x / Off" (0), 2 means 2x (1)
    // and 8 means 8x (3).
    CHECK (savedValues ({ "--set", "quality=1" }).at ("quality") == 0.0f);

    // The window's captions serve as names: output sets makeup, oversampling sets quality,
    // sidechain-hpf sets hpf, stereo-link sets link and auto-release sets auto.
    const auto captions = savedValues ({ "--set", "output=3", "--set", "OVERSAMPLING=8x", "--set", "Sidechain-HPF=120",
                                         "--set", "stereo-link=40", "--set", "auto-release=on" });
    CHECK (captions.at ("makeup") == 3.0f);
    CHECK (captions.at ("quality") == 3.0f);
    CHECK (captions.at ("hpf") == 120.0f);
    CHECK (captions.at ("link") == 40.0f);
    CHECK (captions.at ("auto") == 1.0f);
}

TEST_CASE ("Preset names match in any case, with ' - ' for ' / ', and --version names the version", "[render][presets]")
{
    Workspace workspace;

    // Three spellings of the same preset: all capitals with " - " in place of " / ", the listed
    // form, and title case.
    for (const auto* name : { "DRUMS - PARALLEL CRUSH", "drums / parallel crush", "Drums - Parallel Crush" })
    {
        INFO (name);
        const auto run = workspace.run ({ "--preset", name, "--save-preset", "p.corvalline" });
        CHECK (run.exitCode == 0);
        CHECK (run.out.contains ("saved preset 'p'"));
    }

    // A name with the separator dropped matches no preset, so the run fails with exit code 1.
    CHECK (workspace.run ({ "--preset", "drums parallel crush", "--save-preset", "p.corvalline" }).exitCode == 1);

    const auto version = workspace.run ({ "--version" });
    CHECK (version.exitCode == 0);
    // The string literal and the version macro join into a single string at compile time.
    CHECK (version.out.trim() == "corvalline-render " CORVALLINE_VERSION);
}

TEST_CASE ("The manual page gives every parameter with its range and default", "[render]")
{
    // roff writes a minus or hyphen as "\-". Replacing it lets "-60 to 0 dB" be found as plain
    // text.
    const auto page = juce::File (CORVALLINE_RENDER_MAN_PAGE).loadFileAsString().replace ("\\-", "-");
    // Whole numbers print without a decimal point, for example "0" rather than "0.0"; other values
    // print as juce::String(float) gives them.
    const auto number = [] (float value) { return value == std::floor (value) ? juce::String ((int) value) : juce::String (value); };

    for (const auto& parameter : createParameters())
    {
        const auto id = parameter->getParameterID();
        INFO (id);
        // An entry is the text after ".B id" and its newline, up to the next ".TP".
        const auto entry = page.fromFirstOccurrenceOf (".B " + id + "\n", false, false).upToFirstOccurrenceOf (".TP", false, false);
        REQUIRE (entry.isNotEmpty());

        if (const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter.get()))
        {
            for (const auto& name : choice->choices)
                CHECK (entry.contains (name));

            // The current choice of a freshly created parameter is its default, so this checks the
            // default the page names.
            CHECK (entry.contains ("default " + choice->getCurrentChoiceName()));
        }
        else if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter.get()))
        {
            CHECK (entry.contains ("on or off, default " + toggle->getCurrentValueAsText().toLowerCase()));
        }
        else
        {
            // "-60 to 0 dB", or "1:1 to 20:1" where the unit reads as part of the number.
            const auto& range = parameter->getNormalisableRange();
            const auto unit = parameter->getLabel();
            // Either "-60 to 0 dB", with one unit after the range, or "1:1 to 20:1", where the
            // unit follows each number.
            CHECK ((entry.contains (number (range.start) + " to " + number (range.end) + " " + unit)
                    || entry.contains (number (range.start) + unit + " to " + number (range.end) + unit)));
            CHECK (entry.contains ("default " + parameter->getCurrentValueAsText()));
        }
    }
}

namespace
{
// A run of the tool with its arguments as bytes, as given; on request as
// another user, with more environment, or with a file size limit.
struct ByteRun
{
    int status = -1; // as waitpid gives it
    std::string out, err;

    // Gives -1 for a run that ended by a signal rather than an exit.
    int exitCode() const { return WIFEXITED (status) ? WEXITSTATUS (status) : -1; }
};

// user is the uid to switch to, also used as the gid. environment holds variables added to the
// child's environment. fileSizeLimit, if set, becomes both the soft and hard RLIMIT_FSIZE.
struct RunAs
{
    std::optional<uid_t> user;
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<rlim_t> fileSizeLimit;
};

// The uid, also used as a gid, that the root-only cases switch to and give files to.
constexpr uid_t otherUser = 65534;

// Reads a whole file as raw bytes in 4096-byte chunks; a file that cannot be opened gives an empty
// string.
std::string bytesOf (const std::string& path)
{
    std::string bytes;

    if (auto* file = std::fopen (path.c_str(), "rb"))
    {
        char chunk[4096];

        for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), file)) > 0;)
            bytes.append (chunk, n);

        std::fclose (file);
    }

    return bytes;
}

// Forks and execs the tool directly, with no shell, so each argument reaches it as exactly the
// given bytes, including ones that are not valid UTF-8 or hold control characters. Output is
// captured in sibling files, as with Workspace::run.
ByteRun runBytes (const juce::File& folder, const std::vector<std::string>& arguments, const RunAs& as = {})
{
    const auto outPath = folder.getFullPathName().toStdString() + ".out";
    const auto errPath = folder.getFullPathName().toStdString() + ".err";
    const auto child = ::fork();
    REQUIRE (child >= 0);

    if (child == 0)
    {
        const auto out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        // Setup failures exit with 126, failing to drop to the user with 125, and a failed exec
        // with 127, so the codes tell the failures apart.
        if (out < 0 || err < 0 || ::dup2 (out, STDOUT_FILENO) < 0 || ::dup2 (err, STDERR_FILENO) < 0
            || ::chdir (folder.getFullPathName().toRawUTF8()) != 0)
            ::_exit (126);

        for (const auto& [name, value] : as.environment)
            ::setenv (name.c_str(), value.c_str(), 1);

        if (as.fileSizeLimit)
        {
            const rlimit limit { *as.fileSizeLimit, *as.fileSizeLimit };
            ::setrlimit (RLIMIT_FSIZE, &limit);
        }

        // The groups and gid must be dropped before setuid, since after setuid the process may no
        // longer change them.
        if (as.user && (::setgroups (0, nullptr) != 0 || ::setgid (*as.user) != 0 || ::setuid (*as.user) != 0))
            ::_exit (125);

        // argv[0] is the tool's path, followed by the arguments and a terminating null pointer.
        std::vector<char*> argv { const_cast<char*> (CORVALLINE_RENDER_TOOL) };

        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        argv.push_back (nullptr);
        ::execv (CORVALLINE_RENDER_TOOL, argv.data());
        ::_exit (127);
    }

    ByteRun run;
    REQUIRE (::waitpid (child, &run.status, 0) == child);
    // The capture files are read only after the child has exited, so they are complete.
    run.out = bytesOf (outPath);
    run.err = bytesOf (errPath);
    ::unlink (outPath.c_str());
    ::unlink (errPath.c_str());
    return run;
}

// stat follows links. When it fails, the zeroed status comes back, so a missing file reads as uid
// 0 and mode 0.
struct stat statusOf (const juce::File& file)
{
    struct stat status = {};
    ::stat (file.getFullPathName().toRawUTF8(), &status);
    return status;
}

// Gives both the owner and the group to the same id.
void giveTo (const juce::File& file, uid_t user)
{
    REQUIRE (::chown (file.getFullPathName().toRawUTF8(), user, user) == 0);
}

// No byte that a terminal takes as a control character, other than line ends.
bool holdsControlBytes (const std::string& text)
{
    // True for any byte below 0x20 except the newline, including tab and carriage return, and for
    // 0x7f.
    return std::any_of (text.begin(), text.end(), [] (char c) { return ((unsigned char) c < 0x20 && c != '\n') || (unsigned char) c == 0x7f; });
}
} // namespace

TEST_CASE ("Outputs keep what they replace: nothing the user may not write, links, owner and attributes stay, a failure leaves the old file whole",
           "[render][outputs]")
{
    // Root bypasses file permissions, so several cases change how they run depending on this.
    const auto root = ::geteuid() == 0;

    struct Case
    {
        const char* name;
        bool needsRoot;
        std::function<bool (const Workspace&)> setUp; // false: cannot be made here
        std::vector<std::string> arguments;
        RunAs as;
        int exitCode;
        const char* message;
        std::function<void (const Workspace&)> check;
    };

    // A setUp step that writes the given text into the named file.
    const auto previous = [] (const char* name, const char* text = "previous render") {
        return [name, text] (const Workspace& w) { return w.file (name).replaceWithText (text); };
    };
    // A check that the named file still holds exactly the given text.
    const auto unchanged = [] (const char* name, const char* text = "previous render") {
        return [name, text] (const Workspace& w) { CHECK (w.file (name).loadFileAsString() == text); };
    };
    // Read-only files are refused to their owner; root may write anything, so
    // as root the run drops to another user who owns the folder and files.
    const auto readOnly = [root] (const char* name, const char* text) {
        return [root, name, text] (const Workspace& w) {
            if (! w.file (name).replaceWithText (text) || ::chmod (w.file (name).getFullPathName().toRawUTF8(), 0444) != 0)
                return false;

            if (root)
            {
                // The folder is given to the other user too, so that user could make new files in
                // it. A refusal can then only come from the target's read-only mode.
                giveTo (w.folder, otherUser);

                for (const auto& entry : w.folder.findChildFiles (juce::File::findFiles, false))
                    giveTo (entry, otherUser);
            }

            return true;
        };
    };
    // As root, the run drops to the other user who now owns everything; otherwise it runs as the
    // current user, who owns the files.
    const RunAs asFileOwner { root ? std::optional<uid_t> (otherUser) : std::nullopt, {}, {} };
    // Runs the tool with the fault shim preloaded and the chosen fault set.
    const auto withFault = [] (const char* fault) {
        return RunAs { {}, { { "LD_PRELOAD", CORVALLINE_FAULT_SHIM }, { "CORVALLINE_FAULT", fault } }, {} };
    };

    // clang-format off
    const Case cases[] {
        { "read-only audio target", false, readOnly ("out.wav", "previous render"), { "in.wav", "out.wav" }, asFileOwner, 1,
          "permission denied", unchanged ("out.wav") },
        { "read-only preset target", false, readOnly ("p.corvalline", "previous preset"),
          { "in.wav", "out.wav", "--save-preset", "p.corvalline" }, asFileOwner, 1, "permission denied",
          unchanged ("p.corvalline", "previous preset") },
        { "preset behind a link to the audio output", false,
          [] (const Workspace& w)
          {
              // p.corvalline is a link to out.wav, so the preset and the audio output would be one
              // file.
              return w.file ("out.wav").replaceWithText ("previous render")
                     && w.file ("out.wav").createSymbolicLink (w.file ("p.corvalline"), false);
          },
          { "in.wav", "out.wav", "--save-preset", "p.corvalline" }, {}, 1, "are the same file", unchanged ("out.wav") },
        { "hard-linked target", false,
          [] (const Workspace& w)
          {
              // out.wav and other.wav are one inode. If out.wav is still that inode afterwards and
              // other.wav holds 512 frames, the audio was written into the existing file and not
              // put in place under a new inode.
              return w.file ("out.wav").replaceWithText ("previous render")
                     && ::link (w.file ("out.wav").getFullPathName().toRawUTF8(), w.file ("other.wav").getFullPathName().toRawUTF8()) == 0;
          },
          { "in.wav", "out.wav" }, {}, 0, "",
          [] (const Workspace& w)
          {
              CHECK (statusOf (w.file ("out.wav")).st_ino == statusOf (w.file ("other.wav")).st_ino);
              CHECK (readWithLibrary (w.file ("other.wav")).frames == 512);
          } },
        { "target owned by another user", true,
          [] (const Workspace& w)
          {
              if (! w.file ("out.wav").replaceWithText ("previous render"))
                  return false;

              giveTo (w.file ("out.wav"), otherUser);
              // Owned by the other user with mode 0604; the run as root must keep the owner, group
              // and mode.
              return ::chmod (w.file ("out.wav").getFullPathName().toRawUTF8(), 0604) == 0;
          },
          { "in.wav", "out.wav" }, {}, 0, "",
          [] (const Workspace& w)
          {
              const auto status = statusOf (w.file ("out.wav"));
              CHECK (status.st_uid == otherUser);
              CHECK (status.st_gid == otherUser);
              CHECK ((status.st_mode & 07777) == 0604);
              CHECK (readWithLibrary (w.file ("out.wav")).frames == 512);
          } },
        { "target with a user attribute", false,
          [] (const Workspace& w)
          {
              // A user extended attribute that must still be there after the output replaces the
              // file's contents.
              return w.file ("out.wav").replaceWithText ("previous render")
                     && ::setxattr (w.file ("out.wav").getFullPathName().toRawUTF8(), "user.origin", "kept", 4, 0) == 0;
          },
          { "in.wav", "out.wav" }, {}, 0, "",
          [] (const Workspace& w)
          {
              char value[16] {};
              CHECK (::getxattr (w.file ("out.wav").getFullPathName().toRawUTF8(), "user.origin", value, sizeof (value)) == 4);
              CHECK (std::string (value) == "kept");
              CHECK (readWithLibrary (w.file ("out.wav")).frames == 512);
          } },
        { "flush to disk fails, audio", false, previous ("out.wav"), { "in.wav", "out.wav" }, withFault ("fsync"), 1,
          "Input/output error", unchanged ("out.wav") },
        { "flush to disk fails, preset", false, previous ("p.corvalline", "previous preset"),
          { "--set", "mix=50", "--save-preset", "p.corvalline" }, withFault ("fsync"), 1, "Input/output error",
          unchanged ("p.corvalline", "previous preset") },
        { "read-back differs, audio", false, previous ("out.wav"), { "in.wav", "out.wav" }, withFault ("readback"), 1,
          "read back", unchanged ("out.wav") },
        { "read-back differs, preset", false, previous ("p.corvalline", "previous preset"),
          { "--set", "mix=50", "--save-preset", "p.corvalline" }, withFault ("readback"), 1, "read back",
          unchanged ("p.corvalline", "previous preset") },
        { "file size limit reached", false,
          [] (const Workspace& w)
          {
              juce::WavAudioFormat wav;
              writeAudio (w.file ("medium.wav"), wav, testSignal (2, 48000, 48000.0), 48000.0, 16);
              return w.file ("out.wav").replaceWithText ("previous render");
          },
          { "medium.wav", "out.wav" }, RunAs { {}, {}, 65536 }, 1, "File too large", unchanged ("out.wav") },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // Each case is its own Catch2 section, so the test case reruns once per case with a fresh
        // workspace.
        DYNAMIC_SECTION (c.name)
        {
            if (c.needsRoot && ! root)
            {
                WARN ("skipped " << c.name << ": giving a file to another user needs root");
                continue;
            }

            Workspace workspace;
            // 512 stereo frames of every 10-bit value as the input for every case.
            writeEveryValue (workspace.file ("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10);

            if (! c.setUp (workspace))
            {
                WARN ("skipped " << c.name << ": cannot be set up here (" << std::strerror (errno) << ")");
                continue;
            }

            // The listing expected afterwards is the one after setUp, plus out.wav when a
            // successful run creates it, sorted as fileNames sorts.
            auto filesAfter = workspace.fileNames();

            if (c.exitCode == 0 && ! filesAfter.contains ("out.wav"))
            {
                filesAfter.add ("out.wav");
                filesAfter.sort (false);
            }

            const auto run = runBytes (workspace.folder, c.arguments, c.as);
            INFO (run.err);
            CHECK (run.exitCode() == c.exitCode);
            CHECK (juce::String (run.err).contains (c.message));
            CHECK (workspace.fileNames() == filesAfter);
            c.check (workspace);
        }
    }
}

TEST_CASE ("A closed pipe on the console stops the render, and nothing is left behind", "[render][outputs]")
{
    Workspace workspace;
    juce::WavAudioFormat wav;
    // Slow enough at 8x that the reader has gone before the render ends.
    writeAudio (workspace.file ("long.wav"), wav, testSignal (2, 48000 * 60, 48000.0), 48000.0, 16);
    const auto filesBefore = workspace.fileNames();

    const auto command = "cd " + shellQuoted (workspace.folder.getFullPathName()) + " && " + shellQuoted (CORVALLINE_RENDER_TOOL)
                         + " long.wav out.wav --set quality=8x --block 64 2>&1 | head -1 >/dev/null; exit ${PIPESTATUS[0]}";
    // PIPESTATUS exists only in bash, while std::system uses sh, hence the explicit bash -c. head
    // ends after one line, so later writes to the pipe fail. A tool killed by SIGPIPE would show
    // 141 (128 + 13) instead of the required 1.
    const auto status = std::system (("bash -c " + shellQuoted (command)).toRawUTF8());

    CHECK ((WIFEXITED (status) && WEXITSTATUS (status) == 1));
    CHECK (workspace.fileNames() == filesBefore);
}

TEST_CASE ("Another user watching the folder never sees the render being written", "[render][outputs]")
{
    if (::geteuid() != 0)
    {
        WARN ("skipped: watching as another user needs root");
        return;
    }

    Workspace workspace;
    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("in.wav"), wav, testSignal (2, 48000 * 2, 48000.0), 48000.0, 16);
    // A private output, which each render replaces.
    REQUIRE (workspace.file ("out.wav").replaceWithText ("previous render"));
    // Mode 0600 keeps the output unreadable to the other user; every replacement must keep that
    // mode.
    REQUIRE (::chmod (workspace.file ("out.wav").getFullPathName().toRawUTF8(), 0600) == 0);

    // The watcher opens every name other than the input and the private output.
    const auto folder = workspace.folder.getFullPathName().toStdString();
    int report[2];
    REQUIRE (::pipe (report) == 0);
    const auto watcher = ::fork();
    REQUIRE (watcher >= 0);

    if (watcher == 0)
    {
        ::close (report[0]);

        // The watcher drops to the other user, groups first, so it can open only what that user's
        // permissions allow.
        if (::setgroups (0, nullptr) != 0 || ::setgid (otherUser) != 0 || ::setuid (otherUser) != 0)
            ::_exit (125);

        int opened = 0;

        // Lists the folder over and over and tries to open every other name. Any temporary that
        // the other user could read counts as seen, and so does any other name that can be opened.
        for (;;)
        {
            if (auto* entries = ::opendir (folder.c_str()))
            {
                while (auto* entry = ::readdir (entries))
                {
                    const std::string name (entry->d_name);

                    if (name == "." || name == ".." || name == "in.wav" || name == "out.wav" || name == "stop")
                        continue;

                    if (const auto descriptor = ::open ((folder + "/" + name).c_str(), O_RDONLY); descriptor >= 0)
                    {
                        ++opened;
                        ::close (descriptor);
                    }
                }

                ::closedir (entries);
            }

            // The stop file ends the loop after the current pass over the folder.
            if (::access ((folder + "/stop").c_str(), F_OK) == 0)
                break;
        }

        // Reports the count through the pipe; the parent reads it after creating the stop file.
        [[maybe_unused]] const auto written = ::write (report[1], &opened, sizeof (opened));
        ::_exit (0);
    }

    ::close (report[1]);

    // Half of the renders where the file system makes no unnamed temporaries.
    const RunAs named { {}, { { "LD_PRELOAD", CORVALLINE_FAULT_SHIM }, { "CORVALLINE_FAULT", "notmpfile" } }, {} };

    // Twenty renders at 1x quality, every odd one with the shim refusing unnamed temporaries, so
    // both kinds of temporary are watched.
    for (int i = 0; i < 20; ++i)
        CHECK (runBytes (workspace.folder, { "in.wav", "out.wav", "--set", "quality=1" }, i % 2 == 0 ? RunAs {} : named)
                   .exitCode()
               == 0);

    REQUIRE (workspace.file ("stop").create());
    CHECK ((statusOf (workspace.file ("out.wav")).st_mode & 07777) == 0600);
    int opened = -1;
    // The read blocks until the watcher has seen the stop file and written its count.
    CHECK (::read (report[0], &opened, sizeof (opened)) == (ssize_t) sizeof (opened));
    ::close (report[0]);
    ::waitpid (watcher, nullptr, 0);
    CHECK (opened == 0);
}

TEST_CASE ("Output paths are bytes used as given, and every name is shown escaped", "[render][outputs]")
{
    Workspace workspace;
    writeEveryValue (workspace.file ("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10);
    // createDirectory makes both a and a/b.
    REQUIRE (workspace.file ("a/b").createDirectory());
    const auto folder = workspace.folder.getFullPathName().toStdString();

    SECTION ("an overlong '/' is a byte of the name, not a folder separator")
    {
        const std::string name ("a/b/..\xc0\xaf"
                                "escaped.wav");
        const auto run = runBytes (workspace.folder, { "in.wav", name });
        INFO (run.err);
        CHECK (run.exitCode() == 0);
        // a/b must still be a folder that libsndfile cannot read as audio.
        CHECK (readWithLibrary (juce::File (juce::String (folder) + "/a/b")).frames == -1);
        struct stat status = {};
        CHECK (::stat ((folder + "/" + name).c_str(), &status) == 0);
        // If the two bytes after ".." acted as a separator, the file would land at a/escaped.wav.
        // It must not exist.
        CHECK (! workspace.file ("a/escaped.wav").exists());
        // The printed path shows the bytes that are not valid UTF-8 as lowercase \x escapes.
        CHECK (run.out.find ("/a/b/..\\xc0\\xafescaped.wav (WAV") != std::string::npos);
    }

    SECTION ("a Latin-1 name keeps its extension and its bytes")
    {
        // The name holds one byte that is not valid UTF-8 on its own. The file must be created
        // under exactly these bytes, and its .wav extension must still choose WAV.
        const std::string name ("caf\xe9.wav");
        const auto run = runBytes (workspace.folder, { "in.wav", name, "--save-preset", "caf\xe9.corvalline" });
        INFO (run.err);
        CHECK (run.exitCode() == 0);
        struct stat status = {};
        CHECK (::stat ((folder + "/" + name).c_str(), &status) == 0);
        CHECK (::stat ((folder + "/caf\xe9.corvalline").c_str(), &status) == 0);
        CHECK (run.out.find ("/caf\\xe9.wav (WAV") != std::string::npos);
        CHECK (run.out.find ("/caf\\xe9.corvalline\n") != std::string::npos);
        CHECK (! holdsControlBytes (run.out));
    }

    SECTION ("escape sequences in names never reach the terminal")
    {
        const std::string title ("\x1b]0;owned\x07\x1b[2J");

        // The same bytes reach an error message three ways: as an input name, as an output name
        // with an unknown extension, and as a --set value.
        for (const auto& arguments : { std::vector<std::string> { title + ".wav", "out.wav" },
                                       std::vector<std::string> { "in.wav", title + ".xyz" },
                                       std::vector<std::string> { "in.wav", "out.wav", "--set", "mix=" + title } })
        {
            const auto run = runBytes (workspace.folder, arguments);
            INFO (run.err);
            CHECK (run.exitCode() != 0);
            CHECK (! run.err.empty());
            CHECK (! holdsControlBytes (run.err));
        }

        const auto run = runBytes (workspace.folder, { title + ".wav", "out.wav" });
        // The input name appears in the error with each control byte written out as a \x escape.
        CHECK (run.err.find ("\\x1b]0;owned\\x07\\x1b[2J.wav") != std::string::npos);
    }
}

TEST_CASE ("NaN and infinite samples are counted in the input and the output and warned about", "[render]")
{
    Workspace workspace;
    auto signal = testSignal (1, 4800, 48000.0);
    // One NaN at sample 1000 and one infinity at sample 3000. The 32-bit WAV is float, so both
    // survive in the file.
    signal.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    signal.setSample (0, 3000, std::numeric_limits<float>::infinity());
    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("nan.wav"), wav, signal, 48000.0, 32);

    const auto run = workspace.run ({ "nan.wav", "out.wav", "--set", "quality=8x" });
    INFO (run.err);
    CHECK (run.exitCode == 0);
    CHECK (reportedValue (run.out, "input:").contains (", 2 samples NaN or infinite"));
    // The output line's count comes after its second "dBFS, ", so both are skipped before reading
    // the number.
    const auto outputCount = reportedValue (run.out, "output:").fromFirstOccurrenceOf ("dBFS, ", false, false).fromFirstOccurrenceOf ("dBFS, ", false, false).getIntValue();
    CHECK (outputCount > 1);
    // The output line's levels must stay finite even though NaN and infinity pass through the
    // processing.
    CHECK (! reportedValue (run.out, "output:").contains ("-inf"));
    CHECK (run.err.contains ("warning: 2 input and " + juce::String (outputCount) + " output samples are NaN or infinite"));

    // Finite audio gets neither a count nor a warning.
    writeAudio (workspace.file ("clean.wav"), wav, testSignal (1, 4800, 48000.0), 48000.0, 32);
    const auto clean = workspace.run ({ "clean.wav", "again.wav", "--set", "quality=8x" });
    CHECK (clean.exitCode == 0);
    CHECK (! clean.out.contains ("NaN"));
    CHECK (clean.err.isEmpty());
}

namespace
{
// A FLAC stream as written to a pipe: its header gives no length.
void writeUnknownLengthFlac (const juce::File& file, sf_count_t frames)
{
    SF_INFO info {};
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    info.channels = 2;
    info.samplerate = 48000;
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    REQUIRE (handle != nullptr);
    // A silence buffer of 65536 stereo frames, written in chunks of that size with the last chunk
    // shorter. For 48000 frames that is a single call of 48000.
    std::vector<int> silence (2 * 65536);

    for (sf_count_t done = 0; done < frames; done += 65536)
        REQUIRE (sf_writef_int (handle, silence.data(), std::min ((sf_count_t) 65536, frames - done)) > 0);

    sf_close (handle);
    // The 36-bit sample count in STREAMINFO, cleared.
    juce::MemoryBlock bytes;
    REQUIRE (file.loadFileAsData (bytes));
    auto* header = static_cast<unsigned char*> (bytes.getData());
    // STREAMINFO starts at byte 8, after the "fLaC" marker and its 4-byte block header. Its 36-bit
    // total sample count fills the low 4 bits of byte 21 and bytes 22 to 25. FLAC reads a zero
    // count as unknown.
    header[21] &= 0xf0;
    std::memset (header + 22, 0, 4);
    REQUIRE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}
} // namespace

TEST_CASE ("A WAV output whose length the input does not tell may grow into RF64", "[render][rf64]")
{
    Workspace workspace;

    SECTION ("a short one is written as WAV, with room kept for the larger header")
    {
        // One second, 48000 frames, whose length the input does not state.
        writeUnknownLengthFlac (workspace.file ("stream.flac"), 48000);
        const auto run = workspace.run ({ "stream.flac", "out.wav" });
        INFO (run.err);
        REQUIRE (run.exitCode == 0);
        CHECK (run.out.contains ("(WAV, 24-bit integer"));
        const auto written = readWithLibrary (workspace.file ("out.wav"));
        CHECK (((written.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV || (written.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX));
        CHECK (written.frames == 48000);
        juce::MemoryBlock bytes;
        REQUIRE (workspace.file ("out.wav").loadFileAsData (bytes));
        // Bytes 12 to 15 come right after "RIFF", the size and "WAVE", so the first chunk must be
        // JUNK, the space kept for the larger header.
        CHECK (std::memcmp (static_cast<const char*> (bytes.getData()) + 12, "JUNK", 4) == 0);
    }
}

// Writes over 4 GB; run by hand with its tag.
TEST_CASE ("An unknown-length input of more than 4 GB renders whole into RF64", "[.][rf64-large]")
{
    Workspace workspace;
    // 721920000 frames × 6 bytes is 4,331,520,000 bytes, more than the 4,294,967,296 that a 32-bit
    // RIFF size can describe.
    constexpr sf_count_t frames = 721920000; // 4.33 GB of 24-bit stereo
    writeUnknownLengthFlac (workspace.file ("long.flac"), frames);

    // The lightest quality and large blocks keep the render of over 4 GB as short as the tool
    // allows.
    const auto run = workspace.run ({ "long.flac", "out.wav", "--set", "quality=1", "--block", "65536" });
    INFO (run.err);
    REQUIRE (run.exitCode == 0);
    CHECK (run.out.contains ("(RF64, 24-bit integer"));
    SF_INFO written {};
    auto* output = sf_open (workspace.file ("out.wav").getFullPathName().toRawUTF8(), SFM_READ, &written);
    REQUIRE (output != nullptr);
    sf_close (output);
    CHECK ((written.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64);
    CHECK (written.frames == frames);
}

TEST_CASE ("On a terminal the progress is drawn over one line", "[render]")
{
    Workspace workspace;
    juce::WavAudioFormat wav;
    writeAudio (workspace.file ("long.wav"), wav, testSignal (1, 8000 * 40, 8000.0), 8000.0, 16);
    const auto folder = workspace.folder.getFullPathName().toStdString();

    int terminal = -1;
    // forkpty gives the child a pseudo-terminal for stdin, stdout and stderr, and gives the parent
    // the other end to read.
    const auto child = ::forkpty (&terminal, nullptr, nullptr, nullptr);

    if (child < 0)
    {
        WARN ("skipped: no pseudo-terminal here (" << std::strerror (errno) << ")");
        return;
    }

    if (child == 0)
    {
        const auto quiet = ::open ("/dev/null", O_WRONLY);

        // stdout goes to /dev/null, so only stderr, where the progress goes, reaches the terminal.
        if (quiet < 0 || ::dup2 (quiet, STDOUT_FILENO) < 0 || ::chdir (folder.c_str()) != 0)
            ::_exit (126);

        ::execl (CORVALLINE_RENDER_TOOL, CORVALLINE_RENDER_TOOL, "long.wav", "out.wav", "--block", "4096",
                 static_cast<char*> (nullptr));
        ::_exit (127);
    }

    std::string shown;
    char chunk[256];

    // Reads until the terminal reports end or error; on Linux, reading the pseudo-terminal fails
    // once the child has closed its side.
    for (ssize_t n; (n = ::read (terminal, chunk, sizeof (chunk))) > 0;)
        shown.append (chunk, (size_t) n);

    ::close (terminal);
    int status = 0;
    REQUIRE (::waitpid (child, &status, 0) == child);
    INFO (shown);
    CHECK ((WIFEXITED (status) && WEXITSTATUS (status) == 0));
    // Successive reports begin with a carriage return and no line end, so each one is drawn over
    // the one before it.
    CHECK (shown.find ("\rcorvalline-render: 50% rendered\rcorvalline-render: 60% rendered") != std::string::npos);
    // Everything shown holds exactly one line end, so every progress report shares a single line.
    CHECK (std::count (shown.begin(), shown.end(), '\n') == 1);
}
