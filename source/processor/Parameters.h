#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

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

// The eleven parameters with their ranges, defaults and units, in the order of
// ParameterIds::all. The processor's layout is made of them, and so are the
// ranges that stored documents are checked against.
std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters();

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The plain value that a text gives a parameter, as stored documents and the
// render tool's settings write it: the whole text one finite number in the C
// locale's notation (leading white space allowed), whatever the process locale,
// and inside the parameter's range. Nothing otherwise, with the reason.
struct PlainValueCheck
{
    enum class Refusal { none, notANumber, outsideRange };

    float value = 0.0f;
    Refusal refusal = Refusal::none;

    bool accepted() const noexcept { return refusal == Refusal::none; }
};

PlainValueCheck checkPlainValue (const juce::RangedAudioParameter& parameter, const juce::String& text);
