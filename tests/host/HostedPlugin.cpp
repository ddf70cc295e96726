#include "HostedPlugin.h"

#include <stdexcept>

namespace
{
// Hosts store this URI in their sessions, so it must never change.
constexpr const char* lv2Uri = "https://tarnwick.example/plugins/corvalline";

[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& formatName)
{
    if (formatName == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();

#if JUCE_PLUGINHOST_LV2
    if (formatName == "LV2")
        return std::make_unique<juce::LV2PluginFormat>();
#endif

    fail ("this host test was built without " + formatName + " hosting");
}

// A DAW scans a VST3 module file directly; an LV2 bundle becomes known by
// searching the folder that holds it, and the plug-in is then found by its URI.
juce::PluginDescription findPlugin (juce::AudioPluginFormat& format, const PluginUnderTest& target)
{
    const juce::File file (target.path);

    if (! file.exists())
        fail (target.formatName + " build not found: " + target.path);

    juce::OwnedArray<juce::PluginDescription> found;

    if (target.formatName == "LV2")
    {
        format.searchPathsForPlugins (juce::FileSearchPath (file.getParentDirectory().getFullPathName()), false, false);
        format.findAllTypesForFile (found, lv2Uri);
    }
    else
    {
        format.findAllTypesForFile (found, target.path);
    }

    if (found.size() != 1)
        fail (juce::String (found.size()) + " plug-ins found in " + target.path + ", expected exactly one");

    return *found[0];
}
} // namespace

std::vector<PluginUnderTest>& pluginsUnderTest()
{
    static std::vector<PluginUnderTest> plugins;
    return plugins;
}

juce::File& vst3PresetFolder()
{
    static juce::File folder;
    return folder;
}

bool& decoyLoaded()
{
    static bool loaded = false;
    return loaded;
}

juce::File& renderTarget()
{
    static juce::File file;
    return file;
}

HostedPlugin::HostedPlugin (const PluginUnderTest& targetToLoad)
    : target (targetToLoad),
      format (makeFormat (target.formatName)),
      pluginDescription (findPlugin (*format, target))
{
    juce::String error;
    plugin = format->createInstanceFromDescription (pluginDescription, sampleRate, blockSize, error);

    if (plugin == nullptr)
        fail ("could not create an instance from " + target.path + ": " + error);
}

void HostedPlugin::prepare()
{
    plugin->prepareToPlay (sampleRate, blockSize);

    // An LV2 plug-in reports its latency through an output port, which it only
    // writes while running: a host learns it from the first block.
    if (target.formatName == "LV2")
    {
        juce::AudioBuffer<float> silence (numChannels, blockSize);
        silence.clear();
        process (silence);
    }

    pumpMessages();
}

juce::AudioBuffer<float> HostedPlugin::process (const juce::AudioBuffer<float>& input, int blockLength)
{
    auto output = input;
    juce::MidiBuffer midi;

    for (int pos = 0; pos < output.getNumSamples(); pos += blockLength)
    {
        const int length = juce::jmin (blockLength, output.getNumSamples() - pos);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), pos, length);
        midi.clear();
        plugin->processBlock (block, midi);
    }

    return output;
}

juce::AudioProcessorParameter& HostedPlugin::parameter (const juce::String& name)
{
    for (auto* p : plugin->getParameters())
        if (p->getName (100) == name)
            return *p;

    fail ("the host lists no parameter named \"" + name + "\"");
}

void HostedPlugin::pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
