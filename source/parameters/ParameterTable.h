#pragma once

#include "engine/EngineParams.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

// The eleven parameter IDs. They are also the keys of the stored state, so
// they are part of the file formats.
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
} // namespace ParameterIds

struct ParameterSpec;

// The window's text for a plain value.
using ValueToText = juce::String (*) (const ParameterSpec&, double plainValue);

// The host's text with the unit after it.
juce::String numberText (const ParameterSpec&, double plainValue);
// "Off" below the parameter's off cutoff, whole units with the unit above.
juce::String wholeNumberOrOffText (const ParameterSpec&, double plainValue);
juce::String switchText (const ParameterSpec&, double plainValue);
juce::String choiceText (const ParameterSpec&, double plainValue);

// How a plain value reaches the engine's snapshot: which field, and in what form.
using EngineFeed = void (*) (EngineParams&, float plainValue) noexcept;

namespace EngineFeeds
{
template <float EngineParams::*field>
void plain (EngineParams& p, float value) noexcept { p.*field = value; }

template <float EngineParams::*field>
void percentAsFraction (EngineParams& p, float value) noexcept { p.*field = value * 0.01f; }

template <bool EngineParams::*field>
void switchedOn (EngineParams& p, float value) noexcept { p.*field = value > 0.5f; }

template <int EngineParams::*field>
void choiceIndex (EngineParams& p, float value) noexcept { p.*field = (int) value; }
} // namespace EngineFeeds

// A parameter's choice texts, in index order.
struct ChoiceNames
{
    const char* const* names = nullptr;
    int size = 0;
};

inline constexpr const char* qualityChoices[] { "1x / Off", "2x", "4x", "8x" };

// Everything the plug-in states about one parameter: the host's view (ID,
// name, range, default, unit label), the window's (text, caption, tooltip,
// choices) and the engine's (the field it feeds).
struct ParameterSpec
{
    enum class Kind { continuous, toggle, choice };

    const char* id;
    const char* name;
    Kind kind;

    // The range of plain values and its step. The skew puts the centre value
    // at the middle of a control's travel; a centre that is not strictly
    // inside the range leaves the range linear.
    float minimum;
    float maximum;
    float interval;
    float centre;

    // Plain: a choice's index, a switch's 0 or 1.
    float defaultValue;

    // The window's text after a number, " dB"; the host's unit label is it
    // without the leading space.
    const char* unitSuffix;
    int decimals;
    // Values below it read "Off".
    std::optional<float> offBelow;
    ValueToText valueToText;
    ChoiceNames choices;

    // The window's caption and hover hint (none where empty).
    const char* caption;
    const char* tooltip;

    EngineFeed feed;

    juce::NormalisableRange<float> range() const;
    juce::String unitLabel() const { return juce::String (unitSuffix).trimStart(); }
    juce::String text (double plainValue) const { return valueToText (*this, plainValue); }

    // The plain value the window reads from a typed text: a word it shows,
    // else the leading number, taken into the range as the host takes it.
    double value (const juce::String& text) const;
};

// The value that a word the window shows names, case ignored: a choice's
// text or either half of "1x / Off", a switch's "On" or "Off", and "Off" for
// a parameter that reads Off at the bottom of its range. Nothing otherwise.
std::optional<float> valueOfWord (const ParameterSpec&, const juce::String& word);

// A number as the window shows it, unit after it or not, case ignored:
// "-24 dB", "4:1", "50%" give "-24", "4", "50".
juce::String withoutUnit (const ParameterSpec&, const juce::String& text);

// The parameters in the order in which the host lists them and the plug-in
// creates, caches and checks them. Each entry: ID, name, kind; minimum,
// maximum, step, centre, default, unit suffix, decimals, off cutoff, text,
// choices; caption, tooltip; the engine field it feeds.
inline constexpr std::array<ParameterSpec, 11> parameterTable { {
    { ParameterIds::threshold, "Threshold", ParameterSpec::Kind::continuous,
      -60.0f, 0.0f, 0.1f, -30.0f, -18.0f, " dB", 1, {}, numberText, {},
      "THRESHOLD", "Lower threshold for more compression. Start with 1-2 dB on a mix bus.",
      EngineFeeds::plain<&EngineParams::thresholdDb> },
    { ParameterIds::ratio, "Ratio", ParameterSpec::Kind::continuous,
      1.0f, 20.0f, 0.01f, 4.0f, 2.0f, ":1", 2, {}, numberText, {},
      "RATIO", "Continuous ratio from 1:1 to 20:1. Double-click for 2:1.",
      EngineFeeds::plain<&EngineParams::ratio> },
    { ParameterIds::attack, "Attack", ParameterSpec::Kind::continuous,
      0.1f, 100.0f, 0.01f, 10.0f, 30.0f, " ms", 2, {}, numberText, {},
      "ATTACK", "Continuous attack: 0.1-100 ms. Slower settings preserve more transient attack.",
      EngineFeeds::plain<&EngineParams::attackMs> },
    { ParameterIds::release, "Release", ParameterSpec::Kind::continuous,
      20.0f, 2000.0f, 1.0f, 300.0f, 300.0f, " ms", 0, {}, numberText, {},
      "RELEASE", "Continuous release: 20-2000 ms. Auto uses a fast recovery with a slower program-dependent component.",
      EngineFeeds::plain<&EngineParams::releaseMs> },
    { ParameterIds::makeup, "Output", ParameterSpec::Kind::continuous,
      -18.0f, 24.0f, 0.1f, 0.0f, 0.0f, " dB", 1, {}, numberText, {},
      "OUTPUT", "Wet-path output gain. Match Level measures 3 seconds at 100% Mix, then sets this control.",
      EngineFeeds::plain<&EngineParams::makeupDb> },
    { ParameterIds::mix, "Mix", ParameterSpec::Kind::continuous,
      0.0f, 100.0f, 0.1f, 50.0f, 100.0f, " %", 1, {}, numberText, {},
      "MIX", "Delay-aligned parallel mix. 0% is dry; 100% is compressed.",
      EngineFeeds::percentAsFraction<&EngineParams::mix> },
    { ParameterIds::hpf, "Sidechain HPF", ParameterSpec::Kind::continuous,
      0.0f, 400.0f, 1.0f, 100.0f, 80.0f, " Hz", 0, EngineParams::hpfOffBelowHz, wholeNumberOrOffText, {},
      "SIDECHAIN HPF", "Filters the detector only. Below 10 Hz is Off. Higher settings reduce bass-driven pumping.",
      EngineFeeds::plain<&EngineParams::hpfHz> },
    { ParameterIds::link, "Stereo Link", ParameterSpec::Kind::continuous,
      0.0f, 100.0f, 1.0f, 50.0f, 100.0f, " %", 0, {}, numberText, {},
      "STEREO LINK", "100%: linked stereo. 0%: independent left/right compression. Inactive on mono tracks.",
      EngineFeeds::percentAsFraction<&EngineParams::link> },
    { ParameterIds::autoRelease, "Auto Release", ParameterSpec::Kind::toggle,
      0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "", 0, {}, switchText, {},
      "AUTO RELEASE", "",
      EngineFeeds::switchedOn<&EngineParams::autoRelease> },
    { ParameterIds::quality, "Oversampling", ParameterSpec::Kind::choice,
      0.0f, 3.0f, 1.0f, 0.0f, 1.0f, "", 0, {}, choiceText,
      { qualityChoices, (int) std::size (qualityChoices) },
      "OVERSAMPLING",
      "FIR oversampling of the compression engine. Higher quality uses more CPU. Latency stays fixed across modes.",
      EngineFeeds::choiceIndex<&EngineParams::quality> },
    { ParameterIds::bypass, "Bypass", ParameterSpec::Kind::toggle,
      0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "", 0, {}, switchText, {},
      "BYPASS", "",
      EngineFeeds::switchedOn<&EngineParams::bypass> },
} };

// The position of a parameter in the table. Meant for constant IDs: an
// unknown one is a compile error in a constant expression.
constexpr size_t parameterIndex (std::string_view id)
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (id == parameterTable[i].id)
            return i;

    throw "no parameter with this ID";
}

constexpr const ParameterSpec& parameterSpec (std::string_view id) { return parameterTable[parameterIndex (id)]; }

// The entry for an ID from outside (a command line, a document); nullptr if none.
const ParameterSpec* findParameterSpec (const juce::String& id);

namespace ParameterIds
{
inline constexpr auto all = []
{
    std::array<const char*, parameterTable.size()> ids {};

    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;

    return ids;
}();
} // namespace ParameterIds

// One value in the choice's range for each of its texts.
static_assert (parameterSpec (ParameterIds::quality).maximum + 1.0f
               == (float) parameterSpec (ParameterIds::quality).choices.size);
