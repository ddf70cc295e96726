#include "CorvallineLook.h"

#include "Palette.h"

namespace
{
constexpr float buttonCornerSize = 5.0f;
constexpr float knobInset = 12.0f;
constexpr float arcThickness = 3.0f;
constexpr int numTicks = 11;
const juce::Colour knobBodyTop { 0xff405452 };

// Angles run clockwise from twelve o'clock, as the slider's rotary parameters do.
juce::Point<float> pointOnRadius (juce::Point<float> centre, float angle, float distance)
{
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}

juce::Path arcPath (juce::Point<float> centre, float radius, float fromAngle, float toAngle)
{
    juce::Path path;
    path.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
    return path;
}

juce::Rectangle<float> discBounds (juce::Point<float> centre, float radius)
{
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}
} // namespace

CorvallineLook::CorvallineLook()
{
    setColour (juce::Slider::textBoxTextColourId, Palette::ink);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, Palette::accent.withAlpha (0.3f));
    setColour (juce::ComboBox::backgroundColourId, Palette::paper);
    setColour (juce::ComboBox::textColourId, Palette::ink);
    setColour (juce::ComboBox::outlineColourId, Palette::line);
    setColour (juce::ComboBox::arrowColourId, Palette::ink);
    setColour (juce::PopupMenu::backgroundColourId, Palette::paper);
    setColour (juce::PopupMenu::textColourId, Palette::ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::ink);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::paper);
    setColour (juce::TextButton::textColourOffId, Palette::ink);
    setColour (juce::TextButton::textColourOnId, Palette::paper);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::ink);
    setColour (juce::TooltipWindow::textColourId, Palette::paper);
    setColour (juce::TooltipWindow::outlineColourId, Palette::ink);
}

CorvallineLook::~CorvallineLook() = default;

void CorvallineLook::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                           const juce::Colour&, bool shouldDrawButtonAsHighlighted,
                                           bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);
    const bool isOn = button.getToggleState();

    if (isOn)
        g.setColour (Palette::accent);
    else if (shouldDrawButtonAsDown)
        g.setColour (Palette::line);
    else if (shouldDrawButtonAsHighlighted)
        g.setColour (Palette::paper);
    else
        g.setColour (Palette::background);

    g.fillRoundedRectangle (bounds, buttonCornerSize);

    g.setColour (isOn ? Palette::accent : Palette::line);
    g.drawRoundedRectangle (bounds, buttonCornerSize, 1.0f);
}

void CorvallineLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                       juce::Slider& slider)
{
    const float innerWidth = juce::jmax ((float) width - 2.0f * knobInset, 0.0f);
    const float innerHeight = juce::jmax ((float) height - 2.0f * knobInset, 0.0f);
    const float arcRadius = 0.5f * juce::jmin (innerWidth, innerHeight);
    const juce::Point<float> centre { (float) x + knobInset + innerWidth / 2.0f,
                                      (float) y + knobInset + innerHeight / 2.0f };
    const float toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    const auto track = arcPath (centre, arcRadius, rotaryStartAngle, rotaryEndAngle);
    const auto valueArc = arcPath (centre, arcRadius, rotaryStartAngle, toAngle);
    const juce::PathStrokeType arcStroke { arcThickness };

    g.setColour (Palette::line);
    g.strokePath (track, arcStroke);

    g.setColour (slider.isEnabled() ? Palette::accent : Palette::muted);
    g.strokePath (valueArc, arcStroke);

    g.setColour (Palette::muted.withAlpha (0.45f));
    for (int i = 0; i < numTicks; ++i)
    {
        const float angle = (float) i * (rotaryEndAngle - rotaryStartAngle) / 10.0f + rotaryStartAngle;
        g.drawLine ({ pointOnRadius (centre, angle, arcRadius + 6.0f),
                      pointOnRadius (centre, angle, arcRadius + 9.0f) }, 1.0f);
    }

    const float knobRadius = arcRadius - 9.0f;

    // A box this small has no room for a disc; the arcs and ticks are the whole knob.
    if (knobRadius <= 0.0f)
        return;

    g.setColour (Palette::ink.withAlpha (0.15f));
    g.fillEllipse (discBounds (centre, knobRadius).translated (0.0f, 3.0f));

    g.setGradientFill (juce::ColourGradient (knobBodyTop, centre.x, centre.y - knobRadius,
                                             Palette::ink.darker (0.45f), centre.x, centre.y + knobRadius,
                                             false));
    g.fillEllipse (discBounds (centre, knobRadius));

    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawEllipse (discBounds (centre, knobRadius).reduced (1.0f), 1.0f);

    g.setColour (Palette::paper);
    g.drawLine ({ pointOnRadius (centre, toAngle, 0.45f * knobRadius),
                  pointOnRadius (centre, toAngle, 0.84f * knobRadius) }, 3.0f);
}
