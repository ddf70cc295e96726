/*
 * Writes 32-bit integer PCM WAV files through JUCE's AudioFormatWriter interface. The constructor
 * writes a 44-byte header with zero sizes, write() appends interleaved samples and counts their
 * bytes, and the destructor seeks back to the start to rewrite the header with the final sizes
 * before flushing. A write that would push the sizes past what 32 bits hold is refused.
 */
#include "IntegerWavWriter.h"

namespace
{
constexpr int headerBytes = 44;
constexpr int bytesPerSample = 4;

class Int32WavWriter final : public juce::AudioFormatWriter
{
public:
    Int32WavWriter (juce::OutputStream* stream, double rate, unsigned int channels)
        : AudioFormatWriter (stream, "WAV file", rate, channels, 32)
    {
        writeHeader();
    }

    ~Int32WavWriter() override
    {
        if (output->setPosition (0))
            writeHeader();

        output->flush();
    }

    // The samples arrive as full-scale 32-bit integers, already clipped.
    bool write (const int** channels, int numSamples) override
    {
        const auto frameBytes = (juce::uint64) numChannels * bytesPerSample;

        // Keeps the RIFF size (36 + data bytes) within 32 bits; for stereo each frame adds 8 bytes
        // to the running total.
        if (numSamples < 0 || dataBytes + (juce::uint64) numSamples * frameBytes > 0xffffffffu - headerBytes)
            return false;

        for (int i = 0; i < numSamples; ++i)
            for (unsigned int c = 0; c < numChannels; ++c)
                if (! output->writeInt (channels[c] != nullptr ? channels[c][i] : 0))
                    return false;

        dataBytes += (juce::uint64) numSamples * frameBytes;
        return true;
    }

private:
    void writeHeader()
    {
        const auto blockAlign = (int) numChannels * bytesPerSample;
        output->write ("RIFF", 4);
        // The RIFF size excludes the 8 bytes of "RIFF" and this field itself: 36 + data bytes.
        output->writeInt ((int) (juce::uint32) (headerBytes - 8 + dataBytes));
        output->write ("WAVEfmt ", 8);
        output->writeInt (16);
        output->writeShort (1); // integer PCM
        output->writeShort ((short) numChannels);
        output->writeInt ((int) sampleRate);
        // The byte rate; for 48000 Hz stereo, 48000 × 8 = 384000.
        output->writeInt ((int) sampleRate * blockAlign);
        output->writeShort ((short) blockAlign);
        output->writeShort (32);
        output->write ("data", 4);
        output->writeInt ((int) (juce::uint32) dataBytes);
    }

    juce::uint64 dataBytes = 0;
};
} // namespace

std::unique_ptr<juce::AudioFormatWriter> createInt32WavWriter (juce::OutputStream* stream, double sampleRate,
                                                               unsigned int numChannels)
{
    return std::make_unique<Int32WavWriter> (stream, sampleRate, numChannels);
}
