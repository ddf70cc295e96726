#include "CorvallineEditor.h"

CorvallineEditor::CorvallineEditor (Corvalline& p)
    : AudioProcessorEditor (p), processor (p)
{
    setLookAndFeel (&look);
    setOpaque (true);
    setSize (1000, 650);
}

CorvallineEditor::~CorvallineEditor()
{
    setLookAndFeel (nullptr);
}

void CorvallineEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe9e6de));
}
