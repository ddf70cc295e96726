#pragma once

#include "editor/EditorNotifier.h"
#include "editor/TitledComboBox.h"
#include "processor/Corvalline.h"

#include <functional>
#include <memory>

// The preset row: one selector for factory presets and user preset files, SAVE AS
// and IMPORT, with the dialogs they open and the folders they list. It lays out and
// names its controls; the window gives it its place and its turn in the keyboard's
// path. The row tells the window's status line what each action did.
class PresetRow : public juce::Component
{
public:
    // Tests pass their own preset folders; the plug-in uses the defaults.
    struct Folders
    {
        juce::File saveFolder;
        juce::File scanOnlyFolder;

        static Folders defaults();
    };

    // The status line's text, and a call that shows its change at once.
    struct StatusLine
    {
        juce::String& text;
        std::function<void()> show;
    };

    PresetRow (Corvalline& processor, Folders folders, EditorNotifier& notifier, StatusLine status);

    void resized() override;

    // Lists the presets anew and shows the processor's current preset name.
    void refresh();
    // A host state restore can rename the preset behind the window's back.
    void followPresetName();

    // The dialog-independent halves of Save As and Import take the file that the
    // dialog returned.
    void presetChosen();
    void saveAs();
    void saveToChosenFile (const juce::File& chosen);
    void importPreset();
    void importChosenFile (const juce::File& chosen);

private:
    // The row itself is no element for screen readers; its controls are the window's.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void setUpControls();
    void launchSaveChooser (const juce::File& shownFirst);
    void chooseAnotherName (const juce::File& typed);
    void writePresetFile (const juce::File& file);
    void showPresetError (const juce::String& message);
    void launchPresetChooser (const juce::String& title, const juce::File& initialLocation, int modeFlags,
                              void (PresetRow::*handleChosenFile) (const juce::File&));

    TitledComboBox box;
    juce::TextButton saveButton { "SAVE AS" };
    juce::TextButton importButton { "IMPORT" };
    Corvalline& processor;
    EditorNotifier& notifier;
    StatusLine status;
    juce::File userPresetFolder;
    juce::File secondPresetFolder;
    juce::Array<juce::File> userPresetFiles;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String shownPresetName;
};
