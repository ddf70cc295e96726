/*
 * Shows the editor's warnings, its replace question and its file dialogs without blocking. Each
 * call first checks for a primary display and, if there is none, returns without opening anything
 * or ever calling back. Otherwise the answer arrives later through the framework's asynchronous
 * callbacks.
 */
#include "EditorNotifier.h"

namespace
{
// Without a display opening a window would crash.
bool canOpenWindows()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::MessageBoxOptions warningBox (const juce::String& message, juce::Component& editor)
{
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::WarningIcon)
        .withTitle ("Corvalline")
        .withMessage (message)
        .withAssociatedComponent (&editor);
}
} // namespace

void AlertBoxNotifier::warn (const juce::String& message)
{
    if (! canOpenWindows())
        return;

    juce::ModalComponentManager::Callback* const noCallback = nullptr;
    // The box only needs closing, so no callback is passed.
    juce::AlertWindow::showAsync (warningBox (message, editor).withButton ("OK"), noCallback);
}

void AlertBoxNotifier::askToReplace (const juce::String& question, std::function<void (bool replace)> answer)
{
    if (! canOpenWindows())
        return;

    // Buttons are numbered from 1 in the order they are added, so result 1 is Replace. Any other
    // result, Cancel included, gives false.
    juce::AlertWindow::showAsync (warningBox (question, editor).withButton ("Replace").withButton ("Cancel"),
                                  [answer = std::move (answer)] (int result) { answer (result == 1); });
}

void AlertBoxNotifier::openFileDialog (juce::FileChooser& chooser, const juce::File&, int modeFlags,
                                       std::function<void (const juce::File& chosen)> chosen)
{
    if (! canOpenWindows())
        return;

    chooser.launchAsync (modeFlags, [chosen = std::move (chosen)] (const juce::FileChooser& dialog) { chosen (dialog.getResult()); });
}
