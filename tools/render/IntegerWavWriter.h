#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// A writer for 32-bit integer PCM WAV files. JUCE's own WAV writer stores
// every 32-bit file as floating point, which would change a file's format.
// Takes ownership of the stream, which must be able to seek back to patch the
// header's sizes when the writer is destroyed.
std::unique_ptr<juce::AudioFormatWriter> createInt32WavWriter (juce::OutputStream* stream, double sampleRate,
                                                               unsigned int numChannels);
