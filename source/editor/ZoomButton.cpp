/*
 * A footer button that shows the window zoom and lets the user pick a new one, reading the current
 * zoom and each zoom's fit on screen through callbacks it is handed, and reporting the choice
 * through a third. A click opens a menu of the steps, greys out those that do not fit and ticks
 * the current one.
 */
#include "ZoomButton.h"

#include "KeyboardPath.h"
#include "Palette.h"
#include "WindowZoom.h"

ZoomButton::ZoomButton (std::function<int()> currentPercent, std::function<bool (int)> fits,
                        std::function<void (int)> choose)
    : Button ("Window zoom"),
      percent (std::move (currentPercent)),
      fitsOnScreen (std::move (fits)),
      chosen (std::move (choose))
{
    setTooltip ("Window size: 100, 125, 150 or 200 %. Remembered for your next windows.");
    setTitle ("Window zoom");
    setDescription (getTooltip());
    KeyboardPath::makeStop (*this);
}

void ZoomButton::clicked()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("WINDOW ZOOM");

    for (const int step : WindowZoom::steps)
        menu.addItem (step, juce::String (step) + " %", fitsOnScreen (step), step == percent());

    // The menu answers after clicked returns; the SafePointer reads as null if the button was
    // deleted meanwhile.
    juce::Component::SafePointer<ZoomButton> button (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [button] (int step) {
                            // A dismissed menu reports 0; only ids that isStep accepts reach
                            // chosen.
                            if (button != nullptr && WindowZoom::isStep (step))
                                button->chosen (step);
                        });
}

void ZoomButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // At rest nothing is drawn, so the footer's own painting shows through.
    if (! (highlighted || down || hasKeyboardFocus (false)))
        return;

    const auto area = getLocalBounds().toFloat();
    g.setColour (Palette::ink);
    g.fillRect (area);
    g.setColour (Palette::paper.withAlpha (0.6f));
    g.drawRoundedRectangle (area.reduced (1.0f), 4.0f, 1.0f);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (Palette::paper);
    g.drawText (juce::String (percent()) + " %", getLocalBounds(), juce::Justification::centred, true);
}
