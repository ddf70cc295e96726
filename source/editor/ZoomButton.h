#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The footer's zoom control. At rest it leaves the footer as painted (the version
// shows through); under the pointer or with the keyboard focus it shows the zoom,
// and a click, Space or Return opens the menu of zooms.
class ZoomButton : public juce::Button
{
public:
    // The zoom shown, and whether a zoom fits on the screen.
    ZoomButton (std::function<int()> currentPercent, std::function<bool (int)> fits,
                std::function<void (int)> choose);

private:
    using Button::clicked;
    void clicked() override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

    std::function<int()> percent;
    std::function<bool (int)> fitsOnScreen;
    std::function<void (int)> chosen;
};
