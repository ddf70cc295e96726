#include "PresetRow.h"

#include "KeyboardPath.h"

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

PresetRow::Folders PresetRow::Folders::defaults()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return { appData.getChildFile ("Tarnwick/Corvalline/Presets"), appData.getChildFile ("Pelidor/Corvalline/Presets") };
}

PresetRow::PresetRow (Corvalline& processorToUse, Folders folders, EditorNotifier& notifierToUse, StatusLine statusLine)
    : processor (processorToUse),
      notifier (notifierToUse),
      status (std::move (statusLine)),
      userPresetFolder (folders.saveFolder),
      secondPresetFolder (folders.scanOnlyFolder)
{
    setUpControls();

    // The gaps between the controls are the window's.
    setInterceptsMouseClicks (false, true);

    // An arrow key would load the next preset at once and lose unsaved changes.
    box.setArrowKeysOpenMenu (true);

    box.onChange = [this] { presetChosen(); };
    saveButton.onClick = [this] { saveAs(); };
    importButton.onClick = [this] { importPreset(); };
}

// Screen readers announce the titles; the buttons are described by their hover hints.
void PresetRow::setUpControls()
{
    saveButton.setTooltip ("Save the current settings as a named .corvalline preset.");
    importButton.setTooltip ("Import a saved .corvalline preset from disk.");

    box.setTitle ("Preset");
    box.setDescription ("Choose a factory starting point or one of your saved presets.");
    saveButton.setTitle ("Save preset as");
    saveButton.setDescription (saveButton.getTooltip());
    importButton.setTitle ("Import preset");
    importButton.setDescription (importButton.getTooltip());

    int turn = 0;

    for (auto* control : std::initializer_list<juce::Component*> { &box, &saveButton, &importButton })
    {
        addAndMakeVisible (control);
        control->setExplicitFocusOrder (++turn);
        KeyboardPath::makeStop (*control);
    }
}

// The selector and SAVE AS at their widths, 10 pixels apart; IMPORT takes the rest.
void PresetRow::resized()
{
    constexpr int gap = 10;
    auto area = getLocalBounds();
    box.setBounds (area.removeFromLeft (300));
    area.removeFromLeft (gap);
    saveButton.setBounds (area.removeFromLeft (98));
    area.removeFromLeft (gap);
    importButton.setBounds (area);
}

std::unique_ptr<juce::AccessibilityHandler> PresetRow::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

void PresetRow::refresh()
{
    box.clear (juce::dontSendNotification);
    box.addSectionHeading ("FACTORY / STARTING POINTS");

    const auto& presets = getFactoryPresets();

    for (size_t k = 0; k < presets.size(); ++k)
        box.addItem (presets[k].name, (int) k + 1);

    userPresetFiles.clear();
    appendUserPresetFiles (userPresetFolder, userPresetFiles);
    appendUserPresetFiles (secondPresetFolder, userPresetFiles);

    if (! userPresetFiles.isEmpty())
    {
        box.addSeparator();
        box.addSectionHeading ("YOUR PRESETS");

        for (int i = 0; i < userPresetFiles.size(); ++i)
            box.addItem (userPresetFiles[i].getFileNameWithoutExtension(), firstUserPresetId + i);
    }

    shownPresetName = processor.getCurrentPresetName();
    box.setText (shownPresetName, juce::dontSendNotification);
}

void PresetRow::presetChosen()
{
    const auto id = box.getSelectedId();
    const auto& presets = getFactoryPresets();

    if (id >= 1 && id <= (int) presets.size())
    {
        processor.applyFactoryPreset (id - 1);
        status.text = presets[(size_t) id - 1].hint;
    }
    else if (id >= firstUserPresetId && id < firstUserPresetId + userPresetFiles.size())
    {
        if (processor.loadPresetFromFile (userPresetFiles[id - firstUserPresetId]))
        {
            status.text = "User preset loaded. Adjust threshold to suit your source.";
        }
        else
        {
            showPresetError ("That preset could not be loaded.");
            // The selector must not name a preset that did not load.
            box.setText (processor.getCurrentPresetName(), juce::dontSendNotification);
        }
    }

    shownPresetName = processor.getCurrentPresetName();
    status.show();
}

void PresetRow::saveAs()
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
void PresetRow::launchSaveChooser (const juce::File& shownFirst)
{
    launchPresetChooser ("Save Corvalline preset", shownFirst, juce::FileBrowserComponent::saveMode,
                         &PresetRow::saveToChosenFile);
}

void PresetRow::saveToChosenFile (const juce::File& chosen)
{
    const auto file = presetFileFor (chosen);

    if (! file.existsAsFile())
    {
        writePresetFile (file);
        return;
    }

    // The host may close the editor while the question is open.
    juce::Component::SafePointer<PresetRow> row (this);

    notifier.askToReplace ("\"" + file.getFileName() + "\" already exists. Do you want to replace it?",
                           [row, chosen, file] (bool replace) {
                               if (row == nullptr)
                                   return;

                               if (replace)
                                   row->writePresetFile (file);
                               else
                                   row->chooseAnotherName (chosen);
                           });
}

// As desktop programs do, a declined replace goes back to the dialog with the name
// as typed. An earlier "Saved: " would now read as if this save had happened.
void PresetRow::chooseAnotherName (const juce::File& typed)
{
    if (status.text.startsWith (savedPrefix))
    {
        status.text.clear();
        status.show();
    }

    launchSaveChooser (typed);
}

void PresetRow::writePresetFile (const juce::File& file)
{
    if (! processor.savePresetToFile (file))
    {
        showPresetError ("Could not save this preset. Choose a writable folder.");
        return;
    }

    status.text = savedPrefix + file.getFileNameWithoutExtension();
    refresh();
    status.show();
}

void PresetRow::importPreset()
{
    launchPresetChooser ("Import Corvalline preset",
                         userPresetFolder,
                         juce::FileBrowserComponent::openMode,
                         &PresetRow::importChosenFile);
}

void PresetRow::importChosenFile (const juce::File& chosen)
{
    if (! processor.loadPresetFromFile (chosen))
    {
        showPresetError ("This is not a valid Corvalline preset, or its format is unsupported.");
        return;
    }

    status.text = "Imported: " + processor.getCurrentPresetName();
    refresh();
    status.show();
}

void PresetRow::launchPresetChooser (const juce::String& title,
                                     const juce::File& initialLocation,
                                     int modeFlags,
                                     void (PresetRow::*handleChosenFile) (const juce::File&))
{
    fileChooser = std::make_unique<juce::FileChooser> (title, initialLocation, presetPattern, true, false, nullptr);

    // The host may close the editor while the dialog is open.
    juce::Component::SafePointer<PresetRow> row (this);

    notifier.openFileDialog (*fileChooser, initialLocation,
                             modeFlags | juce::FileBrowserComponent::canSelectFiles,
                             [row, handleChosenFile] (const juce::File& chosen) {
                                 if (row != nullptr && chosen != juce::File())
                                     (row.getComponent()->*handleChosenFile) (chosen);
                             });
}

void PresetRow::showPresetError (const juce::String& message)
{
    notifier.warn (message);
}

void PresetRow::followPresetName()
{
    const auto name = processor.getCurrentPresetName();

    if (name == shownPresetName)
        return;

    shownPresetName = name;
    box.setText (shownPresetName, juce::dontSendNotification);
}
