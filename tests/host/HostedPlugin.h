#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// One built plug-in to test: the format a host loads it through and where it lies.
struct PluginUnderTest
{
    juce::String formatName; // "VST3" or "LV2"
    juce::String path;       // VST3: the bundle, or on Windows its inner module file; LV2: the bundle folder
};

// The builds named on the command line (see HostMain.cpp).
std::vector<PluginUnderTest>& pluginsUnderTest();

// The folder of factory .vstpreset files named on the command line, if any.
juce::File& vst3PresetFolder();

// Whether a decoy module was loaded into the global scope before any plug-in.
bool& decoyLoaded();

// Where the [.render-alone] test writes its output, if named on the command line.
juce::File& renderTarget();

// A plug-in instance loaded as a DAW loads it: through JUCE's format classes,
// from the built files, on the message thread, with no display needed.
// Loading failures throw, with a message that says what was missing.
class HostedPlugin
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int numChannels = 2;

    explicit HostedPlugin (const PluginUnderTest& target);

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return pluginDescription; }

    // Prepares for playback at 48 kHz in 512-sample blocks, and gives the
    // latency report time to reach the host.
    void prepare();

    // Runs the input through the plug-in in blocks of the given length (by
    // default the one it was prepared for); returns the output.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, int blockLength = blockSize);

    // The parameter the host lists under this name; throws when there is none.
    juce::AudioProcessorParameter& parameter (const juce::String& name);

    // Runs the message loop for a while, as a DAW's would between calls.
    static void pumpMessages (int milliseconds = 200);

private:
    PluginUnderTest target;
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
