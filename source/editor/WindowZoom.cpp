/*
 * Chooses the window's zoom percent from a fixed list of steps and remembers it in a one-line
 * settings file. largestFitting takes the last step in list order that is no bigger than the
 * wanted one and whose scaled design fits the work area. On screens too small for any step it
 * falls back to a shrunken fit, and mainWorkArea supplies the area. Memory reads and writes the
 * file, and answers the first step for anything it cannot read.
 */
#include "WindowZoom.h"

#include <cmath>

namespace WindowZoom
{
namespace
{
// One line, "zoom=150": no parser needed for it. Anything longer is not ours.
constexpr juce::int64 largestSettingsFile = 64;
const juce::String zoomKey { "zoom=" };
} // namespace

bool isStep (int percent)
{
    return std::find (steps.begin(), steps.end(), percent) != steps.end();
}

int largestFitting (int wanted, float hostScale, juce::Rectangle<int> workArea)
{
    const auto fits = [&] (int percent) {
        const float scale = hostScale * (float) percent / 100.0f;
        return (float) designWidth * scale <= (float) workArea.getWidth()
               && (float) designHeight * scale <= (float) workArea.getHeight();
    };

    int chosen = 0;

    for (const int step : steps)
        if (step <= wanted && fits (step))
            chosen = step;

    // Take a design 1000 wide on a 900-wide area at host scale 1: room is 0.9, which gives 90, and
    // that is then held between smallestFit and the first step.
    if (chosen != 0)
        return chosen;

    // A screen too small for the design at 100 %: the window shrinks to fit, within reason.
    const float room = juce::jmin ((float) workArea.getWidth() / (float) designWidth,
                                   (float) workArea.getHeight() / (float) designHeight)
                       / hostScale;
    return juce::jlimit (smallestFit, steps.front(), (int) std::floor (room * 100.0f));
}

juce::Rectangle<int> mainWorkArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (! display->userArea.isEmpty())
            return display->userArea;

    // No screen to ask (no display server): nothing limits the zoom.
    return { designWidth * steps.back() / 100, designHeight * steps.back() / 100 };
}

Memory::Memory (juce::File settingsFile) : file (std::move (settingsFile))
{
}

juce::File Memory::defaultFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tarnwick/Corvalline/Window.settings");
}

int Memory::load() const
{
    if (! file.existsAsFile() || file.getSize() > largestSettingsFile)
        return steps.front();

    const auto line = file.loadFileAsString().trimEnd();
    const auto number = line.fromFirstOccurrenceOf (zoomKey, false, false);

    // Only "zoom=" followed by one to three digits passes: "zoom=150\n" trims to "zoom=150", while
    // "zoom=-5" or "zoom=1500" falls back.
    if (! line.startsWith (zoomKey) || number.isEmpty() || ! number.containsOnly ("0123456789") || number.length() > 3)
        return steps.front();

    const int percent = number.getIntValue();
    return isStep (percent) ? percent : steps.front();
}

bool Memory::save (int percent) const
{
    if (! isStep (percent) || ! file.getParentDirectory().createDirectory().wasOk())
        return false;

    // Writing a temporary file and then moving it over the target means a failed write leaves the
    // old setting in place.
    juce::TemporaryFile temporary (file);
    return temporary.getFile().replaceWithText (zoomKey + juce::String (percent) + "\n")
           && temporary.overwriteTargetFileWithTemporary();
}
} // namespace WindowZoom
