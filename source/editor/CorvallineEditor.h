#pragma once

#include "editor/CorvallineLook.h"
#include "processor/Corvalline.h"

class CorvallineEditor : public juce::AudioProcessorEditor
{
public:
    explicit CorvallineEditor (Corvalline& processor);
    ~CorvallineEditor() override;

    void paint (juce::Graphics& g) override;

private:
    Corvalline& processor;
    CorvallineLook look;
};
