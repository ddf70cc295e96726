// The preset row: one selector for factory presets and user preset files,
// SAVE AS and IMPORT.
#include "CorvallineEditor.h"

namespace
{
constexpr int firstUserPresetId = 1001;
constexpr const char* presetExtension = "corvalline";
constexpr const char* presetPattern = "*.corvalline";
const juce::String savedPrefix { "Saved: " };

// The pattern ignores letter case on every platform, so Drums.CORVALLINE is a
// preset on Linux too.
bool isUserPresetFile (const juce::File& file)
{
    return file.getFileName().matchesWildcard (presetPattern, true);
}

// Appends the folder's preset files in the order the directory listing gives them.
void appendUserPresetFiles (const juce::File& folder, juce::Array<juce::File>& files)
{
    if (! folder.isDirectory())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isUserPresetFile (entry.getFile()))
            files.add (entry.getFile());
}

// The text after the last dot is a file type to replace ("Drums.xml") only when it is a
// word led by a letter; "Vocal 1.5" or "Kick +2.5dB" belongs to the name.
bool endsInFileType (const juce::File& file)
{
    const auto extension = file.getFileExtension();

    if (extension.isEmpty())
        return false;

    const auto type = extension.substring (1);
    return type.isEmpty()
        || (juce::CharacterFunctions::isLetter (type[0])
            && type.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
}

// The file a save writes: the chosen one when it already has the preset extension in
// any letter case, otherwise the chosen name with its file type replaced or, where it
// has none, with the extension appended.
juce::File presetFileFor (const juce::File& chosen)
{
    if (chosen.hasFileExtension (presetExtension))
        return chosen;

    if (endsInFileType (chosen))
        return chosen.withFileExtension (presetExtension);

    return chosen.getSiblingFile (chosen.getFileName() + "." + presetExtension);
}
} // namespace

CorvallineEditor::PresetFolders CorvallineEditor::PresetFolders::defaults()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return { appData.getChildFile ("Tarnwick/Corvalline/Presets"), appData.getChildFile ("Pelidor/Corvalline/Presets") };
}

void CorvallineEditor::refreshPresetMenu()
{
    presetBox.clear (juce::dontSendNotification);
    presetBox.addSectionHeading ("FACTORY / STARTING POINTS");

    const auto& presets = getFactoryPresets();

    for (size_t k = 0; k < presets.size(); ++k)
        presetBox.addItem (presets[k].name, (int) k + 1);

    userPresetFiles.clear();
    appendUserPresetFiles (userPresetFolder, userPresetFiles);
    appendUserPresetFiles (secondPresetFolder, userPresetFiles);

    if (! userPresetFiles.isEmpty())
    {
        presetBox.addSeparator();
        presetBox.addSectionHeading ("YOUR PRESETS");

        for (int i = 0; i < userPresetFiles.size(); ++i)
            presetBox.addItem (userPresetFiles[i].getFileNameWithoutExtension(), firstUserPresetId + i);
    }

    shownPresetName = processor.getCurrentPresetName();
    presetBox.setText (shownPresetName, juce::dontSendNotification);
}

void CorvallineEditor::presetChosen()
{
    const auto id = presetBox.getSelectedId();
    const auto& presets = getFactoryPresets();

    if (id >= 1 && id <= (int) presets.size())
    {
        processor.applyFactoryPreset (id - 1);
        statusText = presets[(size_t) id - 1].hint;
    }
    else if (id >= firstUserPresetId && id < firstUserPresetId + userPresetFiles.size())
    {
        if (processor.loadPresetFromFile (userPresetFiles[id - firstUserPresetId]))
        {
            statusText = "User preset loaded. Adjust threshold to suit your source.";
        }
        else
        {
            showPresetError ("That preset could not be loaded.");
            // The selector must not name a preset that did not load.
            presetBox.setText (processor.getCurrentPresetName(), juce::dontSendNotification);
        }
    }

    shownPresetName = processor.getCurrentPresetName();
    refreshDisplay();
}

void CorvallineEditor::saveAs()
{
    if (! userPresetFolder.createDirectory().wasOk())
    {
        showPresetError ("Could not create the user preset folder.");
        return;
    }

    launchSaveChooser (userPresetFolder.getChildFile ("My Preset.corvalline"));
}

// No overwrite warning from the dialog: it would concern the name as typed, and the
// question in saveToChosenFile concerns the file actually written.
void CorvallineEditor::launchSaveChooser (const juce::File& shownFirst)
{
    launchPresetChooser ("Save Corvalline preset", shownFirst, juce::FileBrowserComponent::saveMode,
                         &CorvallineEditor::saveToChosenFile);
}

void CorvallineEditor::saveToChosenFile (const juce::File& chosen)
{
    const auto file = presetFileFor (chosen);

    if (! file.existsAsFile())
    {
        writePresetFile (file);
        return;
    }

    // The host may close the editor while the question is open.
    juce::Component::SafePointer<CorvallineEditor> editor (this);

    notifier->askToReplace ("\"" + file.getFileName() + "\" already exists. Do you want to replace it?",
                            [editor, chosen, file] (bool replace)
                            {
                                if (editor == nullptr)
                                    return;

                                if (replace)
                                    editor->writePresetFile (file);
                                else
                                    editor->chooseAnotherName (chosen);
                            });
}

// As desktop programs do, a declined replace goes back to the dialog with the name
// as typed. An earlier "Saved: " would now read as if this save had happened.
void CorvallineEditor::chooseAnotherName (const juce::File& typed)
{
    if (statusText.startsWith (savedPrefix))
    {
        statusText.clear();
        refreshDisplay();
    }

    launchSaveChooser (typed);
}

void CorvallineEditor::writePresetFile (const juce::File& file)
{
    if (! processor.savePresetToFile (file))
    {
        showPresetError ("Could not save this preset. Choose a writable folder.");
        return;
    }

    statusText = savedPrefix + file.getFileNameWithoutExtension();
    refreshPresetMenu();
    refreshDisplay();
}

void CorvallineEditor::importPreset()
{
    launchPresetChooser ("Import Corvalline preset",
                         userPresetFolder,
                         juce::FileBrowserComponent::openMode,
                         &CorvallineEditor::importChosenFile);
}

void CorvallineEditor::importChosenFile (const juce::File& chosen)
{
    if (! processor.loadPresetFromFile (chosen))
    {
        showPresetError ("This is not a valid Corvalline preset, or its format is unsupported.");
        return;
    }

    statusText = "Imported: " + processor.getCurrentPresetName();
    refreshPresetMenu();
    refreshDisplay();
}

void CorvallineEditor::launchPresetChooser (const juce::String& title,
                                            const juce::File& initialLocation,
                                            int modeFlags,
                                            void (CorvallineEditor::*handleChosenFile) (const juce::File&))
{
    fileChooser = std::make_unique<juce::FileChooser> (title, initialLocation, presetPattern, true, false, nullptr);

    // The host may close the editor while the dialog is open.
    juce::Component::SafePointer<CorvallineEditor> editor (this);

    notifier->openFileDialog (*fileChooser, initialLocation,
                              modeFlags | juce::FileBrowserComponent::canSelectFiles,
                              [editor, handleChosenFile] (const juce::File& chosen)
                              {
                                  if (editor != nullptr && chosen != juce::File())
                                      (editor.getComponent()->*handleChosenFile) (chosen);
                              });
}

void CorvallineEditor::showPresetError (const juce::String& message)
{
    notifier->warn (message);
}
