/*
 * Tests the custom look by drawing its knobs, buttons and alert icons into off-screen images and
 * sampling pixels at positions worked out from the drawing geometry. It also checks the colour IDs
 * the look registers. The two helpers each build a fresh CorvallineLook and a throwaway component,
 * fill a white canvas and call one draw method, so every case starts from the same blank image.
 * ColourNear from the support header compares colours with a tolerance, so antialiasing and
 * gradient rounding do not break exact coordinates.
 */
#include "EditorTestSupport.h"

#include "editor/CorvallineLook.h"

namespace
{
// The knob's travel spans 2.78 pi - 1.22 pi = 1.56 pi. Twelve o'clock (2 pi) lies at (2 - 1.22) /
// 1.56 = 0.5 of it, and the value-arc cases depend on this.
const float startAngle = juce::MathConstants<float>::pi * 1.22f;
const float endAngle = juce::MathConstants<float>::pi * 2.78f;
// Every image is filled with this colour before drawing, so a pixel still equal to it means
// nothing was drawn there.
const juce::Colour canvas = juce::Colours::white;

// Draws one rotary slider at the image origin. The slider's enabled flag is the only component
// state that is set. sliderPos is the normalised position, 0 at the start angle and 1 at the end
// angle.
juce::Image renderKnob (int width, int height, float sliderPos, bool enabled)
{
    CorvallineLook look;
    juce::Slider slider;
    slider.setEnabled (enabled);

    // The image is created cleared and then filled opaque, so blended edges are compared against a
    // known background instead of transparency.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (canvas);
    look.drawRotarySlider (g, 0, 0, width, height, sliderPos, startAngle, endAngle, slider);
    return image;
}

// Draws only the button body into a 100 x 34 image. The button's own off and on colour IDs, and
// the colour argument, are set to red and blue so the button test can show that the look ignores
// them.
juce::Image renderButton (bool toggledOn, bool highlighted, bool down)
{
    CorvallineLook look;
    juce::TextButton button ("BUTTON");
    button.setBounds (0, 0, 100, 34);
    button.setToggleState (toggledOn, juce::dontSendNotification);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::blue);

    juce::Image image (juce::Image::ARGB, 100, 34, true);
    juce::Graphics g (image);
    g.fillAll (canvas);
    look.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
    return image;
}
} // namespace

TEST_CASE ("The look sets the palette's colour IDs on the default dark scheme", "[look]")
{
    CorvallineLook look;

    // Each pair is an ID and its expected ARGB. The values are read back through findColour on the
    // look itself, so an ID the look never sets shows up as the default scheme's value.
    const std::vector<std::pair<int, juce::uint32>> expected {
        { juce::Slider::textBoxTextColourId, 0xff233c3b },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxHighlightColourId, 0x4cc36a41 },
        { juce::ComboBox::backgroundColourId, 0xfff5f2e9 },
        { juce::ComboBox::textColourId, 0xff233c3b },
        { juce::ComboBox::outlineColourId, 0xffcdcfc5 },
        { juce::ComboBox::arrowColourId, 0xff233c3b },
        { juce::PopupMenu::backgroundColourId, 0xfff5f2e9 },
        { juce::PopupMenu::textColourId, 0xff233c3b },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff233c3b },
        { juce::PopupMenu::highlightedTextColourId, 0xfff5f2e9 },
        { juce::TextButton::textColourOffId, 0xff233c3b },
        { juce::TextButton::textColourOnId, 0xfff5f2e9 },
        { juce::TooltipWindow::backgroundColourId, 0xff233c3b },
        { juce::TooltipWindow::textColourId, 0xfff5f2e9 },
        { juce::TooltipWindow::outlineColourId, 0xff233c3b },
        // Muted ink toward ink, where the scheme's white vanished on paper.
        { juce::PopupMenu::headerTextColourId, 0xff576560 },
    };

    for (const auto& [colourId, argb] : expected)
    {
        // Prints the failing ID in hex, because Catch would otherwise show only the two colour
        // values.
        INFO ("colour ID 0x" << juce::String::toHexString (colourId));
        CHECK (look.findColour (colourId).getARGB() == argb);
    }
}

TEST_CASE ("The preset menu's section headings read clearly on the menu", "[look]")
{
    CorvallineLook look;
    const auto heading = look.findColour (juce::PopupMenu::headerTextColourId);
    const auto menu = look.findColour (juce::PopupMenu::backgroundColourId);

    // The relative luminance contrast of the accessibility guidelines; 4.5:1 is their
    // minimum for text of the menu's size.
    const auto luminance = [] (juce::Colour c) {
        // Converts an 8-bit sRGB channel to linear light. Values at or below 0.04045 scale
        // linearly, and higher values follow the 2.4 power curve, so 255 maps to 1.0 and 0 to 0.0.
        const auto linear = [] (juce::uint8 channel) {
            const double v = channel / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
        };
        // Weights for red, green and blue. Alpha is ignored, which is why the heading must be
        // opaque for the ratio below to mean anything.
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };

    CHECK (heading.isOpaque());
    // The menu is placed in the numerator, so the ratio reaches 4.5 only if the heading is the
    // darker of the two colours.
    CHECK ((luminance (menu) + 0.05) / (luminance (heading) + 0.05) >= 4.5);
}

TEST_CASE ("A message box's icon lies whole inside the box", "[look]")
{
    // A box cannot be opened without a display, so its icon is drawn on its own, in a
    // box of the size the one-line preset warnings get.
    const auto iconType = GENERATE (juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon);
    // Icon and text are laid out inside this 400 x 205 rectangle, and the icon is checked against
    // it.
    const juce::Rectangle<int> box { 0, 0, 400, 205 };
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        juce::Graphics g (image);
        // Grey has zero saturation, so the scan below finds only the icon's coloured pixels.
        g.fillAll (juce::Colours::grey);
        CorvallineLook::drawAlertIcon (g, iconType, box);
    }

    // The icon is the only coloured part of the picture.
    juce::Rectangle<int> icon;

    // Builds the bounding rectangle of every pixel with saturation above 0.1. The first hit starts
    // the rectangle, and each later hit widens it by a union.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getSaturation() > 0.1f)
                icon = icon.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : icon.getUnion ({ x, y, 1, 1 });

    INFO ("icon " << icon.toString());
    // Requiring at least 50 px each way catches an icon that was shrunk or clipped to a sliver.
    CHECK (icon.getWidth() >= 50);
    CHECK (icon.getHeight() >= 50);
    // Left of the text column and at least a margin away from the box's edges.
    CHECK (box.reduced (8).contains (icon));
    // reduced (8) keeps the icon between 8 and 392 across and 8 and 197 down. The right edge must
    // also stay at or left of x 80.
    CHECK (icon.getRight() <= 80);
}

TEST_CASE ("A knob in a 130 x 104 box has its disc, shadow and pointer where the geometry puts them", "[look]")
{
    // Arc radius 40 around (65, 52); disc radius 31, so the disc spans y 21 to 83.
    const auto atMinimum = renderKnob (130, 104, 0.0f, true);
    // Catch runs the test body once per section, so both images are rendered again for each
    // section.
    const auto atMaximum = renderKnob (130, 104, 1.0f, true);

    SECTION ("the disc's shaded body runs from its top colour to the darkened ink")
    {
        // The top sample at y 23 is 2 px inside the disc's top edge at 21. The bottom sample at y
        // 79 is 4 px inside its lower edge at 83. The centre is also checked, so the vertical
        // gradient is pinned at three points.
        CHECK_THAT (atMinimum.getPixelAt (65, 23), ColourNear (juce::Colour (0xff405452), 4));
        CHECK_THAT (atMinimum.getPixelAt (65, 79), ColourNear (juce::Colour (0xff1a2b2a), 4));
        CHECK_THAT (atMinimum.getPixelAt (65, 52), ColourNear (juce::Colour (0xff2c3e3d), 4));
    }

    SECTION ("the shadow shows for 3 pixels below the disc and no further")
    {
        // y 84 is the first row below the disc's edge at 83 and must show ink at 15% over the
        // canvas. y 87 lies past the 3-pixel shadow.
        CHECK_THAT (atMinimum.getPixelAt (65, 84), ColourNear (canvas.overlaidWith (Palette::ink.withAlpha (0.15f))));
        CHECK_THAT (atMinimum.getPixelAt (65, 87), ColourNear (canvas));
    }

    SECTION ("the pointer stands at the start angle at the minimum and at the end angle at the maximum")
    {
        // 20 pixels from the centre along 1.22 pi and 2.78 pi.
        CHECK_THAT (atMinimum.getPixelAt (52, 67), ColourNear (Palette::paper));
        // With angle 0 at twelve o'clock and angles growing clockwise, 20 px along 1.22 pi from
        // (65, 52) gives (65 - 12.7, 52 + 15.4) ≈ (52, 67). The same distance along 2.78 pi gives
        // ≈ (77, 67).
        CHECK_THAT (atMaximum.getPixelAt (77, 67), ColourNear (Palette::paper));
        // Even with a loose tolerance of 40, the start point must not be paper at maximum, so the
        // pointer is drawn in one place only.
        CHECK_FALSE (ColourNear (Palette::paper, 40).match (atMaximum.getPixelAt (52, 67)));
    }

    SECTION ("nothing is drawn at the distance between disc and arc")
    {
        // y 17 lies between the disc top at 21 and the arc at 52 - 40 = 12.
        CHECK_THAT (atMaximum.getPixelAt (65, 17), ColourNear (canvas));
    }
}

TEST_CASE ("The value arc covers the track up to the value, muted when the knob is disabled", "[look]")
{
    struct Case
    {
        float sliderPos;
        bool enabled;
        juce::uint32 nearStart, atTwelveOClock;
    };

    // The track starts down at the left; twelve o'clock lies at half the travel.
    const auto c = GENERATE (Case { 0.0f, true, 0xffcdcfc5, 0xffcdcfc5 },
                             Case { 0.45f, true, 0xffc36a41, 0xffcdcfc5 },
                             Case { 0.55f, true, 0xffc36a41, 0xffc36a41 },
                             Case { 1.0f, true, 0xffc36a41, 0xffc36a41 },
                             Case { 1.0f, false, 0xff6e7770, 0xff6e7770 });

    // Labels each generated case so a failure names its position and enabled state.
    INFO ("sliderPos " << c.sliderPos << (c.enabled ? " enabled" : " disabled"));
    const auto image = renderKnob (130, 104, c.sliderPos, c.enabled);
    // (36, 80) lies about 40 px from the centre, about 6 degrees past the start angle. At 0.0 it
    // shows the track colour; at 0.45 and above it is covered by the value colour.
    CHECK_THAT (image.getPixelAt (36, 80), ColourNear (juce::Colour (c.nearStart)));
    // (65, 12) is the arc's top, half-way through the travel. The case at 0.45 leaves it in the
    // track colour and the case at 0.55 covers it. A disabled knob shows one muted colour at both
    // points, even at full travel.
    CHECK_THAT (image.getPixelAt (65, 12), ColourNear (juce::Colour (c.atTwelveOClock)));
}

TEST_CASE ("Tick marks sit just outside the arc whatever the value", "[look]")
{
    // A 131 x 105 box puts the centre on a pixel boundary (65.5, 52.5) with R = 40.5,
    // so the twelve o'clock tick fills whole pixels from y 3 to 5.
    const auto expectedTick = canvas.overlaidWith (Palette::muted.withAlpha (0.45f));

    // Both ends of the travel must give identical tick pixels, which shows the ticks do not depend
    // on the value.
    for (const float sliderPos : { 0.0f, 1.0f })
    {
        const auto image = renderKnob (131, 105, sliderPos, true);
        for (const int y : { 3, 4, 5 })
            CHECK_THAT (image.getPixelAt (65, y), ColourNear (expectedTick));

        // y 2 is above the tick. y 6 and y 8 lie in the gap between the tick and the arc, whose
        // top is at 52.5 - 40.5 = 12.
        for (const int y : { 2, 6, 8 })
            CHECK_THAT (image.getPixelAt (65, y), ColourNear (canvas));
    }
}

TEST_CASE ("A knob box too small for an arc draws no arc", "[look]")
{
    // At full travel, the 6 x 6 block around the centre (12, 12) must stay canvas in a box this
    // small.
    const auto image = renderKnob (24, 24, 1.0f, true);

    for (int y = 9; y < 15; ++y)
        for (int x = 9; x < 15; ++x)
            CHECK_THAT (image.getPixelAt (x, y), ColourNear (canvas));
}

TEST_CASE ("Button bodies follow toggle, press and hover, ignoring the button's own colours", "[look]")
{
    struct Case
    {
        bool toggledOn, highlighted, down;
        juce::uint32 fill, outline;
    };

    // When the button is toggled on, fill and outline are the same colour whatever the hover and
    // press state. When it is off, pressing wins over hover, as the case with both set shows.
    const auto c = GENERATE (Case { false, false, false, 0xffe9e6de, 0xffcdcfc5 },
                             Case { false, true, false, 0xfff5f2e9, 0xffcdcfc5 },
                             Case { false, false, true, 0xffcdcfc5, 0xffcdcfc5 },
                             Case { false, true, true, 0xffcdcfc5, 0xffcdcfc5 },
                             Case { true, false, false, 0xffc36a41, 0xffc36a41 },
                             Case { true, true, false, 0xffc36a41, 0xffc36a41 },
                             Case { true, true, true, 0xffc36a41, 0xffc36a41 });

    INFO ("on " << c.toggledOn << ", highlighted " << c.highlighted << ", down " << c.down);
    const auto image = renderButton (c.toggledOn, c.highlighted, c.down);
    // (50, 17) is the button's centre. (50, 0) and (0, 17) sit on the top and left edges, where
    // the outline is drawn.
    CHECK_THAT (image.getPixelAt (50, 17), ColourNear (juce::Colour (c.fill)));
    CHECK_THAT (image.getPixelAt (50, 0), ColourNear (juce::Colour (c.outline)));
    CHECK_THAT (image.getPixelAt (0, 17), ColourNear (juce::Colour (c.outline)));
    // The rounded corner leaves the very corner pixel mostly uncovered.
    CHECK_FALSE (ColourNear (juce::Colour (c.fill)).match (image.getPixelAt (0, 0)));
}
