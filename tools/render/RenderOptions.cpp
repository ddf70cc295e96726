/*
 * Turns the command line's byte strings into RenderOptions and renders arbitrary bytes for
 * messages. Options are matched as text, while paths keep their exact bytes from the raw
 * arguments. Each value-taking option consumes the next argument. Any other argument that is not
 * an option counts as a file, and the file count is checked at the end.
 */
#include "RenderOptions.h"

const char* const renderUsage =
    "usage: corvalline-render IN OUT [--set name=value]... [--block N] [--compensate-latency]\n"
    "                         [--preset NAME|NUMBER] [--preset-file FILE] [--save-preset FILE]\n"
    "       corvalline-render --list-presets\n"
    "       corvalline-render [--preset ...] [--preset-file ...] [--set ...] --save-preset FILE\n"
    "       corvalline-render --version\n"
    "Reads a mono or stereo audio file (WAV, RF64, AIFF, FLAC, Ogg, MP3 and what else libsndfile\n"
    "reads) and writes OUT in the format its extension names (wav, rf64, w64, aiff, aifc, flac, caf,\n"
    "au, ogg, opus, mp3), at the input's rate and, where that format holds it, its bit depth.\n"
    "Values are given as the window shows them: --set threshold=-24, --set ratio=4:1,\n"
    "--set mix=50%, --set quality=8x (or quality=8), --set hpf=off, --set bypass=on. A name is\n"
    "the ID below or the window's caption with words joined by '-' (output, sidechain-hpf).\n"
    "Settings options apply in the order given.";

namespace
{
constexpr int maximumBlockSize = 65536;

bool parseBlockSize (const juce::String& text, int& blockSize)
{
    // The empty check is needed because containsOnly accepts an empty string. At most six digits
    // keeps getIntValue from overflowing before the range check; "007" gives 7, while "0" is
    // refused.
    if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 6)
        return false;

    blockSize = text.getIntValue();
    return blockSize >= 1 && blockSize <= maximumBlockSize;
}
} // namespace

juce::String printableBytes (const std::string& bytes)
{
    juce::String shown;
    const auto* text = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto size = bytes.size();

    for (size_t i = 0; i < size;)
    {
        // The length of a well-formed UTF-8 sequence of a printable character
        // starting here, or 0.
        size_t length = 0;
        const auto lead = text[i];

        // The backslash is escaped too, so a shown "\x" always stands for an escape.
        if (lead >= 0x20 && lead < 0x7f && lead != '\\')
            length = 1;
        else if (lead >= 0xc2 && lead <= 0xf4)
        {
            // Lead bytes C2–DF start 2-byte sequences, E0–EF 3-byte ones and F0–F4 4-byte ones;
            // C0, C1 and F5–FF can only be overlong or out of range.
            length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3
                                                   : 4;

            // A sequence cut off by the end of the bytes is escaped byte by byte.
            if (i + length > size)
                length = 0;

            for (size_t k = 1; k < length; ++k)
                if ((text[i + k] & 0xc0) != 0x80)
                    length = 0;

            // Overlong, surrogate and out-of-range forms.
            if (length == 3 && ((lead == 0xe0 && text[i + 1] < 0xa0) || (lead == 0xed && text[i + 1] >= 0xa0)))
                length = 0;

            // After F0, a second byte below 0x90 is overlong. After F4, one at 0x90 or above lies
            // past U+10FFFF.
            if (length == 4 && ((lead == 0xf0 && text[i + 1] < 0x90) || (lead == 0xf4 && text[i + 1] >= 0x90)))
                length = 0;

            // The C1 control characters, U+0080 to U+009F.
            if (length == 2 && lead == 0xc2 && text[i + 1] < 0xa0)
                length = 0;
        }

        if (length == 0)
        {
            // For example, the byte 0x1b is shown as "\x1b".
            shown << "\\x" << juce::String::toHexString ((int) lead).paddedLeft ('0', 2);
            ++i;
        }
        else
        {
            shown << juce::String::fromUTF8 (bytes.data() + i, (int) length);
            i += length;
        }
    }

    return shown;
}

ParsedOptions parseRenderOptions (const std::vector<std::string>& rawArguments)
{
    ParsedOptions parsed;
    auto& options = parsed.options;
    std::vector<std::string> files;
    juce::StringArray arguments;

    // The text copies serve only for matching options and reading values; paths are taken from
    // rawArguments.
    for (const auto& argument : rawArguments)
        arguments.add (juce::String::fromUTF8 (argument.data(), (int) argument.size()));

    // Returns a copy of everything parsed so far with the error set, so the caller can check only
    // the error.
    const auto fail = [&parsed] (const juce::String& message) {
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

        // The pre-increment moves i onto the value, so the next line reads the value's own bytes;
        // without a value, it reads the option's.
        const auto value = takesValue ? arguments[++i] : juce::String();
        const auto& valueBytes = rawArguments[(size_t) i];

        if (argument == "--set")
            options.steps.push_back ({ SettingStep::Kind::setParameter, value });
        else if (argument == "--preset")
            options.steps.push_back ({ SettingStep::Kind::factoryPreset, value });
        else if (argument == "--preset-file")
            options.steps.push_back ({ SettingStep::Kind::presetFile, value });
        else if (argument == "--save-preset")
            options.savePresetFile = valueBytes;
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
            return fail ("unknown option '" + printableBytes (rawArguments[(size_t) i]) + "'");
        else
            files.push_back (rawArguments[(size_t) i]);
    }

    // Named by the word that does not fit, such as a setting that lost its --set.
    if (files.size() > 2)
        return fail ("unexpected argument '" + printableBytes (files[2]) + "' after the input and output files"
                     + (files[2].find ('=') != std::string::npos ? "; each setting needs its own --set" : ""));

    // Two files are the input and the output, in that order.
    if (files.size() == 2)
    {
        options.input = files[0];
        options.output = files[1];
    }
    else if (files.size() == 1)
    {
        return fail ("expected an output file after '" + printableBytes (files[0]) + "'");
    }
    else if (! (options.listPresets || options.savePresetFile.has_value()))
    {
        // With no files, the run must either list presets or save a preset file.
        return fail ("expected an input and an output file");
    }

    return parsed;
}
