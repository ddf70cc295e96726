// End-to-end checks of the built plug-in as a host sees it: identity, the
// parameter list, the reported latency, the audio and the saved state.
#include <catch2/catch.hpp>

#include "HangGuard.h"
#include "HostedPlugin.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr int expectedLatency = 73;

struct ExpectedParameter
{
    const char* id;
    const char* name;
};

// In the order the plug-in creates them.
const ExpectedParameter expectedParameters[] = {
    { "threshold", "Threshold" },
    { "ratio", "Ratio" },
    { "attack", "Attack" },
    { "release", "Release" },
    { "makeup", "Output" },
    { "mix", "Mix" },
    { "hpf", "Sidechain HPF" },
    { "link", "Stereo Link" },
    { "auto", "Auto Release" },
    { "quality", "Oversampling" },
    { "bypass", "Bypass" },
};
constexpr int numExpectedParameters = (int) std::size (expectedParameters);

// Runs the calling test case once for each build under test.
const PluginUnderTest& anyPluginUnderTest()
{
    return GENERATE (from_range (pluginsUnderTest()));
}

// Seeded noise plus two sines, peaking below 0.85: loud enough to be
// compressed hard at the default settings, and different in every sample.
juce::AudioBuffer<float> loudProgramme (int numSamples)
{
    juce::AudioBuffer<float> buffer (HostedPlugin::numChannels, numSamples);
    juce::Random random (20261217);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (float) i / (float) HostedPlugin::sampleRate;
            samples[i] = 0.3f * (random.nextFloat() * 2.0f - 1.0f)
                         + 0.3f * std::sin (juce::MathConstants<float>::twoPi * 110.0f * t + (float) c)
                         + 0.25f * std::sin (juce::MathConstants<float>::twoPi * 1700.0f * t);
        }
    }

    return buffer;
}

juce::AudioBuffer<float> sine (float amplitude, int numSamples)
{
    juce::AudioBuffer<float> buffer (HostedPlugin::numChannels, numSamples);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) i / (float) HostedPlugin::sampleRate));

    return buffer;
}

// The first sample from `start` on where the output is not exactly the input
// `delay` samples earlier, as "channel:index", or an empty string.
juce::String firstDifferenceFromDelayedInput (const juce::AudioBuffer<float>& input,
                                              const juce::AudioBuffer<float>& output, int delay, int start)
{
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = start; i < input.getNumSamples(); ++i)
            if (output.getSample (c, i) != input.getSample (c, i - delay))
                return juce::String (c) + ":" + juce::String (i);

    return {};
}

double rmsDb (const juce::AudioBuffer<float>& buffer, int start)
{
    double sum = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = start; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * (double) buffer.getSample (c, i);

    return 10.0 * std::log10 (sum / (double) (buffer.getNumChannels() * (buffer.getNumSamples() - start)));
}

// VST3 hosts list the parameters in creation order, and the host's bypass
// switch is the plug-in's own "Bypass", last in the list.
void checkVst3ParameterList (juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();
    REQUIRE (parameters.size() == numExpectedParameters);

    for (int i = 0; i < numExpectedParameters; ++i)
        CHECK (parameters[i]->getName (100) == expectedParameters[i].name);

    CHECK (plugin.getBypassParameter() == parameters.getLast());
}

// An LV2 host knows the parameters by URI and lists them in its own order; its
// bypass switch is the "enabled" port, which JUCE's LV2 wrapper ties to the
// plug-in's "bypass" parameter. So it lists one more entry than VST3.
void checkLv2ParameterList (juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();
    CHECK (parameters.size() == numExpectedParameters + 1);

    for (const auto& expected : expectedParameters)
    {
        INFO ("parameter \"" << expected.id << "\"");
        const auto uriSuffix = juce::String (":") + expected.id;
        const auto* parameter = std::find_if (parameters.begin(), parameters.end(), [&] (auto* p) {
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
            return hosted != nullptr && hosted->getParameterID().endsWith (uriSuffix);
        });

        REQUIRE (parameter != parameters.end());
        CHECK ((*parameter)->getName (100) == expected.name);
    }

    auto* hostBypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (plugin.getBypassParameter());
    REQUIRE (hostBypass != nullptr);
    CHECK (hostBypass->getParameterID() == "sym:enabled");
}
} // namespace

TEST_CASE ("A host sees Corvalline by Tarnwick with its eleven parameters", "[host]")
{
    const auto& target = anyPluginUnderTest();
    CAPTURE (target.formatName, target.path);
    HostedPlugin plugin (target);

    CHECK (plugin.description().name == "Corvalline");
    CHECK (plugin.description().manufacturerName == "Tarnwick");
    CHECK (plugin.instance().getName() == "Corvalline");

    if (target.formatName == "VST3")
    {
        // JUCE's LV2 hosting reads no version from the bundle.
        CHECK (plugin.description().version == "0.2.1");
        checkVst3ParameterList (plugin.instance());
    }
    else
    {
        checkLv2ParameterList (plugin.instance());
    }
}

TEST_CASE ("The host learns the latency once the plug-in is prepared", "[host]")
{
    const auto& target = anyPluginUnderTest();
    CAPTURE (target.formatName);
    HostedPlugin plugin (target);
    plugin.prepare();

    CHECK (plugin.instance().getLatencySamples() == expectedLatency);
}

TEST_CASE ("Where no compression may be heard, the output is the input delayed by the latency exactly", "[host]")
{
    const auto& target = anyPluginUnderTest();
    const bool hostBypass = GENERATE (false, true);
    CAPTURE (target.formatName, hostBypass);
    HostedPlugin plugin (target);
    plugin.prepare();

    // Set while playing: JUCE's LV2 hosting resets the bypass port when it prepares.
    if (hostBypass)
    {
        plugin.instance().getBypassParameter()->setValue (1.0f);
    }
    else
    {
        // Mix 0 % with the output gain at +24 dB: the gain must act on the
        // compressed signal only.
        plugin.parameter ("Mix").setValue (0.0f);
        plugin.parameter ("Output").setValue (1.0f);
    }

    const auto input = loudProgramme (24000);
    const auto output = plugin.process (input);

    // Past the 20 ms parameter ramps; the loud input would be compressed.
    CHECK (firstDifferenceFromDelayedInput (input, output, expectedLatency, 4800) == juce::String());
}

TEST_CASE ("A level above the threshold is reduced, one far below passes unchanged", "[host]")
{
    struct LevelCase
    {
        float amplitude;
        double minReductionDb, maxReductionDb;
    };

    // Default settings: threshold -18 dB, ratio 2, 2x oversampling. A 0 dBFS
    // sine peaks 18 dB over the threshold, where the static curve takes 9 dB;
    // between its peaks the detector falls and takes less.
    const auto level = GENERATE (values<LevelCase> ({ { 1.0f, 7.0, 9.0 }, { 0.01f, -0.02, 0.02 } }));
    const auto& target = anyPluginUnderTest();
    CAPTURE (target.formatName, level.amplitude);
    HostedPlugin plugin (target);
    plugin.prepare();

    const auto input = sine (level.amplitude, 48000);
    const auto output = plugin.process (input);

    const auto reductionDb = rmsDb (input, 36000) - rmsDb (output, 36000);
    CHECK (reductionDb >= level.minReductionDb);
    CHECK (reductionDb <= level.maxReductionDb);
}

TEST_CASE ("A state saved by the host restores every parameter into a fresh instance", "[host]")
{
    const auto& target = anyPluginUnderTest();
    CAPTURE (target.formatName);

    HostedPlugin original (target);
    original.prepare();

    // Each parameter to the end of its range farther from its default: values
    // that every format carries exactly, and none left at its default.
    for (auto* p : original.instance().getParameters())
        p->setValue (p->getDefaultValue() < 0.5f ? 1.0f : 0.0f);

    // The plug-in takes the new values, and an LV2 plug-in reports a restored
    // state's values back to the host, with the next block.
    const auto oneBlock = loudProgramme (HostedPlugin::blockSize);
    original.process (oneBlock);

    juce::MemoryBlock state;
    original.instance().getStateInformation (state);

    HostedPlugin restored (target);
    restored.prepare();
    restored.instance().setStateInformation (state.getData(), (int) state.getSize());
    restored.process (oneBlock);
    HostedPlugin::pumpMessages();

    const auto& saved = original.instance().getParameters();
    const auto& loaded = restored.instance().getParameters();
    REQUIRE (saved.size() == loaded.size());

    for (int i = 0; i < saved.size(); ++i)
    {
        INFO (saved[i]->getName (100));
        CHECK (loaded[i]->getValue() == saved[i]->getValue());
    }
}

TEST_CASE ("Choosing an oversampling mode by its name (in LV2, its number) selects that mode", "[host]")
{
    const auto& target = anyPluginUnderTest();
    CAPTURE (target.formatName);

    HostedPlugin plugin (target);
    plugin.prepare();
    auto& oversampling = plugin.parameter ("Oversampling");
    const char* modes[] = { "1x / Off", "2x", "4x", "8x" };

    // JUCE's LV2 hosting names the choices only of a parameter that carries
    // the port property "enumeration", which LV2 allows on ports alone; it shows
    // the integer parameter's plain value, the mode's index.
    const auto isLv2 = target.formatName == "LV2";

    for (int index = 0; index < 4; ++index)
    {
        const auto text = isLv2 ? juce::String (index) : juce::String (modes[index]);
        INFO (text);
        const auto normalised = oversampling.getValueForText (text);
        // The plug-in reads the choice index back as three times the normalised value.
        CHECK (normalised * 3.0f == Approx ((float) index).margin (1.0e-4));
        oversampling.setValueNotifyingHost (normalised);
        CHECK (oversampling.getCurrentValueAsText() == text);
    }
}

TEST_CASE ("A state nested 100,000 levels deep, also behind the shortest comments and instructions, is refused and the plug-in keeps its settings", "[host]")
{
    // Windows threads usually have a 1 MB stack: a reader that recursed per
    // level would overflow it long before this depth. In front of the nesting
    // stand the shortest forms of a comment and of an instruction, each
    // followed by text, which a reader that disagrees with itself about where
    // they end would skip the nesting behind.
    const auto hostStateHolding = [] (const std::string& hidingForm) {
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CorvallineState schema=\"1\">" + hidingForm
                                 + juce::String::repeatedString ("<a>", 100000).toStdString()
                                 + juce::String::repeatedString ("</a>", 100000).toStdString() + "</CorvallineState>";

        juce::MemoryBlock chunk;
        const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                      juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size()) };
        chunk.append (header, sizeof (header));
        chunk.append (text.c_str(), text.size() + 1);

        // JUCE's VST3 hosting keeps the plug-in's own chunk, in Base64, as "IComponent".
        juce::XmlElement hostDocument ("VST3PluginState");
        hostDocument.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (hostDocument, hostState);
        return hostState;
    };

    for (const auto& target : pluginsUnderTest())
    {
        if (target.formatName != "VST3")
            continue;

        HostedPlugin plugin (target);
        plugin.prepare();
        plugin.parameter ("Mix").setValue (0.25f);
        plugin.process (loudProgramme (HostedPlugin::blockSize));

        std::vector<float> before;

        for (auto* p : plugin.instance().getParameters())
            before.push_back (p->getValue());

        for (const std::string hidingForm : { "", "<!---->text", "<!-->text", "<?x?>text", "<?>text" })
        {
            INFO ("behind '" << hidingForm << "'");
            const auto hostState = hostStateHolding (hidingForm);
            {
                const HangGuard guard ("restoring a state nested 100,000 levels deep behind '" + hidingForm + "'");
                plugin.instance().setStateInformation (hostState.getData(), (int) hostState.getSize());
            }

            plugin.process (loudProgramme (HostedPlugin::blockSize));
            HostedPlugin::pumpMessages();

            const auto& parameters = plugin.instance().getParameters();
            REQUIRE ((size_t) parameters.size() == before.size());

            for (int i = 0; i < parameters.size(); ++i)
            {
                INFO (parameters[i]->getName (100));
                CHECK (parameters[i]->getValue() == before[(size_t) i]);
            }
        }
    }
}
