// Our VST3 and our LV2 in one process, after another plug-in's module that
// exports the names our code uses: each must give exactly what it gives alone.
// Run with --decoy, --vst3 and --lv2 (see CMakeLists.txt).
#include <catch2/catch.hpp>

#include "HostedPlugin.h"

#if defined(CORVALLINE_REFERENCE_WINDOW)
 #include "WindowGrab.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int programmeLength = 24000;

// Noise and a low sine, compressed hard at the default settings.
juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> buffer (HostedPlugin::numChannels, programmeLength);
    juce::Random random (1217);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < programmeLength; ++i)
            buffer.setSample (c, i, 0.4f * (random.nextFloat() * 2.0f - 1.0f) + 0.4f * std::sin (0.02f * (float) i + (float) c));

    return buffer;
}

juce::AudioBuffer<float> renderedBy (HostedPlugin& plugin)
{
    plugin.prepare();
    return plugin.process (programme());
}

const PluginUnderTest& pluginInFormat (const juce::String& formatName)
{
    const auto& plugins = pluginsUnderTest();
    const auto found = std::find_if (plugins.begin(), plugins.end(), [&] (auto& p) { return p.formatName == formatName; });

    if (found == plugins.end())
        FAIL ("no " << formatName << " build named on the command line");

    return *found;
}

// The output of the plug-in loaded alone, rendered by this program in a process of its own.
juce::AudioBuffer<float> renderedAlone (const PluginUnderTest& target)
{
    const auto file = juce::File::createTempFile (".raw");
    const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                      target.formatName == "VST3" ? "--vst3" : "--lv2", target.path,
                                      "--render-to", file.getFullPathName(), "[.render-alone]" };
    juce::ChildProcess child;
    REQUIRE (child.start (command));
    const auto log = child.readAllProcessOutput();
    INFO (log);
    REQUIRE (child.getExitCode() == 0);

    juce::MemoryBlock data;
    REQUIRE (file.loadFileAsData (data));
    file.deleteFile();
    REQUIRE (data.getSize() == sizeof (float) * HostedPlugin::numChannels * programmeLength);

    juce::AudioBuffer<float> buffer (HostedPlugin::numChannels, programmeLength);

    for (int c = 0; c < HostedPlugin::numChannels; ++c)
        std::memcpy (buffer.getWritePointer (c), static_cast<const float*> (data.getData()) + c * programmeLength,
                     sizeof (float) * programmeLength);

    return buffer;
}

#if defined(CORVALLINE_REFERENCE_WINDOW)
// Counts the pixels in which the plug-in's open window differs from the
// reference picture of a new window, and leaves a picture of a window that
// differs in the working folder. The latency line is left out: an LV2
// instance is prepared, and reports its latency, as soon as it exists, while
// the new window of the picture shows none.
int windowDifferences (HostedPlugin& plugin, juce::AudioProcessorEditor& editor)
{
    const auto reference = juce::ImageFileFormat::loadFrom (juce::File (CORVALLINE_REFERENCE_WINDOW));
    REQUIRE (reference.isValid());
    REQUIRE (editor.getWidth() == reference.getWidth());
    REQUIRE (editor.getHeight() == reference.getHeight());

    auto* peer = editor.getPeer();
    REQUIRE (peer != nullptr);
    const auto pixels = grabWindowPixels ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                          editor.getWidth(), editor.getHeight());
    REQUIRE (pixels.size() == (size_t) (reference.getWidth() * reference.getHeight()));

    juce::Image shown (juce::Image::ARGB, reference.getWidth(), reference.getHeight(), false);
    const juce::Rectangle<int> latencyLine { 684, 213, 280, 20 };
    int differences = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto pixel = pixels[(size_t) (y * reference.getWidth() + x)];
            shown.setPixelAt (x, y, juce::Colour (pixel));

            if (! latencyLine.contains (x, y))
                differences += pixel == reference.getPixelAt (x, y).getARGB() ? 0 : 1;
        }

    if (differences != 0)
    {
        juce::FileOutputStream out (juce::File::getCurrentWorkingDirectory().getChildFile ("window-" + plugin.description().pluginFormatName + ".png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (shown, out);
    }

    return differences;
}

// A window's first paint may come late on a loaded machine (fonts, the kept
// backdrop): look again for a while before counting a difference.
int settledWindowDifferences (HostedPlugin& plugin, juce::AudioProcessorEditor& editor)
{
    int differences = 0;

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        HostedPlugin::pumpMessages (500);

        if ((differences = windowDifferences (plugin, editor)) == 0)
            break;
    }

    return differences;
}
#endif

int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < programmeLength; ++i)
        for (int c = 0; c < HostedPlugin::numChannels; ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;

    return -1;
}
} // namespace

TEST_CASE ("Rendering by the one plug-in named", "[.render-alone]")
{
    REQUIRE (pluginsUnderTest().size() == 1);
    HostedPlugin plugin (pluginsUnderTest().front());
    const auto output = renderedBy (plugin);

    juce::FileOutputStream stream (renderTarget());
    REQUIRE (stream.openedOk());
    REQUIRE (stream.setPosition (0));
    REQUIRE (stream.truncate().wasOk());

    for (int c = 0; c < output.getNumChannels(); ++c)
        REQUIRE (stream.write (output.getReadPointer (c), sizeof (float) * (size_t) programmeLength));
}

TEST_CASE ("Our VST3 and LV2 in one process after a careless module with our names give what each gives alone", "[.together]")
{
    REQUIRE (decoyLoaded());
    const auto& vst3Target = pluginInFormat ("VST3");
    const auto& lv2Target = pluginInFormat ("LV2");

    HostedPlugin vst3 (vst3Target);
    HostedPlugin lv2 (lv2Target);

#if defined(CORVALLINE_REFERENCE_WINDOW)
    // Both windows open at once, before any audio: each shows a new window's pixels.
    {
        keepRunningOnXErrors();
        std::unique_ptr<juce::AudioProcessorEditor> vst3Window (vst3.instance().createEditor());
        std::unique_ptr<juce::AudioProcessorEditor> lv2Window (lv2.instance().createEditor());
        REQUIRE (vst3Window != nullptr);
        REQUIRE (lv2Window != nullptr);

        // Side by side, so that neither hides the other.
        vst3Window->setTopLeftPosition (0, 0);
        lv2Window->setTopLeftPosition (0, 700);

        for (auto* window : { vst3Window.get(), lv2Window.get() })
        {
            window->addToDesktop (0);
            window->setVisible (true);
        }

        CHECK (settledWindowDifferences (vst3, *vst3Window) == 0);
        CHECK (settledWindowDifferences (lv2, *lv2Window) == 0);
    }
    HostedPlugin::pumpMessages();
#endif

    const auto vst3Output = renderedBy (vst3);
    const auto lv2Output = renderedBy (lv2);

    const auto input = programme();
    CHECK (firstDifference (vst3Output, input) != -1);

    CHECK (firstDifference (vst3Output, renderedAlone (vst3Target)) == -1);
    CHECK (firstDifference (lv2Output, renderedAlone (lv2Target)) == -1);
}

TEST_CASE ("Blocks longer than the host prepared for give the output of prepared blocks", "[host]")
{
    const auto& target = GENERATE (from_range (pluginsUnderTest()));
    CAPTURE (target.formatName);

    HostedPlugin prepared (target);
    const auto reference = renderedBy (prepared);

    for (const int blockLength : { 1, 37, 4096, 9000 })
    {
        INFO ("blocks of " << blockLength << " after preparing for " << HostedPlugin::blockSize);
        HostedPlugin plugin (target);
        plugin.prepare();
        CHECK (firstDifference (plugin.process (programme(), blockLength), reference) == -1);
    }
}
