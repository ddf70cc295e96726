#include "CorvallineEditor.h"

CorvallineEditor::CorvallineEditor (Corvalline& p)
    : CorvallineEditor (p, PresetFolders::defaults())
{
}

CorvallineEditor::CorvallineEditor (Corvalline& p, PresetFolders folders)
    : AudioProcessorEditor (p), processor (p)
{
    userPresetFolder = folders.saveFolder;
    secondPresetFolder = folders.scanOnlyFolder;
    setLookAndFeel (&look);
    setOpaque (true);
    setSize (1000, 650);
}

CorvallineEditor::~CorvallineEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void CorvallineEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe9e6de));
}

void CorvallineEditor::resized() {}
void CorvallineEditor::timerCallback() {}
void CorvallineEditor::matchClicked() {}
