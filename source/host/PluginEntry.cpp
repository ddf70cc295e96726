// The plug-in's entry point: the processor, with the window it opens.
#include "editor/CorvallineEditor.h"
#include "host/CreatedProcessorWatch.h"
#include "host/Vst3RestartDeferral.h"

namespace
{
// The processor as the format wrappers host it. The VST3 wrapper tells it the
// host and the host's component handler, and connects JUCE's edit controller
// to it as a listener; that is where a host that cannot take a restart request
// during its own calls gets its requests passed on later, once the host has
// finished creating the instance and first prepares it.
class HostedCorvalline final : public Corvalline, public juce::VST3ClientExtensions
{
public:
    using Corvalline::Corvalline;

    void setIHostApplication (Steinberg::FUnknown* context) override { restartDeferral.hostApplicationKnown (context); }
    void setIComponentHandler (Steinberg::FUnknown* handler) override { restartDeferral.hostHandlerKnown (handler); }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override
    {
        Corvalline::prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
        restartDeferral.instancePrepared();
    }

    void addListener (juce::AudioProcessorListener* listener) override
    {
        Corvalline::addListener (listener);
        restartDeferral.listenerAdded (listener);
    }

    void removeListener (juce::AudioProcessorListener* listener) override
    {
        restartDeferral.listenerRemoved (listener);
        Corvalline::removeListener (listener);
    }

private:
    Vst3RestartDeferral restartDeferral;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new HostedCorvalline ([] (Corvalline& p) -> juce::AudioProcessorEditor* {
        return new CorvallineEditor (p);
    });
    CreatedProcessorWatch::announce (*processor);
    return processor;
}
