#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// One settings change from the command line; the changes apply in the order given.
struct SettingStep
{
    enum class Kind
    {
        setParameter,
        factoryPreset,
        presetFile
    };

    Kind kind;
    juce::String argument; // "id=value", a preset name or number, or a file path
};

// What the command line asks for. Parsing checks only the shape of the
// arguments; parameter IDs, ranges and presets are checked against the
// processor when the steps are applied.
// The paths are the command line's bytes, used exactly as given.
struct RenderOptions
{
    std::optional<std::string> input, output;
    std::vector<SettingStep> steps;
    int blockSize = 512;
    bool compensateLatency = false;
    bool listPresets = false;
    std::optional<std::string> savePresetFile;

    bool hasAudioFiles() const { return input.has_value(); }
};

struct ParsedOptions
{
    RenderOptions options;
    juce::String error; // empty when the command line was understood
};

// The arguments as the command line's bytes; only option values that are not
// paths are read as text.
ParsedOptions parseRenderOptions (const std::vector<std::string>& arguments);

// A path or other bytes as they may be shown on a terminal: valid UTF-8 is
// kept, while control characters, bytes that are not UTF-8 and the backslash
// are written as \xNN escapes.
juce::String printableBytes (const std::string& bytes);

extern const char* const renderUsage;
