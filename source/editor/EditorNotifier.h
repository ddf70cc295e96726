#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// How the editor reaches the user outside its own window: warning boxes, the question
// before a save replaces a file, and the file dialogs. The plug-in shows real windows;
// tests install a recorder.
struct EditorNotifier
{
    virtual ~EditorNotifier() = default;

    // A warning the editor does not wait for.
    virtual void warn (const juce::String& message) = 0;

    // The answer may come late (after the editor closed) or never.
    virtual void askToReplace (const juce::String& question, std::function<void (bool replace)> answer) = 0;

    // Opens the chooser's dialog, which starts at `shownFirst` (the file or folder
    // the chooser was made with); chosen receives its result, File() when cancelled.
    virtual void openFileDialog (juce::FileChooser& chooser, const juce::File& shownFirst, int modeFlags,
                                 std::function<void (const juce::File& chosen)> chosen) = 0;
};

// The plug-in's notifier: asynchronous alert boxes associated with the editor, so
// they take its look, and the native file dialogs. Where no window can open (no
// display, as in a headless run) it opens nothing and never answers.
class AlertBoxNotifier : public EditorNotifier
{
public:
    explicit AlertBoxNotifier (juce::Component& editorComponent) : editor (editorComponent) {}

    void warn (const juce::String& message) override;
    void askToReplace (const juce::String& question, std::function<void (bool replace)> answer) override;
    void openFileDialog (juce::FileChooser& chooser, const juce::File& shownFirst, int modeFlags,
                         std::function<void (const juce::File& chosen)> chosen) override;

private:
    juce::Component& editor;
};
