// The factory presets as hosts' own preset browsers offer them: the VST3
// .vstpreset files (in the build, or where a package installed them) and the
// LV2 bundle's presets. Loading one must give the preset's values and name.
#include <catch2/catch.hpp>

#include "HostedPlugin.h"
#include "state/FactoryPresets.h"

#include <algorithm>
#include <cstring>

namespace
{
struct PresetValue
{
    const char* parameterName;
    float plainValue;
    bool isSwitch = false; // normalised and plain values are the same
};

// The nine values a factory preset sets, by the names hosts list.
std::vector<PresetValue> valuesOf (const FactoryPreset& preset)
{
    return { { "Threshold", preset.thresholdDb }, { "Ratio", preset.ratio }, { "Attack", preset.attackMs }, { "Release", preset.releaseMs }, { "Output", preset.outputDb }, { "Mix", preset.mixPercent }, { "Sidechain HPF", preset.sidechainHpfHz }, { "Stereo Link", preset.stereoLinkPercent }, { "Auto Release", preset.autoRelease ? 1.0f : 0.0f, true } };
}

// Each parameter to the end of its range farther from its default, so that
// a preset that failed to load shows.
void moveEveryParameterAway (HostedPlugin& plugin)
{
    for (auto* p : plugin.instance().getParameters())
        p->setValue (p->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
}

// Plain values go through the host's own conversion, so that the check holds
// for either format's scale (JUCE's LV2 hosting reads no numbers for switches).
void checkValues (HostedPlugin& plugin, const FactoryPreset& preset)
{
    for (const auto& expected : valuesOf (preset))
    {
        auto& parameter = plugin.parameter (expected.parameterName);
        INFO (expected.parameterName << " should be " << expected.plainValue << ", reads "
                                     << parameter.getCurrentValueAsText());
        const auto normalised = expected.isSwitch ? expected.plainValue
                                                  : parameter.getValueForText (juce::String (expected.plainValue));
        CHECK (parameter.getValue() == Approx (normalised).margin (1.0e-6));
    }
}

const PluginUnderTest* findPluginUnderTest (const juce::String& formatName)
{
    const auto& plugins = pluginsUnderTest();
    const auto found = std::find_if (plugins.begin(), plugins.end(),
                                     [&] (const auto& p) { return p.formatName == formatName; });
    return found == plugins.end() ? nullptr : &*found;
}

juce::String presetFileName (const FactoryPreset& preset)
{
    return preset.name.replace (" / ", " - ") + ".vstpreset";
}

// The component state chunk of a .vstpreset file: the chunk list's offset
// ends the 40-byte header; each list entry is an id, an offset and a size.
juce::MemoryBlock componentStateOf (const juce::MemoryBlock& presetFile)
{
    juce::MemoryInputStream in (presetFile, false);
    char id[4] {};
    in.setPosition (40);
    in.setPosition (in.readInt64());

    if (in.read (id, 4) != 4 || std::memcmp (id, "List", 4) != 0)
        return {};

    for (int entries = in.readInt(); entries > 0 && in.read (id, 4) == 4; --entries)
    {
        const auto offset = in.readInt64();
        const auto size = in.readInt64();

        if (std::memcmp (id, "Comp", 4) == 0 && offset >= 0 && size >= 0
            && offset + size <= (juce::int64) presetFile.getSize())
            return { presetFile.begin() + offset, (size_t) size };
    }

    return {};
}

juce::String presetNameStoredIn (const juce::MemoryBlock& presetFile)
{
    const auto state = componentStateOf (presetFile);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    return xml != nullptr ? xml->getStringAttribute ("presetName") : "(no state document)";
}

// A .vstpreset file applied through the hosted plug-in's VST3 interface, as a
// host's preset browser applies it. Fails unless the file's class ID is the plug-in's.
bool applyPresetFile (juce::AudioPluginInstance& instance, const juce::MemoryBlock& presetFile)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        explicit Visitor (const juce::MemoryBlock& f) : file (f) {}
        void visitVST3Client (const VST3Client& client) override { applied = client.setPreset (file); }
        const juce::MemoryBlock& file;
        bool applied = false;
    } visitor { presetFile };

    instance.getExtensions (visitor);
    return visitor.applied;
}

// The current state as a host writes it to a .vstpreset file.
juce::MemoryBlock presetFileSavedBy (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { preset = client.getPreset(); }
        juce::MemoryBlock preset;
    } visitor;

    instance.getExtensions (visitor);
    return visitor.preset;
}

juce::AudioBuffer<float> silentBlock()
{
    juce::AudioBuffer<float> block (HostedPlugin::numChannels, HostedPlugin::blockSize);
    block.clear();
    return block;
}
} // namespace

TEST_CASE ("Each factory .vstpreset gives its preset's values and name, and the plug-in saves it back byte for byte", "[host][presets]")
{
    const auto* target = findPluginUnderTest ("VST3");
    const auto folder = vst3PresetFolder();

    if (target == nullptr || folder == juce::File())
    {
        WARN ("No VST3 build with a folder of factory .vstpreset files named");
        return;
    }

    const auto& presets = getFactoryPresets();
    CAPTURE (folder.getFullPathName());
    CHECK (folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset").size() == (int) presets.size());

    HostedPlugin plugin (*target);
    plugin.prepare();

    for (const auto& preset : presets)
    {
        const auto file = folder.getChildFile (presetFileName (preset));
        INFO (file.getFileName());
        juce::MemoryBlock bytes;
        REQUIRE (file.loadFileAsData (bytes));

        moveEveryParameterAway (plugin);
        plugin.process (silentBlock());
        REQUIRE (applyPresetFile (plugin.instance(), bytes));
        HostedPlugin::pumpMessages();

        checkValues (plugin, preset);
        CHECK (presetNameStoredIn (bytes) == preset.name);
        CHECK (presetFileSavedBy (plugin.instance()) == bytes);
    }
}

TEST_CASE ("An LV2 host lists the twelve factory presets by name, and each applies its values", "[host][presets]")
{
    const auto* target = findPluginUnderTest ("LV2");

    if (target == nullptr)
    {
        WARN ("No LV2 build named");
        return;
    }

    HostedPlugin plugin (*target);
    plugin.prepare();
    auto& instance = plugin.instance();
    const auto& presets = getFactoryPresets();

    // Hosts list the presets in an order of their own.
    juce::StringArray listed, expected;

    for (int i = 0; i < instance.getNumPrograms(); ++i)
        listed.add (instance.getProgramName (i));

    for (const auto& preset : presets)
        expected.add (preset.name);

    listed.sort (false);
    expected.sort (false);
    REQUIRE (listed == expected);

    for (int program = 0; program < instance.getNumPrograms(); ++program)
    {
        const auto name = instance.getProgramName (program);
        INFO (name);
        const auto preset = std::find_if (presets.begin(), presets.end(), [&] (auto& p) { return p.name == name; });
        REQUIRE (preset != presets.end());

        moveEveryParameterAway (plugin);
        plugin.process (silentBlock());
        instance.setCurrentProgram (program);
        // The plug-in reports a restored state's values with its next block.
        plugin.process (silentBlock());
        HostedPlugin::pumpMessages();

        checkValues (plugin, *preset);
    }
}
