/*
 * Reads and writes audio through libsndfile. AudioInput opens either a descriptor from SafeFile or
 * a caller's memory through virtual I/O callbacks, keeps the channels, rate, format and frame
 * count, and recovers from the library's log the longer frame count that a truncated header
 * claims. chooseOutputFormat maps an output path's extension to a container and the first
 * subformat the library accepts, turning WAV into RF64 when the length is unknown or too large.
 * AudioOutput writes interleaved floats with clipping on, and its finish closes the file, then
 * reopens the descriptor to check what it holds.
 */
#include "AudioFiles.h"

#include "state/SafeFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
// The library's messages may quote bytes of the file, which need not be
// valid text: only printable ASCII is kept.
juce::String printable (const char* text)
{
    std::string kept;

    // A char may be signed, so bytes above 127 compare below the space and also become '?'.
    for (; *text != 0; ++text)
        kept += *text >= ' ' && *text <= '~' ? *text : '?';

    return juce::String (kept.c_str());
}

juce::String libraryError (SNDFILE* file)
{
    // With a null file the library reports its last failed open; trailing full stops go so the
    // text can sit inside a sentence.
    return printable (sf_strerror (file)).trimCharactersAtEnd (".");
}

int bytesPerSample (int format)
{
    // Zero marks encodings without a fixed sample width, which callers treat as not plain samples.
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// The library clamps a header's claim to what the file holds and says so only
// in its log: "data : <bytes> (should be <bytes>)" for WAV and its kin, "Frame
// count read from 'COMM' chunk (<frames>) not equal to ..." for AIFF. The log
// quotes the file's own bytes, so it is searched as bytes, never decoded.
juce::int64 claimedFramesInLog (SNDFILE* file, const SF_INFO& info)
{
    char log[16384] {};
    // One byte less than the zeroed buffer is passed, so the text always ends in a terminator.
    sf_command (file, SFC_GET_LOG_INFO, log, (int) sizeof (log) - 1);
    const std::string text (log);

    const std::string commClaim ("Frame count read from 'COMM' chunk (");

    if (const auto at = text.find (commClaim); at != std::string::npos)
        return std::strtoll (text.c_str() + at + commClaim.size(), nullptr, 10);

    // The WAV log gives bytes, so the claim is divided by the frame size: "data : 96000 (should be
    // ...)" for 16-bit stereo gives 24000 frames.
    const auto frameBytes = (juce::int64) bytesPerSample (info.format) * info.channels;
    const std::string dataClaim ("data : ");

    for (size_t start = 0; frameBytes > 0 && start < text.size();)
    {
        // A missing newline yields npos, so the last line runs to the end and the next start
        // passes the size.
        const auto end = std::min (text.find ('\n', start), text.size());
        const auto line = text.substr (start, end - start);
        const auto at = line.find (dataClaim);

        // Only a line whose first text is "data : " and that also says "(should be" counts, so
        // other log lines naming data are skipped.
        if (at != std::string::npos && at == line.find_first_not_of (' ') && line.find ("(should be") != std::string::npos)
            return std::strtoll (line.c_str() + at + dataClaim.size(), nullptr, 10) / frameBytes;

        start = end + 1;
    }

    // Zero means no claim was found; openFile then records none.
    return 0;
}

// One row per file extension; several extensions share a container and name.
struct Container
{
    const char* extension;
    const char* name;
    int major;
    int lossySubformat; // 0 where samples keep their own format
};

constexpr Container containers[] {
    { "wav", "WAV", SF_FORMAT_WAV, 0 },
    { "rf64", "RF64", SF_FORMAT_RF64, 0 },
    { "w64", "Wave64", SF_FORMAT_W64, 0 },
    { "aif", "AIFF", SF_FORMAT_AIFF, 0 },
    { "aiff", "AIFF", SF_FORMAT_AIFF, 0 },
    { "aifc", "AIFF", SF_FORMAT_AIFF, 0 }, // AIFF-C where the samples need it
    { "flac", "FLAC", SF_FORMAT_FLAC, 0 },
    { "caf", "CAF", SF_FORMAT_CAF, 0 },
    { "au", "AU", SF_FORMAT_AU, 0 },
    { "snd", "AU", SF_FORMAT_AU, 0 },
    { "ogg", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS },
    { "oga", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS },
    { "opus", "Ogg Opus", SF_FORMAT_OGG, SF_FORMAT_OPUS },
    { "mp3", "MP3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III },
};

juce::String writableExtensions()
{
    juce::StringArray extensions;

    for (const auto& container : containers)
        extensions.add (container.extension);

    return extensions.joinIntoString (", ");
}

bool isLossy (int format)
{
    // A format is lossy when its subformat is the encoding of a lossy row: Vorbis, Opus or MPEG
    // layer III.
    for (const auto& container : containers)
        if (container.lossySubformat != 0 && (format & SF_FORMAT_SUBMASK) == container.lossySubformat)
            return true;

    return false;
}

bool canWrite (int format, int channels, int sampleRate)
{
    SF_INFO info {};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check (&info) != 0;
}

// The input's sample format first, then the finest that the container holds.
std::vector<int> subformatsToTry (const Container& container, int inputFormat)
{
    // A lossy container gets only its own encoding, with no fallbacks.
    if (container.lossySubformat != 0)
        return { container.lossySubformat };

    std::vector<int> subformats;
    const auto input = inputFormat & SF_FORMAT_SUBMASK;

    // 8-bit samples are unsigned in the WAV family and signed elsewhere.
    if (input == SF_FORMAT_PCM_U8 || input == SF_FORMAT_PCM_S8)
    {
        const auto unsignedFirst = container.major == SF_FORMAT_WAV || container.major == SF_FORMAT_RF64
                                   || container.major == SF_FORMAT_W64;
        subformats = unsignedFirst ? std::vector<int> { SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8 }
                                   : std::vector<int> { SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8 };
    }
    // Samples, not an encoding that another container may name but not write.
    else if (bytesPerSample (input) > 0)
    {
        subformats = { input };
    }

    // Fallbacks follow even when they repeat the input's format: an Ogg Vorbis input, with no
    // sample width, written as WAV tries float, then 24-bit, then 16-bit.
    subformats.insert (subformats.end(), { SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16 });
    return subformats;
}

// A WAV file's sizes are 32-bit numbers; beyond them (with room for a
// latency's worth of frames and the header) the RF64 form is written.
bool fitsWav (int format, int channels, juce::int64 frames)
{
    constexpr juce::int64 wavDataLimit = 0xffffffffLL - (1 << 20);
    // An encoding with no fixed width is counted at 8 bytes, the widest sample.
    const auto sampleBytes = bytesPerSample (format) > 0 ? bytesPerSample (format) : 8;
    // Stereo float uses 8 bytes per frame, so a file fits while frames + 65536 stay below about
    // 536.7 million, roughly three hours at 48 kHz.
    return (frames + 65536) * channels * sampleBytes < wavDataLimit;
}

struct MemorySource
{
    const char* data;
    sf_count_t size;
    sf_count_t position = 0;
};

sf_count_t memoryLength (void* source)
{
    return static_cast<MemorySource*> (source)->size;
}

sf_count_t memorySeek (sf_count_t offset, int whence, void* user)
{
    auto& source = *static_cast<MemorySource*> (user);
    // SEEK_SET, and any other whence, measures from zero.
    const auto base = whence == SEEK_CUR ? source.position : whence == SEEK_END ? source.size
                                                                                : 0;

    // As in a file, a position past the end is allowed, and reads there find nothing.
    if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base)
        return -1;

    // The new position is also the return value the library expects.
    return source.position = base + offset;
}

sf_count_t memoryRead (void* destination, sf_count_t count, void* user)
{
    auto& source = *static_cast<MemorySource*> (user);
    // A position past the end leaves nothing available, so the read returns zero.
    const auto available = std::max ((sf_count_t) 0, source.size - source.position);
    const auto n = std::clamp (count, (sf_count_t) 0, available);
    if (n > 0)
        std::memcpy (destination, source.data + source.position, (size_t) n);

    source.position += n;
    return n;
}

sf_count_t memoryWrite (const void*, sf_count_t, void*)
{
    // The memory is only ever opened for reading, so writes report zero bytes.
    return 0;
}

sf_count_t memoryTell (void* user)
{
    return static_cast<MemorySource*> (user)->position;
}
} // namespace

struct AudioInput::Source : MemorySource
{
};

// Exactly one source is set: memory with descriptor -1, or a descriptor with no memory.
AudioInput::AudioInput (std::unique_ptr<Source> memory, int descriptor)
    : source (std::move (memory)), fileDescriptor (descriptor)
{
}

AudioInput::~AudioInput()
{
    if (file != nullptr)
        sf_close (file);

    // The library was told not to close the descriptor, so it is closed here after the file.
    if (fileDescriptor >= 0)
        ::close (fileDescriptor);
}

AudioInput::Opened AudioInput::open (const std::string& path)
{
    SafeFile::Refusal refusal;
    const auto descriptor = SafeFile::openRegularFile (path, refusal);

    if (descriptor < 0)
        return { nullptr, refusal == SafeFile::Refusal::missing      ? "no such file"
                          : refusal == SafeFile::Refusal::notRegular ? "it is not a regular file"
                                                                     : "it cannot be opened" };

    std::unique_ptr<AudioInput> input (new AudioInput (nullptr, descriptor));
    const auto error = input->openFile();
    return error.isEmpty() ? Opened { std::move (input), {} } : Opened { nullptr, error };
}

AudioInput::Opened AudioInput::openMemory (const void* data, size_t size)
{
    // The bytes are not copied, so the caller's buffer must outlive the input.
    auto source = std::make_unique<Source>();
    source->data = static_cast<const char*> (data);
    source->size = (sf_count_t) size;
    std::unique_ptr<AudioInput> input (new AudioInput (std::move (source), -1));
    const auto error = input->openFile();
    return error.isEmpty() ? Opened { std::move (input), {} } : Opened { nullptr, error };
}

juce::String AudioInput::openFile()
{
    // One static table of callbacks serves every memory input; the source pointer tells them
    // apart.
    static SF_VIRTUAL_IO memoryIo { memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell };
    SF_INFO info {};
    file = source != nullptr ? sf_open_virtual (&memoryIo, SFM_READ, &info, source.get())
                             : sf_open_fd (fileDescriptor, SFM_READ, &info, SF_FALSE);

    if (file == nullptr)
        return "not an audio file that libsndfile reads (" + libraryError (nullptr) + ")";

    channelCount = info.channels;
    rate = info.samplerate;
    fileFormat = info.format;
    frameCount = info.frames;
    const auto claim = claimedFramesInLog (file, info);
    // A claim counts only when it exceeds the frames the library will deliver; otherwise claimed
    // stays 0.
    claimed = claim > frameCount ? claim : 0;
    return {};
}

bool AudioInput::lengthIsKnown() const noexcept
{
    // Zero and SF_COUNT_MAX both mean the length is unknown.
    return frameCount > 0 && frameCount < SF_COUNT_MAX;
}

int AudioInput::read (juce::AudioBuffer<float>& buffer, int numFrames)
{
    jassert (buffer.getNumChannels() == channelCount && buffer.getNumSamples() >= numFrames);
    // Reusing the vector avoids a new allocation when the block size repeats.
    interleaved.resize ((size_t) (numFrames * channelCount));
    const auto got = (int) sf_readf_float (file, interleaved.data(), numFrames);

    for (int channel = 0; channel < channelCount; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        // Only the frames read are written; the rest of the buffer keeps its earlier contents.
        for (int i = 0; i < got; ++i)
            samples[i] = interleaved[(size_t) (i * channelCount + channel)];
    }

    return got;
}

juce::String AudioInput::readError() const
{
    return sf_error (file) != SF_ERR_NO_ERROR ? libraryError (file) : juce::String();
}

OutputFormat chooseOutputFormat (const std::string& output, int inputFormat, int channels, int sampleRate,
                                 juce::int64 frames, bool lengthIsKnown)
{
    // Only the part after the last '/' is searched, so dots in folder names are ignored:
    // "out/mix.v2/track" has no extension.
    const auto name = output.substr (output.rfind ('/') == std::string::npos ? 0 : output.rfind ('/') + 1);
    const auto dot = name.rfind ('.');
    // A name whose only dot comes first, such as ".wav", has no extension.
    std::string extensionBytes = dot == std::string::npos || dot == 0 ? std::string() : name.substr (dot + 1);

    for (auto& byte : extensionBytes)
        byte = (char) std::tolower ((unsigned char) byte);

    // Only printable ASCII can name a format, and only that is shown.
    const auto extension = juce::String (juce::CharPointer_ASCII (
        std::all_of (extensionBytes.begin(), extensionBytes.end(), [] (char c) { return c > ' ' && c < 0x7f; })
            ? extensionBytes.c_str()
            : "?"));

    for (const auto& container : containers)
    {
        if (extension != container.extension)
            continue;

        for (const auto subformat : subformatsToTry (container, inputFormat))
        {
            if (! canWrite (container.major | subformat, channels, sampleRate))
                continue;

            // A WAV output of unknown or too great a length is written as RF64 with the same
            // samples, still named WAV and marked for downgrade.
            if (container.major == SF_FORMAT_WAV && ! (lengthIsKnown && fitsWav (subformat, channels, frames)))
                return { SF_FORMAT_RF64 | subformat, "WAV", {}, true };

            return { container.major | subformat, container.name, {}, false };
        }

        // Once every subformat is refused, the error names this container; no other row is tried.
        return { 0, container.name, "cannot write " + juce::String (channels) + "-channel audio at " + juce::String (sampleRate) + " Hz as " + container.name, false };
    }

    return { 0, {}, (extensionBytes.empty() ? juce::String ("it has no extension to name its format") : "its extension " + (extension == "?" ? juce::String() : "'." + extension + "' ") + "names no format that can be written") + " (" + writableExtensions() + ")", false };
}

juce::String describeSamples (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return "8-bit integer";
        case SF_FORMAT_PCM_16: return "16-bit integer";
        case SF_FORMAT_PCM_24: return "24-bit integer";
        case SF_FORMAT_PCM_32: return "32-bit integer";
        case SF_FORMAT_FLOAT: return "32-bit floating point";
        case SF_FORMAT_DOUBLE: return "64-bit floating point";
        default: break;
    }

    SF_FORMAT_INFO info {};
    info.format = format & SF_FORMAT_SUBMASK;
    // Other encodings take the library's own name, or "encoded" when it has none.
    return sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, (int) sizeof (info)) == 0 ? info.name : "encoded";
}

bool clipsAtFullScale (int format)
{
    const auto subformat = format & SF_FORMAT_SUBMASK;
    // Integer samples clip at full scale; float, double and encodings of no fixed width do not.
    return bytesPerSample (subformat) > 0 && subformat != SF_FORMAT_FLOAT && subformat != SF_FORMAT_DOUBLE;
}

AudioOutput::AudioOutput (SNDFILE* openFile, int descriptor, int fileFormat, int channelCount, int rate)
    : file (openFile), fileDescriptor (descriptor), format (fileFormat), channels (channelCount), sampleRate (rate)
{
}

AudioOutput::~AudioOutput()
{
    if (file != nullptr)
        sf_close (file);
}

AudioOutput::Created AudioOutput::create (int descriptor, const OutputFormat& chosen, int channels, int sampleRate)
{
    const auto format = chosen.format;
    SF_INFO info {};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    // The descriptor stays open after the file closes, which finish needs to read it back.
    auto* file = sf_open_fd (descriptor, SFM_WRITE, &info, SF_FALSE);

    if (file == nullptr)
        return { nullptr, libraryError (nullptr) };

    // Clipping also scales floats to integers by the same power of two that
    // reading divides by, so that integer samples pass unchanged.
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    if (chosen.rf64WhenLarge)
        sf_command (file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    return { std::unique_ptr<AudioOutput> (new AudioOutput (file, descriptor, format, channels, sampleRate)), {} };
}

bool AudioOutput::write (const juce::AudioBuffer<float>& buffer, int start, int numFrames)
{
    interleaved.resize ((size_t) (numFrames * channels));

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, start);

        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) (i * channels + channel)] = samples[i];
    }

    const auto written = sf_writef_float (file, interleaved.data(), numFrames);
    // Frames count even when a write falls short, so finish compares what was really written.
    framesWritten += written;
    return written == numFrames;
}

juce::String AudioOutput::finish()
{
    // The library does not report a failure to complete the file when it
    // closes it, so what it wrote is read back.
    const auto writeError = sf_error (file) != SF_ERR_NO_ERROR ? libraryError (file) : juce::String();
    sf_close (file);
    // Clearing the pointer keeps the destructor from closing the file again.
    file = nullptr;

    if (writeError.isNotEmpty())
        return writeError;

    // Reading back starts at the beginning of the same descriptor; lseek returns the new offset, 0
    // on success.
    if (::lseek (fileDescriptor, 0, SEEK_SET) != 0)
        return "it cannot be read back";

    SF_INFO info {};
    auto* written = sf_open_fd (fileDescriptor, SFM_READ, &info, SF_FALSE);

    if (written == nullptr)
        return "it cannot be read back: " + libraryError (nullptr);

    sf_close (written);
    container = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 ? "RF64" : "WAV";

    // Frame counts are compared only for lossless formats; channels and rate are always checked.
    if (info.channels != channels || info.samplerate != sampleRate || (! isLossy (format) && info.frames != framesWritten))
        return "it holds " + juce::String (info.frames) + " of the " + juce::String (framesWritten)
               + " sample frames written";

    return {};
}
