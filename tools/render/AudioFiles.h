#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <vector>

// Audio files through libsndfile. Samples travel as floats scaled alike in both
// directions, so integer samples come back bit for bit.
struct sf_private_tag;

// An audio file open for reading.
class AudioInput
{
public:
    struct Opened
    {
        std::unique_ptr<AudioInput> input;
        juce::String refusal; // why the file cannot be read, when input is null
    };

    // A regular file, opened so that nothing can block.
    static Opened open (const std::string& path);

    // Bytes in memory, which must outlive the input.
    static Opened openMemory (const void* data, size_t size);

    ~AudioInput();

    int channels() const noexcept { return channelCount; }
    double sampleRate() const noexcept { return rate; }
    int format() const noexcept { return fileFormat; } // libsndfile's major and subformat

    // The frames that the library found in the file.
    juce::int64 frames() const noexcept { return frameCount; }

    // Whether the file states its length; a stream written to a pipe, such
    // as FLAC, may leave it out.
    bool lengthIsKnown() const noexcept;

    // The frames that the header claims, when the library found it claiming
    // more than the file holds; 0 otherwise.
    juce::int64 claimedFrames() const noexcept { return claimed; }

    // The open file's descriptor; -1 for bytes in memory.
    int descriptor() const noexcept { return fileDescriptor; }

    // Reads up to numFrames frames into the buffer's first channels; fewer
    // only at the end of the audio or on an error.
    int read (juce::AudioBuffer<float>& buffer, int numFrames);

    // Why the last read stopped short; empty at the end of the audio.
    juce::String readError() const;

private:
    struct Source;

    AudioInput (std::unique_ptr<Source> source, int descriptor);
    juce::String openFile();

    std::unique_ptr<Source> source;
    int fileDescriptor = -1;
    sf_private_tag* file = nullptr;
    int channelCount = 0, rate = 0, fileFormat = 0;
    juce::int64 frameCount = 0, claimed = 0;
    std::vector<float> interleaved;
};

// What an output file's name asks for: libsndfile's format, or why none fits.
struct OutputFormat
{
    int format = 0;
    juce::String containerName; // "WAV", "FLAC", ...
    juce::String refusal;
    bool rf64WhenLarge = false; // RF64 that the library writes as WAV when the data fits
};

// The container follows the output's extension (the path's bytes after the
// last dot of its last part); the input's sample format is kept where that
// container holds it. A WAV file that may grow too long for its 32-bit sizes,
// because the input is long or its length is not known, is written as RF64
// when the data turns out to need it.
OutputFormat chooseOutputFormat (const std::string& output, int inputFormat, int channels, int sampleRate,
                                 juce::int64 frames, bool lengthIsKnown);

// "16-bit integer", "32-bit floating point", or libsndfile's name of the encoding.
juce::String describeSamples (int format);

// Integer samples clip beyond full scale; floating-point ones and the lossy
// encoders' input keep them.
bool clipsAtFullScale (int format);

// An audio file written to an open descriptor, which it does not close.
class AudioOutput
{
public:
    struct Created
    {
        std::unique_ptr<AudioOutput> output;
        juce::String refusal;
    };

    static Created create (int descriptor, const OutputFormat& format, int channels, int sampleRate);
    ~AudioOutput();

    // False once a write fails; finish() says why.
    bool write (const juce::AudioBuffer<float>& buffer, int start, int numFrames);

    // Completes the file and reads it back: why it does not hold every frame
    // written in the format asked for, or empty when it does.
    juce::String finish();

    // The container as read back by finish(): "WAV" or "RF64" for a WAV file
    // that could grow; empty before.
    const juce::String& writtenContainer() const noexcept { return container; }

private:
    AudioOutput (sf_private_tag* file, int descriptor, int format, int channels, int sampleRate);

    sf_private_tag* file;
    int fileDescriptor;
    int format, channels, sampleRate;
    juce::int64 framesWritten = 0;
    std::vector<float> interleaved;
    juce::String container;
};
