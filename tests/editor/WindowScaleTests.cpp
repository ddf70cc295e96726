/*
 * Checks window zoom and scale. At 200 %, reached either through the editor's own zoom or through
 * the host's scale factor, the window must average down, block by block, to the stored 1x
 * reference picture. Its text areas must also hold detail that a smoothly enlarged 1x picture
 * cannot have. Other cases check that zoomed parts sit at their design bounds times the zoom, and
 * that WindowZoom::largestFitting picks the opening zoom. They also check that the zoom is kept in
 * a per-user settings file, not in state or presets, and that DesktopScale::fromSettings reads
 * GDK_SCALE and Xft.dpi.
 */
#include "EditorTestSupport.h"

#include "editor/DesktopScale.h"
#include "editor/WindowZoom.h"

namespace
{
juce::Image referenceWindow()
{
    // The path comes from the CORVALLINE_REFERENCE_WINDOW macro; a picture that fails to load has
    // empty bounds and stops the test at the REQUIRE.
    auto image = juce::ImageFileFormat::loadFrom (juce::File (CORVALLINE_REFERENCE_WINDOW));
    REQUIRE (image.getBounds() == juce::Rectangle<int> (1000, 650));
    return image;
}

// The largest of the three channel differences, with alpha ignored. For example, 10, 200, 30
// against 14, 190, 30 gives 10.
int channelDifference (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

// The mean of a 2 x 2 block of a picture twice the size.
juce::Colour blockAverage (const juce::Image& large, int x, int y)
{
    int r = 0, g = 0, b = 0;

    // Each 1x pixel x, y covers the 2x pixels 2x to 2x+1 and 2y to 2y+1.
    for (const auto& [dx, dy] : { std::pair { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } })
    {
        const auto c = large.getPixelAt (2 * x + dx, 2 * y + dy);
        r += c.getRed();
        g += c.getGreen();
        b += c.getBlue();
    }

    // Adding 2 before dividing by 4 rounds to the nearest level; a red sum of 10 gives 3 rather
    // than 2.
    return juce::Colour ((juce::uint8) ((r + 2) / 4), (juce::uint8) ((g + 2) / 4), (juce::uint8) ((b + 2) / 4));
}

// The 1x picture blown up to twice its size: what a scaled bitmap would show.
juce::Image upscaled (const juce::Image& small)
{
    juce::Image large (juce::Image::RGB, small.getWidth() * 2, small.getHeight() * 2, true);
    juce::Graphics g (large);
    // High-quality resampling gives the smoothest a scaled bitmap could look, so pixels that still
    // differ from it come from real extra detail.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (small, juce::AffineTransform::scale (2.0f));
    return large;
}

// Text the window draws, in design pixels: the title (on the cached backdrop), the status
// line (drawn live) and two knob value boxes (drawn by the knobs).
const juce::Rectangle<int> textAreas[] { { 38, 66, 200, 20 }, { 36, 615, 300, 26 }, { 56, 400, 100, 24 }, { 216, 400, 100, 24 } };

// Pixels of the 2x picture in a text area that differ clearly from the blown-up 1x picture.
int sharperPixels (const juce::Image& large, const juce::Image& blownUp, juce::Rectangle<int> area)
{
    int count = 0;

    // The design area is doubled into 2x coordinates; the title area 38, 66, 200, 20 is scanned
    // over x 76 to 475 and y 132 to 171.
    for (int y = area.getY() * 2; y < area.getBottom() * 2; ++y)
        for (int x = area.getX() * 2; x < area.getRight() * 2; ++x)
            count += channelDifference (large.getPixelAt (x, y), blownUp.getPixelAt (x, y)) > 48 ? 1 : 0;

    return count;
}

void requireWindowAtTwiceTheReference (const juce::Image& large)
{
    // The 2x picture must be exactly twice the 1000 x 650 reference for every block to have a
    // reference pixel.
    REQUIRE (large.getBounds() == juce::Rectangle<int> (2000, 1300));
    const auto reference = referenceWindow();

    // Tolerance: glyphs are placed on a finer grid at twice the size, so blocks on the
    // edges of text differ (0.75 % of them by more than 40 levels, 0.77 levels on average
    // when this was written); shapes, panels and positions may not.
    double totalDifference = 0.0;
    int blocksOff = 0;

    for (int y = 0; y < 650; ++y)
    {
        for (int x = 0; x < 1000; ++x)
        {
            // Each reference pixel is compared with the average of its 2 x 2 block in the large
            // picture.
            const int d = channelDifference (blockAverage (large, x, y), reference.getPixelAt (x, y));
            totalDifference += d;
            blocksOff += d > 40 ? 1 : 0;
        }
    }

    // The sum is divided over all 650 000 blocks.
    const double meanDifference = totalDifference / (1000.0 * 650.0);
    INFO ("mean difference " << meanDifference << ", blocks more than 40 off " << blocksOff);
    CHECK (meanDifference < 1.5);
    // 1000 x 650 x 15 / 1000 allows fewer than 9750 blocks off by more than 40 levels.
    CHECK (blocksOff < 1000 * 650 * 15 / 1000); // 1.5 %

    // Drawn at the final size, text has detail that a 1x picture blown up cannot have:
    // hundreds of clearly different pixels in each area (none for a scaled bitmap).
    const auto blownUp = upscaled (reference);

    for (const auto& area : textAreas)
    {
        INFO ("text in " << area.toString());
        // More than 200 clearly different pixels in each area rules out a picture that was only
        // enlarged.
        CHECK (sharperPixels (large, blownUp, area) > 200);
    }
}
} // namespace

TEST_CASE ("At 200 % the window is the reference picture at twice the size, with sharp text", "[editor][zoom][paint]")
{
    EditorFixture f;

    SECTION ("through the window's own zoom")
    {
        f.editor.chooseZoom (200);
        CHECK (f.editor.getBounds() == juce::Rectangle<int> (2000, 1300));
        // A snapshot at scale 1.0 of the 2000 x 1300 editor, so every pixel is the editor's own
        // drawing at the zoomed size.
        requireWindowAtTwiceTheReference (f.editor.createComponentSnapshot (f.editor.getLocalBounds(), true, 1.0f));
    }

    SECTION ("through the host's scale factor")
    {
        f.editor.setScaleFactor (2.0f);
        f.tick();
        // With the host's scale, the editor's zoom stays at 100; the doubling is applied as a
        // transform instead.
        CHECK (f.editor.getZoomPercent() == 100);
        // Mapping the editor's bounds into the window's coordinates goes through that transform
        // and gives its size in the host.
        const auto inHost = f.window.getLocalArea (&f.editor, f.editor.getLocalBounds());
        CHECK (inHost == juce::Rectangle<int> (2000, 1300));
        // The window is resized to hold the scaled editor before it is captured.
        f.window.setSize (inHost.getWidth(), inHost.getHeight());
        requireWindowAtTwiceTheReference (f.window.createComponentSnapshot (inHost, true, 1.0f));
    }
}

TEST_CASE ("Zoomed, every part sits at its design bounds times the zoom", "[editor][zoom][layout]")
{
    EditorFixture f;
    const int percent = GENERATE (125, 150, 200);
    f.editor.chooseZoom (percent);
    const float zoom = (float) percent / 100.0f;
    INFO (percent << " %");

    // The window's size is the design size times the zoom, rounded, such as 1500 x 975 at 150 %.
    CHECK (f.editor.getWidth() == juce::roundToInt (1000.0f * zoom));
    CHECK (f.editor.getHeight() == juce::roundToInt (650.0f * zoom));

    for (const auto& [title, bounds] : { std::pair<const char*, juce::Rectangle<int>> { "Preset", { 446, 29, 300, 34 } },
                                         { "Threshold", { 41, 293, 130, 132 } },
                                         { "Match level", { 684, 478, 280, 36 } },
                                         { "Window zoom", { 901, 615, 63, 26 } } })
    {
        INFO (title);
        auto& part = childOf (f.editor, title);
        // Mapped as floats, so fractional positions from the zoom are compared with Approx instead
        // of being rounded.
        const auto drawnAt = f.editor.getLocalArea (&part, part.getLocalBounds().toFloat());
        const auto expected = bounds.toFloat() * zoom;
        CHECK (drawnAt.getX() == Approx (expected.getX()));
        CHECK (drawnAt.getY() == Approx (expected.getY()));
        CHECK (drawnAt.getRight() == Approx (expected.getRight()));
        CHECK (drawnAt.getBottom() == Approx (expected.getBottom()));
    }

    SECTION ("and a click lands on the control drawn there")
    {
        // The centre of Match level's design bounds, scaled; at 150 % that is 824, 496 times 1.5,
        // which is 1236, 744.
        const auto matchCentre = (juce::Rectangle<float> (684, 478, 280, 36) * zoom).getCentre();
        CHECK (f.editor.getComponentAt (matchCentre.roundToInt()) == &f.button ("Match level"));
    }
}

TEST_CASE ("The window opens at the largest zoom up to the user's that fits the screen", "[editor][zoom]")
{
    struct Case
    {
        int wanted;
        float hostScale;
        juce::Rectangle<int> workArea;
        int expected;
    };

    // Wanted 200 on 1920 x 1170 gives 150, since 1500 x 975 fits. At host scale 2, 200 would be
    // 4000 wide, while 150 is 3000 x 1950 and fits 3840 x 2100. In 960 x 570, 87 % is 870 x 565.5
    // and fits, while 88 % would be 572 high. The last case expects 50 even though 500 x 325
    // exceeds 300 x 200, so the result does not go below 50.
    const Case cases[] {
        { 200, 1.0f, { 3840, 2100 }, 200 },
        { 200, 1.0f, { 1920, 1170 }, 150 }, // 2000 wide does not fit
        { 125, 1.0f, { 1920, 1170 }, 125 },
        { 200, 2.0f, { 3840, 2100 }, 150 }, // the host's scale counts
        { 100, 1.0f, { 960, 570 }, 87 },    // a desktop scale of 2 on 1920 x 1200: below 100 % to fit
        { 100, 1.0f, { 300, 200 }, 50 },
    };

    for (const auto& c : cases)
    {
        INFO (c.wanted << " % at host scale " << c.hostScale << " in " << c.workArea.toString());
        CHECK (WindowZoom::largestFitting (c.wanted, c.hostScale, c.workArea) == c.expected);
    }

    SECTION ("a window that no longer fits after the host's scale changes steps down")
    {
        EditorFixture f;
        f.editor.chooseZoom (200);
        f.editor.setScaleFactor (2.0f);
        // The tick lets the editor respond to the host's new scale before its zoom and size are
        // checked.
        f.tick();
        CHECK (f.editor.getZoomPercent() == 150);
        const auto inHost = f.window.getLocalArea (&f.editor, f.editor.getLocalBounds());
        CHECK (f.screenWorkArea.contains (inHost));
    }
}

TEST_CASE ("The stand-alone window takes the desktop's scale and fits with its title and option bars",
           "[editor][zoom]")
{
    // 150 % is 1500 x 975; the stand-alone program adds 60 pixels above the editor.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("corvalline-zoom-test-" + juce::Uuid().toString());
    // A unique folder under the temporary directory, so no real user setting is read or
    // overwritten; both processors' editors open with 150 saved.
    const auto settings = scratch.getChildFile ("Window.settings");
    REQUIRE (WindowZoom::Memory (settings).save (150));

    // The wrapper type is set only around the first construction and reset, so the second instance
    // is a plug-in.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    Corvalline standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    Corvalline plugin;

    // The zoom it opens at, and its size on the screen.
    const auto opened = [&settings] (Corvalline& processor, juce::Rectangle<int> workArea, float desktopScale = 1.0f) {
        // The editor is given the settings file, a fixed work area and a fixed desktop scale.
        CorvallineEditor editor (processor, CorvallineEditor::PresetFolders {}, std::make_unique<RecordingNotifier>(),
                                 { settings, [workArea] { return workArea; }, [desktopScale] { return desktopScale; } });
        juce::Component screen;
        // Adding the editor to a parent lets getLocalArea map its bounds through any transform the
        // editor applies, giving its width on the screen.
        screen.addChildComponent (editor);
        return std::pair { editor.getZoomPercent(), screen.getLocalArea (&editor, editor.getLocalBounds()).getWidth() };
    };

    // 975 high fits 1000 for the plug-in. The stand-alone's 975 plus 60 is 1035, which fits 1040
    // but not 1000, so there it steps down to 125, 812.5 plus 60.
    CHECK (opened (plugin, { 1920, 1000 }) == std::pair { 150, 1500 });
    CHECK (opened (standalone, { 1920, 1040 }) == std::pair { 150, 1500 });
    CHECK (opened (standalone, { 1920, 1000 }) == std::pair { 125, 1250 });

    SECTION ("with the desktop's scale, which only the stand-alone program applies itself")
    {
        // At desktop scale 2, the stand-alone's 1500 design pixels take 3000 on the screen, while
        // the plug-in stays 1500 wide.
        CHECK (opened (standalone, { 3840, 2100 }, 2.0f) == std::pair { 150, 3000 });
        CHECK (opened (plugin, { 3840, 2100 }, 2.0f) == std::pair { 150, 1500 });
    }

    scratch.deleteRecursively();
}

TEST_CASE ("The zoom is remembered for the user, never in a preset or the host's state", "[editor][zoom]")
{
    EditorFixture f;
    juce::MemoryBlock stateBefore;
    // Captured before the zoom changes, so the later comparison shows that choosing a zoom left
    // the state as it was.
    f.processor->getStateInformation (stateBefore);

    f.editor.chooseZoom (150);
    REQUIRE (f.editor.getZoomPercent() == 150);

    const auto openEditorFor = [&f] (Corvalline& processor) {
        // Every editor built here reads the same settings through f.windowPlace.
        return std::make_unique<CorvallineEditor> (processor, CorvallineEditor::PresetFolders {},
                                                   std::make_unique<RecordingNotifier>(), f.windowPlace);
    };

    SECTION ("a window opened again, and one of a new instance, open at it")
    {
        CHECK (openEditorFor (*f.processor)->getZoomPercent() == 150);
        Corvalline another;
        // A separate processor also opens at 150, since the zoom is read from the settings file.
        CHECK (openEditorFor (another)->getZoomPercent() == 150);
    }

    SECTION ("the host's state and a saved preset do not carry it, and restoring one keeps the zoom")
    {
        juce::MemoryBlock stateAfter;
        f.processor->getStateInformation (stateAfter);
        CHECK (stateAfter == stateBefore);

        const auto preset = f.presetRoot.getChildFile ("Zoomed.corvalline");
        REQUIRE (f.processor->savePresetToFile (preset));
        // The preset text must not contain 150 anywhere.
        CHECK_FALSE (preset.loadFileAsString().contains ("150"));

        f.editor.chooseZoom (100);
        // Restoring the saved state after choosing 100 must leave the zoom at 100.
        f.processor->setStateInformation (stateAfter.getData(), (int) stateAfter.getSize());
        f.tick();
        CHECK (f.editor.getZoomPercent() == 100);
    }

    SECTION ("a damaged or foreign settings file opens at 100 %")
    {
        const auto file = f.windowPlace.zoomSettings;

        // Each content is rejected, including the valid line followed by 5000 spaces, and the
        // editor opens at 100.
        for (const auto& content : { juce::String ("zoom=175"), juce::String ("not a setting"), juce::String ("zoom=150x"),
                                     juce::String ("<CorvallineWindow zoom=\"150\"/>"), juce::String ("size=150"),
                                     "zoom=150" + juce::String::repeatedString (" ", 5000) })
        {
            INFO (content.substring (0, 40));
            REQUIRE (file.replaceWithText (content));
            CHECK (openEditorFor (*f.processor)->getZoomPercent() == 100);
        }
    }
}

// Reading the cases: Xft.dpi divided by 96 gives the scale (144 gives 1.5, 192 gives 2). GDK_SCALE
// wins when it is a whole number, and 1.5 is passed over for Xft.dpi 120, which gives 1.25. 12 is
// capped at 4, and unreadable values give 1. When the framework already scales by 2, the expected
// 1 matches the desktop's 2 divided by the framework's 2.
TEST_CASE ("The stand-alone program takes the desktop's scale from GDK_SCALE or Xft.dpi", "[editor][zoom]")
{
    struct Case
    {
        const char* gdkScale;
        const char* xResources;
        float frameworkScale;
        float expected;
    };

    const Case cases[] {
        { "", "", 1.0f, 1.0f },
        { "2", "", 1.0f, 2.0f },
        { "2", "Xft.dpi:\t144\n", 1.0f, 2.0f }, // GDK_SCALE wins, as in GTK
        { "", "Xft.antialias:\t1\nXft.dpi:\t192\n", 1.0f, 2.0f },
        { "", "Xft.dpi:\t144\n", 1.0f, 1.5f },
        { "", "Xft.dpi:\t96\n", 1.0f, 1.0f },
        { "1.5", "Xft.dpi:\t120\n", 1.0f, 1.25f }, // GDK_SCALE takes whole factors only
        { "12", "", 1.0f, 4.0f },
        { "x", "Xft.dpi: huge", 1.0f, 1.0f },
        { "2", "Xft.dpi:\t192\n", 2.0f, 1.0f }, // the framework already scales the screen
    };

    for (const auto& c : cases)
    {
        INFO ("GDK_SCALE " << c.gdkScale << ", resources " << c.xResources << ", framework " << c.frameworkScale);
        // The result is compared with == against exact values such as 1.25, so the scale must come
        // out exactly.
        CHECK (DesktopScale::fromSettings (c.gdkScale, c.xResources, c.frameworkScale) == c.expected);
    }
}
