#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The eleven parameter IDs, in the order the plug-in lists them everywhere
// (creation, raw-value cache, state validation). They are also the keys of the
// stored state, so they are part of the file formats.
namespace ParameterIds
{
inline constexpr const char* threshold = "threshold";
inline constexpr const char* ratio = "ratio";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* makeup = "makeup";
inline constexpr const char* mix = "mix";
inline constexpr const char* hpf = "hpf";
inline constexpr const char* link = "link";
inline constexpr const char* autoRelease = "auto";
inline constexpr const char* quality = "quality";
inline constexpr const char* bypass = "bypass";

inline constexpr std::array<const char*, 11> all { threshold, ratio, attack, release, makeup, mix,
                                                   hpf, link, autoRelease, quality, bypass };
} // namespace ParameterIds

constexpr int parameterVersionHint = 1;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                        const juce::String& id, const juce::String& name,
                        float minimum, float maximum, float interval, float centre,
                        float defaultValue, const juce::String& label);
