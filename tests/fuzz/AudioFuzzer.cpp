// Feeds arbitrary bytes to the render tool's audio reader as if they were a
// file: libsndfile takes them from memory, and the reader's header checks and
// block reads run as the tool runs them. Besides the sanitizers it checks that
// a read never reports more frames than asked for.
#include "AudioFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int blockFrames = 4096;

// Compressed formats may unfold a small input into long audio; what the
// reader does with it shows well before this.
constexpr juce::int64 maxFramesRead = 1 << 22;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto opened = AudioInput::openMemory (data, size);

    // The tool renders mono and stereo only; more channels are read here too.
    if (opened.input == nullptr || opened.input->channels() < 1 || opened.input->channels() > 8)
        return 0;

    auto& input = *opened.input;
    juce::AudioBuffer<float> buffer (input.channels(), blockFrames);

    for (juce::int64 total = 0; total < maxFramesRead;)
    {
        const auto got = input.read (buffer, blockFrames);

        if (got < 0 || got > blockFrames)
        {
            std::fprintf (stderr, "audio fuzzer: a read returned %d frames\n", got);
            std::abort();
        }

        total += got;

        if (got < blockFrames)
            break;
    }

    input.readError();
    return 0;
}
