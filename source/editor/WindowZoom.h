#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The window's own zoom: the fixed 1000 x 650 layout drawn larger as a whole.
namespace WindowZoom
{
constexpr int designWidth = 1000;
constexpr int designHeight = 650;

// The zooms offered, in percent, smallest first.
constexpr std::array<int, 4> steps { 100, 125, 150, 200 };

bool isStep (int percent);

// Below 100 % only to fit a small screen, never below this.
constexpr int smallestFit = 50;

// The largest step up to `wanted` at which the window, times the host's scale, fits
// in the work area. When not even 100 % fits, the largest whole percent that does.
int largestFitting (int wanted, float hostScale, juce::Rectangle<int> workArea);

// The work area of the screen the window opens on, in the units of the window's
// parent (a host's own scale is not in it).
juce::Rectangle<int> mainWorkArea();

// The user's zoom, kept in a small file of its own (never in presets or the host's
// state). A missing, unreadable, oversized or strange file reads as 100 %.
class Memory
{
public:
    explicit Memory (juce::File settingsFile);

    // The file in the user's settings folder that every instance shares.
    static juce::File defaultFile();

    int load() const;
    // Replaces the file whole, so a crash or a second instance never sees half of it.
    bool save (int percent) const;

private:
    juce::File file;
};
} // namespace WindowZoom
