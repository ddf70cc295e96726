/*
 * Walks the chunk headers of a WAV, RF64, AIFF or AIFF-C file to compare the sample frames its
 * header claims with the frames its bytes hold after the sample data starts. findAudioDataExtent
 * checks the twelve-byte container header and hands the stream to the WAV or AIFF walker. Each
 * walker seeks to every chunk by absolute position, so a chunk body read only in part never shifts
 * the next header. Without the chunks that locate the data, the result is empty.
 */
#include "AudioDataExtent.h"

namespace
{
// In RF64 a data chunk size of all ones means the real size is in the ds64 chunk.
constexpr juce::uint32 unknownSize = 0xffffffff;

juce::String readChunkId (juce::InputStream& input)
{
    char id[4] = {};
    return input.read (id, 4) == 4 ? juce::String (id, 4) : juce::String();
}

juce::int64 framesIn (juce::int64 bytes, juce::int64 bytesPerFrame)
{
    // A negative byte count, from data that starts past the file's end, gives zero frames; a
    // partial last frame is dropped, so 10 bytes at 4 per frame give 2.
    return juce::jmax ((juce::int64) 0, bytes) / bytesPerFrame;
}

std::optional<AudioDataExtent> findWavExtent (juce::InputStream& input, bool isRf64)
{
    const auto fileSize = input.getTotalLength();
    juce::int64 rf64DataBytes = -1;
    juce::int64 bytesPerFrame = 0;

    // The loop needs 8 bytes for a chunk header; each step moves at least 8 bytes on, so it always
    // ends.
    for (auto position = (juce::int64) 12; position + 8 <= fileSize;)
    {
        input.setPosition (position);
        const auto id = readChunkId (input);
        const auto size = (juce::uint32) input.readInt();
        const auto body = position + 8;

        if (id == "ds64")
        {
            input.readInt64(); // the RIFF size
            rf64DataBytes = input.readInt64();
        }
        else if (id == "fmt ")
        {
            input.skipNextBytes (12); // format, channels, rate, byte rate
            // This is the block alignment, read unsigned; a zero leaves any later data chunk
            // rejected.
            bytesPerFrame = (juce::uint16) input.readShort();
        }
        else if (id == "data")
        {
            // A data chunk met before fmt has no frame size, so nothing is returned.
            if (bytesPerFrame <= 0)
                return {};

            const auto claimedBytes = isRf64 && size == unknownSize ? rf64DataBytes : (juce::int64) size;
            return AudioDataExtent { framesIn (claimedBytes, bytesPerFrame), framesIn (fileSize - body, bytesPerFrame) };
        }

        // Chunk bodies of odd size are padded to even: a 5-byte chunk at 12 puts the next header
        // at 26.
        position = body + size + (size & 1);
    }

    return {};
}

// The chunks may come in any order, so the sample data is measured once both
// the frame count (COMM) and the data's place (SSND) are known.
std::optional<AudioDataExtent> findAiffExtent (juce::InputStream& input)
{
    const auto fileSize = input.getTotalLength();
    juce::int64 claimedFrames = -1, bytesPerFrame = 0, dataStart = -1, chunkDataBytes = 0;

    for (auto position = (juce::int64) 12; position + 8 <= fileSize;)
    {
        input.setPosition (position);
        const auto id = readChunkId (input);
        const auto size = (juce::uint32) input.readIntBigEndian();
        const auto body = position + 8;

        if (id == "COMM")
        {
            const auto channels = (juce::uint16) input.readShortBigEndian();
            claimedFrames = (juce::uint32) input.readIntBigEndian();
            const auto bits = (juce::uint16) input.readShortBigEndian();
            // Bits round up to whole bytes: stereo 24-bit gives 6 bytes per frame, and 20-bit
            // samples take 3 bytes each.
            bytesPerFrame = (juce::int64) channels * ((bits + 7) / 8);
        }
        else if (id == "SSND")
        {
            const auto offset = (juce::uint32) input.readIntBigEndian();
            // The SSND body opens with an 8-byte offset and block size; the samples start offset
            // bytes after that.
            dataStart = body + 8 + offset;
            chunkDataBytes = (juce::int64) size - 8 - offset;
        }

        position = body + size + (size & 1);
    }

    if (claimedFrames < 0 || bytesPerFrame <= 0 || dataStart < 0)
        return {};

    // The chunk's own size bounds the data as well as the file's end does.
    const auto heldBytes = juce::jmin (chunkDataBytes, fileSize - dataStart);
    return AudioDataExtent { claimedFrames, framesIn (heldBytes, bytesPerFrame) };
}
} // namespace

std::optional<AudioDataExtent> findAudioDataExtent (juce::InputStream& input)
{
    input.setPosition (0);
    const auto container = readChunkId (input);
    input.readInt(); // the container's size, which the chunks are checked against instead
    const auto type = readChunkId (input);

    if ((container == "RIFF" || container == "RF64") && type == "WAVE")
        return findWavExtent (input, container == "RF64");

    if (container == "FORM" && (type == "AIFF" || type == "AIFC"))
        return findAiffExtent (input);

    return {};
}
