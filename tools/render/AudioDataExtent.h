#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How many sample frames a WAV or AIFF file's header claims, and how many the
// file really holds after the start of its sample data. A header written by a
// recorder that stopped early, or a hostile one, may claim far more.
struct AudioDataExtent
{
    juce::int64 claimedFrames;
    juce::int64 heldFrames;

    juce::int64 usableFrames() const { return juce::jmin (claimedFrames, heldFrames); }
    bool isTruncated() const { return heldFrames < claimedFrames; }
};

// Reads the chunk headers of a WAV (RIFF or RF64) or AIFF (AIFF or AIFC) file;
// nothing when the chunks that locate the sample data are missing or malformed.
std::optional<AudioDataExtent> findAudioDataExtent (juce::InputStream& input);
