#pragma once

#include "engine/EngineParams.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

// The eleven parameter IDs, named in code as the window names the controls.
// The IDs are also the keys of the stored state, so they are part of the file
// formats and stay as they are.
namespace ParameterIds
{
inline constexpr const char* threshold = "threshold";
inline constexpr const char* ratio = "ratio";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* output = "makeup";
inline constexpr const char* mix = "mix";
inline constexpr const char* sidechainHpf = "hpf";
inline constexpr const char* stereoLink = "link";
inline constexpr const char* autoRelease = "auto";
inline constexpr const char* oversampling = "quality";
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

inline constexpr const char* oversamplingChoices[] { "1x / Off", "2x", "4x", "8x" };

// Everything the plug-in states about one parameter: the host's view (ID,
// name, range, default, unit label), the window's (text, caption, tooltip,
// choices) and the engine's (the field it feeds).
struct ParameterSpec
{
    enum class Kind
    {
        continuous,
        toggle,
        choice
    };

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

    // The window's caption and hover hint (none where empty), and the title
    // screen readers announce for its control.
    const char* caption;
    const char* tooltip;
    const char* accessibleTitle;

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

// One row of the table, every field named where it is given, in the order of
// ParameterSpec's fields: ParameterRow (id, name, kind).minimum (-60.0f)...
// A field a row leaves out is empty: no unit, no decimals, no off cutoff, no
// choices, no caption, tooltip or accessible title.
class ParameterRow
{
public:
    constexpr ParameterRow (const char* id, const char* name, ParameterSpec::Kind kind)
        : spec { id, name, kind, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, "", 0, {}, nullptr, {}, "", "", "", nullptr }
    {
    }

    // clang-format off
    constexpr ParameterRow minimum (float value) const { auto row = *this; row.spec.minimum = value; return row; }
    constexpr ParameterRow maximum (float value) const { auto row = *this; row.spec.maximum = value; return row; }
    constexpr ParameterRow interval (float value) const { auto row = *this; row.spec.interval = value; return row; }
    constexpr ParameterRow centre (float value) const { auto row = *this; row.spec.centre = value; return row; }
    constexpr ParameterRow defaultValue (float value) const { auto row = *this; row.spec.defaultValue = value; return row; }
    constexpr ParameterRow unitSuffix (const char* value) const { auto row = *this; row.spec.unitSuffix = value; return row; }
    constexpr ParameterRow decimals (int value) const { auto row = *this; row.spec.decimals = value; return row; }
    constexpr ParameterRow offBelow (float value) const { auto row = *this; row.spec.offBelow = value; return row; }
    constexpr ParameterRow valueToText (ValueToText value) const { auto row = *this; row.spec.valueToText = value; return row; }
    constexpr ParameterRow choices (ChoiceNames value) const { auto row = *this; row.spec.choices = value; return row; }
    constexpr ParameterRow caption (const char* value) const { auto row = *this; row.spec.caption = value; return row; }
    constexpr ParameterRow tooltip (const char* value) const { auto row = *this; row.spec.tooltip = value; return row; }
    constexpr ParameterRow accessibleTitle (const char* value) const { auto row = *this; row.spec.accessibleTitle = value; return row; }
    constexpr ParameterRow feed (EngineFeed value) const { auto row = *this; row.spec.feed = value; return row; }
    // clang-format on

    constexpr operator ParameterSpec() const { return spec; }

private:
    ParameterSpec spec;
};

// The parameters in the order in which the host lists them and the plug-in
// creates, caches and checks them.
// clang-format off
inline constexpr std::array<ParameterSpec, 11> parameterTable { {
    ParameterRow (ParameterIds::threshold, "Threshold", ParameterSpec::Kind::continuous)
        .minimum (-60.0f).maximum (0.0f).interval (0.1f).centre (-30.0f).defaultValue (-18.0f)
        .unitSuffix (" dB").decimals (1).valueToText (numberText)
        .caption ("THRESHOLD").tooltip ("Lower threshold for more compression. Start with 1-2 dB on a mix bus.")
        .accessibleTitle ("Threshold")
        .feed (EngineFeeds::plain<&EngineParams::thresholdDb>),
    ParameterRow (ParameterIds::ratio, "Ratio", ParameterSpec::Kind::continuous)
        .minimum (1.0f).maximum (20.0f).interval (0.01f).centre (4.0f).defaultValue (2.0f)
        .unitSuffix (":1").decimals (2).valueToText (numberText)
        .caption ("RATIO").tooltip ("Continuous ratio from 1:1 to 20:1. Double-click for 2:1.")
        .accessibleTitle ("Ratio")
        .feed (EngineFeeds::plain<&EngineParams::ratio>),
    ParameterRow (ParameterIds::attack, "Attack", ParameterSpec::Kind::continuous)
        .minimum (0.1f).maximum (100.0f).interval (0.01f).centre (10.0f).defaultValue (30.0f)
        .unitSuffix (" ms").decimals (2).valueToText (numberText)
        .caption ("ATTACK").tooltip ("Continuous attack: 0.1-100 ms. Slower settings preserve more transient attack.")
        .accessibleTitle ("Attack")
        .feed (EngineFeeds::plain<&EngineParams::attackMs>),
    ParameterRow (ParameterIds::release, "Release", ParameterSpec::Kind::continuous)
        .minimum (20.0f).maximum (2000.0f).interval (1.0f).centre (300.0f).defaultValue (300.0f)
        .unitSuffix (" ms").decimals (0).valueToText (numberText)
        .caption ("RELEASE")
        .tooltip ("Continuous release: 20-2000 ms. Auto uses a fast recovery with a slower program-dependent component.")
        .accessibleTitle ("Release")
        .feed (EngineFeeds::plain<&EngineParams::releaseMs>),
    ParameterRow (ParameterIds::output, "Output", ParameterSpec::Kind::continuous)
        .minimum (-18.0f).maximum (24.0f).interval (0.1f).centre (0.0f).defaultValue (0.0f)
        .unitSuffix (" dB").decimals (1).valueToText (numberText)
        .caption ("OUTPUT").tooltip ("Wet-path output gain. Match Level measures 3 seconds at 100% Mix, then sets this control.")
        .accessibleTitle ("Output gain")
        .feed (EngineFeeds::plain<&EngineParams::outputDb>),
    ParameterRow (ParameterIds::mix, "Mix", ParameterSpec::Kind::continuous)
        .minimum (0.0f).maximum (100.0f).interval (0.1f).centre (50.0f).defaultValue (100.0f)
        .unitSuffix (" %").decimals (1).valueToText (numberText)
        .caption ("MIX").tooltip ("Delay-aligned parallel mix. 0% is dry; 100% is compressed.")
        .accessibleTitle ("Mix")
        .feed (EngineFeeds::percentAsFraction<&EngineParams::mix>),
    ParameterRow (ParameterIds::sidechainHpf, "Sidechain HPF", ParameterSpec::Kind::continuous)
        .minimum (0.0f).maximum (400.0f).interval (1.0f).centre (100.0f).defaultValue (80.0f)
        .unitSuffix (" Hz").decimals (0).offBelow (EngineParams::sidechainHpfOffBelowHz).valueToText (wholeNumberOrOffText)
        .caption ("SIDECHAIN HPF")
        .tooltip ("Filters the detector only. Below 10 Hz is Off. Higher settings reduce bass-driven pumping.")
        .accessibleTitle ("Sidechain high-pass filter")
        .feed (EngineFeeds::plain<&EngineParams::sidechainHpfHz>),
    ParameterRow (ParameterIds::stereoLink, "Stereo Link", ParameterSpec::Kind::continuous)
        .minimum (0.0f).maximum (100.0f).interval (1.0f).centre (50.0f).defaultValue (100.0f)
        .unitSuffix (" %").decimals (0).valueToText (numberText)
        .caption ("STEREO LINK")
        .tooltip ("100%: linked stereo. 0%: independent left/right compression. Inactive on mono tracks.")
        .accessibleTitle ("Stereo link")
        .feed (EngineFeeds::percentAsFraction<&EngineParams::stereoLink>),
    ParameterRow (ParameterIds::autoRelease, "Auto Release", ParameterSpec::Kind::toggle)
        .minimum (0.0f).maximum (1.0f).interval (1.0f).centre (0.0f).defaultValue (0.0f)
        .valueToText (switchText)
        .caption ("AUTO RELEASE")
        .accessibleTitle ("Auto release")
        .feed (EngineFeeds::switchedOn<&EngineParams::autoRelease>),
    ParameterRow (ParameterIds::oversampling, "Oversampling", ParameterSpec::Kind::choice)
        .minimum (0.0f).maximum (3.0f).interval (1.0f).centre (0.0f).defaultValue (1.0f)
        .valueToText (choiceText).choices ({ oversamplingChoices, (int) std::size (oversamplingChoices) })
        .caption ("OVERSAMPLING")
        .tooltip ("FIR oversampling of the compression engine. Higher quality uses more CPU. Latency stays fixed across modes.")
        .accessibleTitle ("Oversampling")
        .feed (EngineFeeds::choiceIndex<&EngineParams::oversampling>),
    ParameterRow (ParameterIds::bypass, "Bypass", ParameterSpec::Kind::toggle)
        .minimum (0.0f).maximum (1.0f).interval (1.0f).centre (0.0f).defaultValue (0.0f)
        .valueToText (switchText)
        .caption ("BYPASS")
        .accessibleTitle ("Bypass")
        .feed (EngineFeeds::switchedOn<&EngineParams::bypass>),
} };
// clang-format on

// A row that leaves out its range, text or engine field fails to compile.
static_assert ([] {
    for (const auto& spec : parameterTable)
        if (! (spec.minimum < spec.maximum) || ! (spec.interval > 0.0f) || spec.valueToText == nullptr
            || spec.feed == nullptr)
            return false;

    return true;
}());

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
inline constexpr auto all = [] {
    std::array<const char*, parameterTable.size()> ids {};

    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;

    return ids;
}();
} // namespace ParameterIds

// One value in the choice's range for each of its texts.
static_assert (parameterSpec (ParameterIds::oversampling).maximum + 1.0f
               == (float) parameterSpec (ParameterIds::oversampling).choices.size);
