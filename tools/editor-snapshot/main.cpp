// Renders the editor of a fresh plug-in instance, prepared for playback at
// 48 kHz as a host would have it when the window opens, to a PNG file.
//
//     corvalline-editor-snapshot <output.png>

#include "editor/CorvallineEditor.h"

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: corvalline-editor-snapshot <output.png>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    Corvalline processor;
    processor.prepareToPlay (48000.0, 512);
    const auto image = [&processor] {
        // At 100 %, whatever zoom the user keeps for their own windows.
        CorvallineEditor editor (processor, CorvallineEditor::PresetFolders::defaults(), nullptr,
                                 { juce::File(), {} });
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }();

    if (! writePng (image, output))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << output.getFullPathName() << "\n";
    return 0;
}
