/*
 * Checks the editor's text formatters and its painted window. The first test calls the static
 * EditorText functions directly. The others build an EditorFixture, set processor values or meter
 * readings, and sample fixed points of the 1000 x 650 snapshot against Palette colours. The meter
 * test checks MeterScale::litSegments and the drawn segments at the same readings, so the rule and
 * the picture cannot drift apart. The last test compares the whole window pixel by pixel with a
 * stored reference image.
 */
#include "EditorTestSupport.h"

#include "editor/EditorText.h"
#include "editor/MeterScale.h"

namespace
{
// Centre of gain-reduction segment i (each 6.5 x 17 at x = 56 + 9.8 i, y = 172).
juce::Point<int> segmentCentre (int i)
{
    // Adds half the 6.5 px width and truncates. Segment 0 gives x 59, and segment 59 gives 56 +
    // 578.2 + 3.25 = 637.45, so x 637. y 180 is 8 px below the segment top at 172.
    return { (int) (56.0f + 9.8f * (float) i + 3.25f), 180 };
}

juce::Colour pixel (const juce::Image& image, juce::Point<int> p) { return image.getPixelAt (p.x, p.y); }
} // namespace

TEST_CASE ("Readout texts", "[editor][text]")
{
    SECTION ("peak readouts in dBFS, -inf below -100 dBFS")
    {
        struct Case
        {
            float level;
            const char* number;
        };

        // 0.00001 is exactly -100 dBFS and 0.0000099 lies just under it, which gives -inf. 20
        // log10 0.5 = -6.02 prints -6.0 and 20 log10 1.2 = 1.58 prints 1.6. A negative level also
        // gives -inf.
        for (const auto& c : { Case { 0.0f, "-inf" }, Case { 0.0000099f, "-inf" }, Case { 0.00001f, "-100.0" },
                               Case { 0.5f, "-6.0" }, Case { 1.0f, "0.0" }, Case { 1.2f, "1.6" },
                               Case { -0.5f, "-inf" } })
        {
            INFO ("level " << c.level);
            CHECK (EditorText::peakLevelNumber (c.level) == c.number);
            // The input and output readouts share the number and differ only in their two-space
            // prefix. Both add " dBFS".
            CHECK (EditorText::inputReadoutText (c.level) == juce::String ("IN  ") + c.number + " dBFS");
            CHECK (EditorText::outputReadoutText (c.level) == juce::String ("OUT  ") + c.number + " dBFS");
        }
    }

    SECTION ("the output readout turns to the accent colour only above full scale")
    {
        CHECK (EditorText::outputReadoutColour (0.5f) == Palette::muted);
        // Exactly full scale stays muted; only levels above 1.0 switch to the accent colour.
        CHECK (EditorText::outputReadoutColour (1.0f) == Palette::muted);
        CHECK (EditorText::outputReadoutColour (1.2f) == Palette::accent);
    }

    SECTION ("gain reduction, latency and input channels")
    {
        CHECK (EditorText::gainReductionText (0.0f) == "0.0 dB");
        // One decimal, rounded: 3.14 prints 3.1.
        CHECK (EditorText::gainReductionText (3.14f) == "3.1 dB");
        CHECK (EditorText::gainReductionText (24.5f) == "24.5 dB");
        CHECK (EditorText::latencyText (0) == "0 samples latency / compensated by host");
        CHECK (EditorText::latencyText (65) == "65 samples latency / compensated by host");
        CHECK (EditorText::standaloneLatencyText (65) == "65 samples latency / no host to compensate");
        CHECK (EditorText::inputChannelsCaption (1) == "MONO INPUT");
        CHECK (EditorText::inputChannelsCaption (2) == "STEREO INPUT");
        // A count of 0 gives the stereo caption as well; only 1 gives MONO.
        CHECK (EditorText::inputChannelsCaption (0) == "STEREO INPUT");
    }

    SECTION ("the fixed captions")
    {
        using EditorText::Caption;
        // Pairs each caption key with its exact text. The version string is checked here too, so
        // changing the version means changing this table.
        const std::vector<std::pair<Caption, const char*>> captions {
            { Caption::title, "CORVALLINE   /   BUS COMPRESSOR" },
            { Caption::gainReduction, "GAIN REDUCTION" },
            { Caption::oversampling, "OVERSAMPLING" },
            { Caption::columnHeading, "Shape the movement." },
            { Caption::columnSubheading, "Continuous timing. Familiar feel." },
            { Caption::autoReleaseNote,
              "Auto release follows the passage with a fast recovery and a slower settling tail." },
            { Caption::matchLevelNote, "Play 3 seconds at 100% Mix to match the processed level to the input." },
            { Caption::version, "v0.2.0" },
        };

        for (const auto& [which, text] : captions)
            CHECK (EditorText::caption (which) == text);
    }
}

TEST_CASE ("The painted window: background, panel, rules and footer", "[editor][paint]")
{
    EditorFixture f;
    const auto image = f.snapshot();
    // REQUIRE stops the case if the size differs, because every coordinate below assumes a 1000 x
    // 650 snapshot.
    REQUIRE (image.getWidth() == 1000);
    REQUIRE (image.getHeight() == 650);

    // Each entry is a label, a point and the colour expected there. The label is printed on
    // failure.
    const std::vector<std::tuple<const char*, juce::Point<int>, juce::Colour>> expected {
        { "window background", { 20, 300 }, Palette::background },
        { "window background right of the knobs", { 675, 600 }, Palette::background },
        { "header rule", { 500, 90 }, Palette::line },
        { "rule under the panel", { 40, 253 }, Palette::line },
        { "column rule", { 666, 400 }, Palette::line },
        { "rule between the column texts", { 900, 447 }, Palette::line },
        { "gain-reduction panel", { 300, 160 }, Palette::ink },
        { "panel's lower edge", { 350, 232 }, Palette::ink },
        { "footer bar, left end", { 0, 645 }, Palette::ink },
        { "footer bar, middle", { 500, 608 }, Palette::ink },
        { "footer bar, right end", { 999, 645 }, Palette::ink },
        { "brand mark", { 41, 59 }, Palette::accent },
        { "a gap in the brand mark, where it is transparent", { 149, 30 }, Palette::background },
    };

    for (const auto& [what, point, colour] : expected)
    {
        INFO (what << " at " << point.toString());
        // A tolerance of 3 absorbs gradient and antialiasing rounding at the sampled points.
        CHECK_THAT (pixel (image, point), ColourNear (colour, 3));
    }

    // The panel's rounded corner lets the background through.
    CHECK_THAT (image.getPixelAt (36, 107), ColourNear (Palette::background, 12));
}

TEST_CASE ("The gain-reduction meter lights a segment per third of a decibel above its start", "[editor][paint]")
{
    struct Case
    {
        float reductionDb;
        int litSegments;
    };

    // Segment i lights only when the reading is above i / 3 dB. So 1.0 lights 3 segments and 1.01
    // lights 4. 19.66 stays under segment 59's start at 19.667 and lights 59, while 19.7 lights
    // 60. 24.5 stays capped at 60.
    const auto c = GENERATE (Case { 0.0f, 0 }, Case { 1.0f, 3 }, Case { 1.01f, 4 }, Case { 10.0f, 30 },
                             Case { 19.66f, 59 }, Case { 19.7f, 60 }, Case { 24.5f, 60 });
    INFO (c.reductionDb << " dB");

    SECTION ("the rule, with readings exactly at a segment's start")
    {
        CHECK (MeterScale::litSegments (c.reductionDb) == c.litSegments);
    }

    SECTION ("the window shows the settled reading's segments")
    {
        EditorFixture f;
        f.settleMeterAt (c.reductionDb);
        // Settling from below, a reading at a segment's start stays under it.
        REQUIRE (f.meterReading() <= c.reductionDb);
        // The reading must match the target to within 1e-4, so the snapshot shows the settled
        // value rather than a point on the way there.
        REQUIRE (f.meterReading() == Approx (c.reductionDb).margin (1e-4));
        const auto image = f.snapshot();
        // An unlit segment is paper at 9% opacity over the ink panel.
        const auto unlit = Palette::ink.overlaidWith (Palette::paper.withAlpha (0.09f));

        for (int i = 0; i < 60; ++i)
        {
            INFO ("segment " << i);
            CHECK_THAT (pixel (image, segmentCentre (i)), ColourNear (i < c.litSegments ? Palette::accent : unlit));
        }

        // Between segments the panel shows.
        CHECK_THAT (image.getPixelAt (64, 180), ColourNear (Palette::ink));
    }
}

TEST_CASE ("Readouts and captions follow the processor's published values", "[editor][paint]")
{
    // Samples a text's box and tells whether any pixel carries the colour.
    const auto boxContains = [] (const juce::Image& image, juce::Rectangle<int> box, juce::Colour colour) {
        // Scans every pixel of the box and returns at the first one within 6 of the colour. This
        // tells which colour the text was drawn in without knowing where the glyphs fall.
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                if (ColourNear (colour, 6).match (image.getPixelAt (x, y)))
                    return true;
        return false;
    };

    // The output readout's area in snapshot coordinates.
    const juce::Rectangle<int> outputBox { 827, 187, 137, 20 };

    SECTION ("full scale is drawn muted, anything above it in the accent colour")
    {
        EditorFixture f;
        // Writes the meter value directly, then calls timerCallback so the editor picks it up
        // before the snapshot.
        f.processor->meters.outputPeak = 1.0f;
        f.editor.timerCallback();
        const auto atFullScale = f.snapshot();
        CHECK (boxContains (atFullScale, outputBox, Palette::muted));
        // At exactly 1.0, no pixel may carry the accent colour; the next snapshot requires the
        // reverse.
        CHECK_FALSE (boxContains (atFullScale, outputBox, Palette::accent));

        f.processor->meters.outputPeak = 1.2f;
        f.editor.timerCallback();
        const auto over = f.snapshot();
        CHECK (boxContains (over, outputBox, Palette::accent));
        CHECK_FALSE (boxContains (over, outputBox, Palette::muted));
    }

    SECTION ("mono and stereo input captions differ in the picture")
    {
        const juce::Rectangle<int> captionBox { 684, 141, 160, 26 };
        EditorFixture mono (juce::AudioChannelSet::mono());
        EditorFixture stereo;
        // Both snapshots are cropped to the caption's box, so the two crops compare pixel for
        // pixel.
        const auto monoImage = mono.snapshot().getClippedImage (captionBox);
        const auto stereoImage = stereo.snapshot().getClippedImage (captionBox);

        int differing = 0;
        for (int y = 0; y < captionBox.getHeight(); ++y)
            for (int x = 0; x < captionBox.getWidth(); ++x)
                differing += monoImage.getPixelAt (x, y) != stereoImage.getPixelAt (x, y) ? 1 : 0;

        // More than 20 differing pixels means the two captions are different texts, not just
        // noise.
        CHECK (differing > 20);
        CHECK (boxContains (monoImage, monoImage.getBounds(), Palette::muted));
    }

    SECTION ("the stand-alone program's latency line is its own")
    {
        const juce::Rectangle<int> latencyBox { 684, 213, 280, 20 };
        // The wrapper type applies to the next processor that is constructed. It is reset right
        // after, so inHost below is created as an ordinary plug-in.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        Corvalline standalone;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        REQUIRE (standalone.wrapperType == juce::AudioProcessor::wrapperType_Standalone);

        const auto latencyLineOf = [&latencyBox] (Corvalline& processor) {
            // Builds a separate editor with empty preset folders, a recording notifier and a
            // window place made of an empty file and lambdas returning a 3840 x 2100 rectangle and
            // 1.0. Only the latency box is snapshotted.
            CorvallineEditor editor (processor, CorvallineEditor::PresetFolders {},
                                     std::make_unique<RecordingNotifier>(),
                                     { juce::File(), [] { return juce::Rectangle<int> (3840, 2100); },
                                       [] { return 1.0f; } });
            return editor.createComponentSnapshot (latencyBox, true, 1.0f);
        };

        Corvalline inHost;
        const auto standaloneLine = latencyLineOf (standalone);
        const auto hostLine = latencyLineOf (inHost);

        int differing = 0;
        for (int y = 0; y < latencyBox.getHeight(); ++y)
            for (int x = 0; x < latencyBox.getWidth(); ++x)
                differing += standaloneLine.getPixelAt (x, y) != hostLine.getPixelAt (x, y) ? 1 : 0;

        // Counts pixels that differ from the background. This guards against passing because both
        // lines are blank in different ways.
        int drawn = 0;
        for (int y = 0; y < latencyBox.getHeight(); ++y)
            for (int x = 0; x < latencyBox.getWidth(); ++x)
                drawn += standaloneLine.getPixelAt (x, y) != Palette::background ? 1 : 0;

        CHECK (differing > 20);
        CHECK (drawn > 100);
    }
}

TEST_CASE ("A new window shows the reference pixels whatever the system's default font", "[editor][paint][fonts]")
{
    // The framework's choice among the system's fonts, which the window must not use.
    const auto systemFace = juce::Font::getDefaultTypefaceForFont (juce::Font (12.0f))->getName();
    // When this variable is set, the test also requires the system face to be the named one. When
    // it is empty, that check is skipped.
    const auto expectedSystemFace = juce::SystemStats::getEnvironmentVariable ("CORVALLINE_EXPECTED_SYSTEM_FONT", {});
    INFO ("the system's sans-serif: " << systemFace);

    if (expectedSystemFace.isNotEmpty())
        REQUIRE (systemFace == expectedSystemFace);

    // Rendered with DejaVu Sans as the system's font before the window carried its own.
    const auto reference = juce::ImageFileFormat::loadFrom (juce::File (CORVALLINE_REFERENCE_WINDOW));
    // A missing or unreadable file gives an invalid image with empty bounds, and this REQUIRE then
    // fails.
    REQUIRE (reference.getBounds() == juce::Rectangle<int> (1000, 650));

    EditorFixture f;
    const auto image = f.snapshot();
    int differences = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
            differences += image.getPixelAt (x, y).getARGB() == reference.getPixelAt (x, y).getARGB() ? 0 : 1;

    CHECK (differences == 0);
}
