#pragma once

#include "editor/EditorNotifier.h"

// Stands in for the alert boxes and file dialogs: keeps what the editor said and
// asked, and leaves answering to the test.
struct RecordingNotifier : EditorNotifier
{
    void warn (const juce::String& message) override { warnings.add (message); }

    void askToReplace (const juce::String& question, std::function<void (bool replace)> answer) override
    {
        questions.add (question);
        pendingAnswer = std::move (answer);
    }

    void openFileDialog (juce::FileChooser&, const juce::File& shownFirst, int modeFlags,
                         std::function<void (const juce::File& chosen)> chosen) override
    {
        dialogsShowingFirst.add (shownFirst);
        dialogFlags.add (modeFlags);
        pendingDialog = std::move (chosen);
    }

    juce::StringArray warnings;
    juce::StringArray questions;
    juce::Array<juce::File> dialogsShowingFirst;
    juce::Array<int> dialogFlags;
    std::function<void (bool replace)> pendingAnswer;             // the latest question's
    std::function<void (const juce::File& chosen)> pendingDialog; // the latest dialog's
};
