// Checks a screenshot of the running stand-alone plug-in: finds the editor in
// it, checks the areas whose colours are fixed, and compares the whole editor
// with the off-screen rendering of a fresh instance that the unit tests examine.
//
//     corvalline-screenshot-check <screenshot.png> <editor-crop-output.png>

#include "editor/CorvallineEditor.h"
#include "editor/Palette.h"

#include <iostream>
#include <optional>

namespace
{
constexpr int editorWidth = 1000;
constexpr int editorHeight = 650;
constexpr int footerTop = 606;

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    const auto channelNear = [tolerance] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= tolerance; };
    return channelNear (a.getRed(), b.getRed()) && channelNear (a.getGreen(), b.getGreen())
           && channelNear (a.getBlue(), b.getBlue());
}

bool isInkRun (const juce::Image& image, int x, int y, int length)
{
    for (int i = 0; i < length; ++i)
        if (! near (image.getPixelAt (x + i, y), Palette::ink, 2))
            return false;
    return true;
}

// The footer bar is the only 1000-pixel-wide ink band whose top row is 606
// pixels below a background-coloured editor corner.
std::optional<juce::Point<int>> findEditorOrigin (const juce::Image& shot)
{
    for (int y = footerTop; y + (editorHeight - footerTop) <= shot.getHeight(); ++y)
        for (int x = 0; x + editorWidth <= shot.getWidth(); ++x)
            if (near (shot.getPixelAt (x, y), Palette::ink, 2)
                && near (shot.getPixelAt (x, y - footerTop), Palette::background, 2)
                && isInkRun (shot, x, y, editorWidth) && isInkRun (shot, x, y + 43, editorWidth))
                return juce::Point<int> { x, y - footerTop };

    return std::nullopt;
}

juce::Image renderFreshEditor()
{
    Corvalline processor;
    CorvallineEditor editor (processor);
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

struct Area
{
    const char* name;
    juce::Rectangle<int> box;
    juce::Colour colour;
};

// Areas that carry one colour only, in editor coordinates.
const Area fixedAreas[] {
    { "window background left of the panel", { 4, 110, 28, 120 }, Palette::background },
    { "window background above the footer", { 670, 590, 300, 12 }, Palette::background },
    { "header rule", { 36, 90, 928, 1 }, Palette::line },
    { "rule above the knobs", { 36, 253, 928, 1 }, Palette::line },
    { "rule between the knobs and the column", { 666, 274, 1, 312 }, Palette::line },
    { "gain-reduction panel above the meter", { 60, 145, 380, 22 }, Palette::ink },
    { "footer bar", { 0, 606, 1000, 8 }, Palette::ink },
    { "footer bar under the status line", { 0, 642, 1000, 8 }, Palette::ink },
    { "brand mark's square", { 39, 52, 4, 6 }, Palette::accent },
};

int countMismatches (const juce::Image& shot, juce::Point<int> origin, const Area& area)
{
    int mismatches = 0;
    for (int y = area.box.getY(); y < area.box.getBottom(); ++y)
        for (int x = area.box.getX(); x < area.box.getRight(); ++x)
            mismatches += near (shot.getPixelAt (origin.x + x, origin.y + y), area.colour, 3) ? 0 : 1;
    return mismatches;
}

// The latency line is left out: a machine with a sound card prepares the
// stand-alone, which then reports its latency, while the fresh instance reports 0.
const juce::Rectangle<int> latencyLine { 684, 213, 280, 20 };

int countDifferences (const juce::Image& shot, juce::Point<int> origin, const juce::Image& reference)
{
    int differences = 0;
    for (int y = 0; y < editorHeight; ++y)
        for (int x = 0; x < editorWidth; ++x)
            if (! latencyLine.contains (x, y))
                differences += near (shot.getPixelAt (origin.x + x, origin.y + y), reference.getPixelAt (x, y), 8) ? 0 : 1;
    return differences;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: corvalline-screenshot-check <screenshot.png> <editor-crop-output.png>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto shot = juce::ImageFileFormat::loadFrom (cwd.getChildFile (argv[1]));

    if (! shot.isValid())
    {
        std::cerr << "cannot read the screenshot " << argv[1] << "\n";
        return 1;
    }

    const auto origin = findEditorOrigin (shot);

    if (! origin)
    {
        std::cerr << "no 1000 x 650 editor found in the screenshot\n";
        return 1;
    }

    std::cout << "editor found at " << origin->toString() << "\n";
    bool ok = true;

    for (const auto& area : fixedAreas)
    {
        const int mismatches = countMismatches (shot, *origin, area);
        std::cout << (mismatches == 0 ? "ok    " : "FAIL  ") << area.name << ": " << mismatches << " of "
                  << area.box.getWidth() * area.box.getHeight() << " pixels differ\n";
        ok = ok && mismatches == 0;
    }

    const int differences = countDifferences (shot, *origin, renderFreshEditor());
    const int allowed = 20; // leeway for font rasterisation; a wrong digit changes more
    std::cout << (differences <= allowed ? "ok    " : "FAIL  ") << "whole editor against the off-screen rendering: "
              << differences << " pixels differ (at most " << allowed << " allowed)\n";
    ok = ok && differences <= allowed;

    writePng (shot.getClippedImage ({ origin->x, origin->y, editorWidth, editorHeight }), cwd.getChildFile (argv[2]));
    return ok ? 0 : 1;
}
