#include "RenderOptions.h"

const char* const renderUsage =
    "usage: corvalline-render IN OUT [--set id=value]... [--block N] [--compensate-latency]\n"
    "                         [--preset NAME|NUMBER] [--preset-file FILE] [--save-preset FILE]\n"
    "       corvalline-render --list-presets\n"
    "       corvalline-render [--preset ...] [--preset-file ...] [--set ...] --save-preset FILE\n"
    "       corvalline-render --version\n"
    "Reads a mono or stereo audio file (WAV, RF64, AIFF, FLAC, Ogg, MP3 and what else libsndfile\n"
    "reads) and writes OUT in the format its extension names (wav, rf64, w64, aiff, aifc, flac, caf,\n"
    "au, ogg, opus, mp3), at the input's rate and, where that format holds it, its bit depth.\n"
    "Values are given as the window shows them: --set threshold=-24, --set ratio=4:1,\n"
    "--set mix=50%, --set quality=8x, --set hpf=off, --set bypass=on.\n"
    "Settings options apply in the order given.";

namespace
{
constexpr int maximumBlockSize = 65536;

bool parseBlockSize (const juce::String& text, int& blockSize)
{
    if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 6)
        return false;

    blockSize = text.getIntValue();
    return blockSize >= 1 && blockSize <= maximumBlockSize;
}
} // namespace

ParsedOptions parseRenderOptions (const juce::StringArray& arguments)
{
    ParsedOptions parsed;
    auto& options = parsed.options;
    juce::StringArray files;

    const auto fail = [&parsed] (const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto takesValue = argument == "--set" || argument == "--block" || argument == "--preset"
                                || argument == "--preset-file" || argument == "--save-preset";

        if (takesValue && i + 1 >= arguments.size())
            return fail (argument + " needs a value");

        const auto value = takesValue ? arguments[++i] : juce::String();

        if (argument == "--set")
            options.steps.push_back ({ SettingStep::Kind::setParameter, value });
        else if (argument == "--preset")
            options.steps.push_back ({ SettingStep::Kind::factoryPreset, value });
        else if (argument == "--preset-file")
            options.steps.push_back ({ SettingStep::Kind::presetFile, value });
        else if (argument == "--save-preset")
            options.savePresetFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (argument == "--block")
        {
            if (! parseBlockSize (value, options.blockSize))
                return fail ("--block needs a whole number from 1 to " + juce::String (maximumBlockSize)
                             + ", not '" + value + "'");
        }
        else if (argument == "--compensate-latency")
            options.compensateLatency = true;
        else if (argument == "--list-presets")
            options.listPresets = true;
        else if (argument.startsWith ("-") && argument.length() > 1)
            return fail ("unknown option '" + argument + "'");
        else
            files.add (argument);
    }

    if (files.size() == 2)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        options.input = cwd.getChildFile (files[0]);
        options.output = cwd.getChildFile (files[1]);
    }
    else if (! files.isEmpty() || ! (options.listPresets || options.savePresetFile != juce::File()))
    {
        return fail ("expected an input and an output file");
    }

    return parsed;
}
