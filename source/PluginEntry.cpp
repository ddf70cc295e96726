// The plug-in's entry point: the processor, with the window it opens.
#include "editor/CorvallineEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Corvalline ([] (Corvalline& processor) -> juce::AudioProcessorEditor* {
        return new CorvallineEditor (processor);
    });
}
