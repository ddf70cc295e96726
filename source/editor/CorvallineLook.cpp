/*
 * Gives the plug-in's widgets their drawing. The constructor sets palette colours for slider text
 * boxes, combo boxes, menus, buttons and tooltips. The overrides draw rounded buttons, knobs built
 * from a track arc, a value arc, ticks and a shaded disc, and a focus outline on the focused
 * control. Message boxes are built by the V2 style, switched to the nested AlertLook and enlarged.
 * The look keeps a list of those boxes so its destructor can detach any still open. AlertLook's
 * drawAlertBox paints the box and calls drawAlertIcon to place the icon inside the box's icon
 * column.
 */
#include "CorvallineLook.h"

#include "Palette.h"

#include <algorithm>

namespace
{
constexpr float buttonCornerSize = 5.0f;
constexpr float knobInset = 12.0f;
constexpr float arcThickness = 3.0f;
// Eleven ticks at tenths of the sweep put the first and last tick on the arc's two ends.
constexpr int numTicks = 11;
// Top colour of the knob disc's vertical gradient; its bottom is the darkened ink.
const juce::Colour knobBodyTop { 0xff405452 };
constexpr float comboBoxCornerSize = 3.0f;
constexpr float focusOutlineThickness = 2.0f;

// Muted ink darkened toward ink until it reads on paper at the menu's text size.
const juce::Colour menuHeadingInk = Palette::muted.interpolatedWith (Palette::ink, 0.3f);

// The framework's message box: text starts 30 pixels down, right of an 80-pixel icon column.
constexpr int alertIconColumnWidth = 80;
// Used both as the icon's top edge and as the top of the message text, so the two start level.
constexpr int alertTextTop = 30;
constexpr float alertIconMargin = 12.0f;
constexpr float alertCornerSize = 4.0f;
// Translucent colours, so the box's background shows through the icon.
const juce::Colour warningIconColour { 0x66ff2a00 };
const juce::Colour infoIconColour { 0x6600b0b9 };

// Angles run clockwise from twelve o'clock, as the slider's rotary parameters do.
juce::Point<float> pointOnRadius (juce::Point<float> centre, float angle, float distance)
{
    // Angle 0 points straight up and angles grow clockwise. For example, centre (50, 50), distance
    // 10 and angle 0 give (50, 40).
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}

juce::Path arcPath (juce::Point<float> centre, float radius, float fromAngle, float toAngle)
{
    juce::Path path;
    // The closing true starts the arc as a new subpath, so each call yields a lone open arc to
    // stroke.
    path.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
    return path;
}

juce::Rectangle<float> discBounds (juce::Point<float> centre, float radius)
{
    // For example, centre (50, 40) and radius 19 give the square from (31, 21), 38 wide.
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}

void drawFocusOutline (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerSize)
{
    g.setColour (Palette::ink);
    // Pulling in by half the stroke width keeps the whole 2-pixel line inside the bounds, so the
    // component's edge does not clip it.
    g.drawRoundedRectangle (bounds.reduced (focusOutlineThickness / 2.0f), cornerSize, focusOutlineThickness);
}

// Inside the box's outline: the icon column less a margin, level with the text's top.
juce::Rectangle<float> alertIconArea (juce::Rectangle<int> innerBounds)
{
    // The side is the smaller of the column less both margins (80 - 24 = 56) and the height below
    // the text top less one margin. A 200-high box gives min (56, 158) = 56. A 40-high box gives
    // -2, which is clamped to 0 below.
    const float side = juce::jmin ((float) alertIconColumnWidth - 2.0f * alertIconMargin,
                                   (float) innerBounds.getHeight() - (float) alertTextTop - alertIconMargin);
    return { (float) innerBounds.getX() + alertIconMargin, (float) alertTextTop, juce::jmax (side, 0.0f),
             juce::jmax (side, 0.0f) };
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
    setColour (juce::PopupMenu::headerTextColourId, menuHeadingInk);
    setColour (juce::TextButton::textColourOffId, Palette::ink);
    setColour (juce::TextButton::textColourOnId, Palette::paper);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::ink);
    setColour (juce::TooltipWindow::textColourId, Palette::paper);
    setColour (juce::TooltipWindow::outlineColourId, Palette::ink);
}

CorvallineLook::~CorvallineLook()
{
    // Each box still open is set back to the default look, so none keeps a reference to this
    // object's look after it is destroyed.
    for (auto& window : alertWindows)
        if (window != nullptr)
            window->setLookAndFeel (nullptr);
}

void CorvallineLook::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                           const juce::Colour&, bool shouldDrawButtonAsHighlighted,
                                           bool shouldDrawButtonAsDown)
{
    // Half a pixel in, so the 1-pixel outline falls on pixel centres and is not cut at the edges.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);
    const bool isOn = button.getToggleState();

    // A toggled-on button stays accent-filled whether pressed or hovered; pressed wins over
    // hovered.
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

    if (button.hasKeyboardFocus (false))
        drawFocusOutline (g, button.getLocalBounds().toFloat(), buttonCornerSize);
}

void CorvallineLook::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                   int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    // The stock V4 box is drawn first, and the focus outline is laid over it.
    LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);

    if (box.hasKeyboardFocus (false))
        drawFocusOutline (g, { (float) width, (float) height }, comboBoxCornerSize);
}

void CorvallineLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                       juce::Slider& slider)
{
    // The 12-pixel inset leaves room outside the arc for the ticks (6 to 9 pixels out) and the
    // focus ring (11 out). A 100 by 80 box gives an inner 76 by 56, a radius of 28 and a centre 50
    // across and 40 down.
    const float innerWidth = juce::jmax ((float) width - 2.0f * knobInset, 0.0f);
    const float innerHeight = juce::jmax ((float) height - 2.0f * knobInset, 0.0f);
    const float arcRadius = 0.5f * juce::jmin (innerWidth, innerHeight);
    const juce::Point<float> centre { (float) x + knobInset + innerWidth / 2.0f,
                                      (float) y + knobInset + innerHeight / 2.0f };
    // With sliderPos at 0.5, the pointer sits halfway between the start and end angles.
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
                      pointOnRadius (centre, angle, arcRadius + 9.0f) },
                    1.0f);
    }

    // Focus on the knob or on its text box.
    if (slider.hasKeyboardFocus (true))
    {
        // The ring lies at radius + 11, just inside the inset, outside the ticks.
        g.setColour (Palette::ink);
        g.drawEllipse (discBounds (centre, arcRadius + 11.0f), 1.5f);
    }

    // The disc sits 9 pixels inside the arc, so a 28 radius gives a 19 disc.
    const float knobRadius = arcRadius - 9.0f;

    // A box this small has no room for a disc; the arcs and ticks are the whole knob.
    if (knobRadius <= 0.0f)
        return;

    g.setColour (Palette::ink.withAlpha (0.15f));
    // A faint copy of the disc, moved 3 pixels down, acts as its drop shadow.
    g.fillEllipse (discBounds (centre, knobRadius).translated (0.0f, 3.0f));

    g.setGradientFill (juce::ColourGradient (knobBodyTop, centre.x, centre.y - knobRadius,
                                             Palette::ink.darker (0.45f), centre.x, centre.y + knobRadius,
                                             false));
    g.fillEllipse (discBounds (centre, knobRadius));

    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawEllipse (discBounds (centre, knobRadius).reduced (1.0f), 1.0f);

    g.setColour (Palette::paper);
    // The pointer runs from 45% to 84% of the disc radius along the value angle, matching the
    // value arc's end.
    g.drawLine ({ pointOnRadius (centre, toAngle, 0.45f * knobRadius),
                  pointOnRadius (centre, toAngle, 0.84f * knobRadius) },
                3.0f);
}

juce::Label* CorvallineLook::createSliderTextBox (juce::Slider& slider)
{
    auto* textBox = LookAndFeel_V4::createSliderTextBox (slider);
    // Hidden from accessibility, so screen readers meet the slider alone and not a second element
    // for its text box.
    textBox->setAccessible (false);
    return textBox;
}

juce::AlertWindow* CorvallineLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                      const juce::String& button1, const juce::String& button2,
                                                      const juce::String& button3, juce::MessageBoxIconType iconType,
                                                      int numButtons, juce::Component* associatedComponent)
{
    // Changing the look lays the box out again, so the V4 style's wider margins and
    // lowered buttons are added after it, as that style does.
    auto* window = LookAndFeel_V2::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                      numButtons, associatedComponent);
    window->setLookAndFeel (&alertLook);
    // Each side grows by 25. Buttons are moved 25 right to keep their place and 40 down, which
    // adds 15 below the text. A button at (100, 150) moves to (125, 190).
    window->setBounds (window->getBounds().expanded (25));

    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds() + juce::Point<int> (25, 40));

    // Entries that have become null are dropped first, so the list holds only boxes still open.
    alertWindows.erase (std::remove_if (alertWindows.begin(), alertWindows.end(),
                                        [] (const auto& open) { return open == nullptr; }),
                        alertWindows.end());
    alertWindows.emplace_back (window);
    return window;
}

// The framework's icons: a rounded triangle or a disc, translucent, with the sign cut out.
void CorvallineLook::drawAlertIcon (juce::Graphics& g, juce::MessageBoxIconType iconType,
                                    juce::Rectangle<int> boxBounds)
{
    // One pixel in, matching the inner bounds inside the 2-pixel outline drawn by drawAlertBox.
    const auto area = alertIconArea (boxBounds.reduced (1));
    juce::Path icon;
    // The warning triangle keeps '!'. A disc shows 'i' for information and '?' for any other icon
    // type.
    char sign = '!';

    if (iconType == juce::MessageBoxIconType::WarningIcon)
    {
        icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                          area.getBottom());
        icon = icon.createPathWithRoundedCorners (5.0f);
    }
    else
    {
        icon.addEllipse (area);
        sign = iconType == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
    }

    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (juce::Font (area.getHeight() * 0.9f, juce::Font::bold), juce::String::charToString (sign),
                          area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Justification::centred,
                          false);
    // The letter's outline is added into the same path as the shape.
    glyphs.createPath (icon);
    // Even-odd filling makes the overlapping letter a hole, so the background shows through the
    // sign.
    icon.setUsingNonZeroWinding (false);

    g.setColour (iconType == juce::MessageBoxIconType::WarningIcon ? warningIconColour : infoIconColour);
    g.fillPath (icon);
}

// The V4 box with one change: the icon lies inside the box instead of overhanging its
// top-left corner.
void CorvallineLook::AlertLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert,
                                              const juce::Rectangle<int>&, juce::TextLayout& textLayout)
{
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), alertCornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    // Later drawing, including the icon, stays inside the outline.
    g.reduceClipRegion (bounds);

    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), alertCornerSize);

    int iconSpaceUsed = 0;

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        drawAlertIcon (g, alert.getAlertType(), alert.getLocalBounds());
        // The text starts right of the 80-pixel icon column only when an icon is drawn.
        iconSpaceUsed = alertIconColumnWidth;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text area stops the button height plus 20 pixels above the bottom, leaving the lowered
    // buttons clear.
    textLayout.draw (g, juce::Rectangle<int> (bounds.getX() + iconSpaceUsed, alertTextTop, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20)
                            .toFloat());
}
