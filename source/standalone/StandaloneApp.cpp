// The Standalone's application: JUCE's plug-in window, started on JACK when a
// JACK server answers and the user has not picked an audio system.
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// The window keeps its audio set-up under this key; the audio system this
// application picked itself, rather than the user, is noted under the other.
const juce::String audioSetupKey { "audioSetup" };
const juce::String pickedTypeKey { "automaticDeviceType" };

// A set-up that opens the JACK server's default ports, or none when no JACK
// server answers (or libjack is missing).
std::unique_ptr<juce::XmlElement> jackSetupIfServerAnswers()
{
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

    if (jack == nullptr)
        return {};

    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);

    if (outputs.isEmpty())
        return {};

    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("deviceType", jack->getTypeName());
    setup->setAttribute ("audioOutputDeviceName", outputs[jack->getDefaultDeviceIndex (false)]);

    const auto inputs = jack->getDeviceNames (true);

    if (! inputs.isEmpty())
        setup->setAttribute ("audioInputDeviceName", inputs[jack->getDefaultDeviceIndex (true)]);

    return setup;
}

// Runs before the window opens its audio device. An audio system the user
// chose in the settings stays; otherwise JACK is taken when its server
// answers (keeping the saved JACK ports and settings), and JUCE's default
// (ALSA) when not. Returns whether the choice was this application's.
bool pickAudioSystem (juce::PropertySet& settings)
{
    const auto saved = settings.getXmlValue (audioSetupKey);
    const auto savedType = saved != nullptr ? saved->getStringAttribute ("deviceType") : juce::String();

    if (saved != nullptr && savedType != settings.getValue (pickedTypeKey))
        return false;

    if (auto jack = jackSetupIfServerAnswers())
    {
        const auto savedJackPorts = savedType == jack->getStringAttribute ("deviceType")
                                    && saved->getStringAttribute ("audioOutputDeviceName").isNotEmpty();

        if (! savedJackPorts)
            settings.setValue (audioSetupKey, jack.get());
    }
    else if (savedType == "JACK")
    {
        settings.removeValue (audioSetupKey);
    }

    return true;
}

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto& settings = *properties.getUserSettings();
        const auto picked = pickAudioSystem (settings);

        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            &settings,
            false);

        if (picked)
            settings.setValue (pickedTypeKey, window->getDeviceManager().getCurrentAudioDeviceType());

        window->setVisible (true);
    }

    void shutdown() override
    {
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
