#include "CorvallineEditor.h"

CorvallineEditor::PresetFolders CorvallineEditor::PresetFolders::defaults()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return { appData.getChildFile ("Tarnwick/Corvalline/Presets"), appData.getChildFile ("Pelidor/Corvalline/Presets") };
}

void CorvallineEditor::refreshPresetMenu() {}
void CorvallineEditor::presetChosen() {}
void CorvallineEditor::saveAs() {}
void CorvallineEditor::saveToChosenFile (const juce::File&) {}
void CorvallineEditor::importPreset() {}
void CorvallineEditor::importChosenFile (const juce::File&) {}
void CorvallineEditor::showPresetError (const juce::String&) {}
juce::File CorvallineEditor::scanOnlyPresetFolder() const { return secondPresetFolder; }
