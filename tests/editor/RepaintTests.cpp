/*
 * Checks that the editor repaints only the areas it changed and that those repaints are enough to
 * keep the screen right. EmulatedScreen gathers the areas the editor invalidates and paints only
 * those over the previous frame. Each frame is then compared, pixel for pixel, with a full
 * snapshot of the editor. Other cases check a cached backdrop through a TestBackdrop that records
 * every drawing: it must match painting afresh at several scales, be redrawn only when the scale
 * or size changes, and let a long-running editor paint like a newly opened one.
 */
#include "EditorTestSupport.h"

#include "editor/CachedBackdrop.h"

#include <cstring>
#include <functional>

namespace
{
// Stands in for the window system: collects the areas the editor asks to have
// repainted, and paints only those into a picture that persists from frame to
// frame, as a window's backing store does.
class EmulatedScreen : public juce::CachedComponentImage
{
public:
    // The picture is cleared (the true argument) and sized once from the component's size at
    // construction, so the component must already be at its final size, zoom included.
    explicit EmulatedScreen (juce::Component& c)
        : component (c), picture (juce::Image::RGB, c.getWidth(), c.getHeight(), true)
    {
    }

    // Replaces whatever was pending with the whole bounds; returning true reports the request as
    // handled.
    bool invalidateAll() override
    {
        pending = component.getLocalBounds();
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        // Areas pile up across repaint calls until update consumes them, and
        // pendingRepaints().getBounds() later gives the box around all of them.
        pending.add (area);
        return true;
    }

    void releaseResources() override {}

    // A window's top-level component is painted by the window, never through here.
    void paint (juce::Graphics&) override {}

    const juce::RectangleList<int>& pendingRepaints() const { return pending; }

    // The next frame: the pending areas painted over what the screen showed.
    const juce::Image& update()
    {
        // With nothing pending the picture is returned untouched, so a tick that asks for no
        // repaint still matches the snapshot only if nothing visible changed.
        if (! pending.isEmpty())
        {
            juce::Graphics g (picture);
            // Pixels outside the pending areas keep the old frame, so a change the editor forgot
            // to invalidate shows up as a stale pixel in firstDifference.
            g.reduceClipRegion (pending);
            component.paintEntireComponent (g, true);
            // Clearing here makes each update and each pendingRepaints call cover only what was
            // invalidated since the previous frame.
            pending.clear();
        }

        return picture;
    }

private:
    juce::Component& component;
    juce::Image picture;
    juce::RectangleList<int> pending;
};

// Where two pictures first differ, or nothing when they are the same pixel for pixel.
std::string firstDifference (const juce::Image& a, const juce::Image& b)
{
    // Pictures whose rows cannot line up are reported as text instead of being compared.
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return "pictures of different sizes or formats";

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
    {
        // A whole-row memcmp skips equal rows quickly; only a row that differs is scanned pixel by
        // pixel to find the first x. The bytes compared are width times pixelStride, so any
        // padding past a row's last pixel is not compared.
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (a.getWidth() * pa.pixelStride)) == 0)
            continue;

        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
                return "(" + std::to_string (x) + ", " + std::to_string (y) + "): 0x"
                       + pa.getPixelColour (x, y).toString().toStdString() + " against 0x"
                       + pb.getPixelColour (x, y).toString().toStdString();
    }

    // An empty string means the pictures are identical, which is why callers compare the result
    // with "".
    return {};
}

// Renders paint into a cleared RGB image of the area's size times scale, rounded up, while the
// painter keeps working in design coordinates. For example, scale 1.25 on the default 1000 x 650
// gives 1250 x 813, since 812.5 is rounded up.
juce::Image paintedAtScale (float scale, const std::function<void (juce::Graphics&)>& paint,
                            juce::Rectangle<int> area = { 1000, 650 })
{
    juce::Image image (juce::Image::RGB, (int) std::ceil ((float) area.getWidth() * scale),
                       (int) std::ceil ((float) area.getHeight() * scale), true);
    juce::Graphics g (image);
    // With the transform in place, the context's physical pixel scale factor is the scale, and
    // that is the value TestBackdrop records for each drawing.
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

// Where the refreshed parts lie, with room for anti-aliased edges.
const juce::Rectangle<int> meterPanel { 36, 107, 628, 129 };
const juce::Rectangle<int> readoutStrip { 670, 135, 330, 105 };
const juce::Rectangle<int> footer { 0, 606, 1000, 44 };
// Steps that change what the whole layout shows may repaint anywhere in the window.
const juce::Rectangle<int> wholeWindow { 0, 0, 1000, 650 };
// An empty rectangle: checkFrame reads it as "nothing may be repainted at all".
const juce::Rectangle<int> nowhere {};
} // namespace

// Runs a scripted series of state changes, each followed by timer ticks. After every tick, the
// requested repaint must lie within the step's region or be empty, and the emulated screen must
// equal a full snapshot.
TEST_CASE ("Each tick repaints only what it changed, and the screen always shows the full picture", "[editor][timer][paint]")
{
    EditorFixture f;
    f.editor.setVisible (true);
    // The raw pointer is kept after ownership passes to the editor on the next line. It stays
    // usable because the editor lives for the whole test and its cached image is never replaced.
    auto* screen = new EmulatedScreen (f.editor);
    f.editor.setCachedComponentImage (screen); // the editor owns it from here
    playback::prepare (*f.processor);          // the level match steps play audio
    // A first tick and update settle the startup state, so every step starts from a screen that
    // already matches the editor.
    f.tick();
    screen->update();

    struct Step
    {
        const char* what;
        std::function<void()> change;
        juce::Rectangle<int> repaintsWithin; // empty: nothing may be repainted
        int ticks = 1;                       // 0: the change itself repaints, as a click does
        // Defaults to doing nothing, so only steps that need an extra check give one.
        std::function<void()> checkAfterwards = [] {};
    };

    auto& p = *f.processor;
    // Shared between a step's change, which captures the reading before the tick, and its
    // checkAfterwards, which compares after it.
    double readingBefore = 0.0;

    // The steps run in order and build on each other. The 5 dB step leaves the meter nearly there
    // for the step after it, and the measuring and matched steps follow the click that starts the
    // level match.
    const std::vector<Step> steps {
        { "nothing changes", [] {}, nowhere },
        { "the meter rises", [&] { p.meters.gainReductionDb = 12.0f; }, meterPanel, 8 },
        { "the meter falls", [&] { p.meters.gainReductionDb = 0.5f; }, meterPanel, 8 },
        { "the meter comes close to 5 dB",
          [&] {
              p.meters.gainReductionDb = 5.0f;
              // These 30 ticks run inside change and are not checked by checkFrame; only the one
              // tick of this step is checked against meterPanel.
              f.tick (30);
          },
          meterPanel },
        { "the reading creeps on toward 5 dB, the same as drawn", [&] { readingBefore = f.meterReading(); }, nowhere, 1,
          [&] {
              // The reading still moves while the text already reads 5.0 dB, and the step expects
              // no repaint. A change too small to alter what is drawn must invalidate nothing.
              CHECK (f.meterReading() != readingBefore);
              CHECK (f.meterText() == "5.0 dB");
          } },
        { "input and output readouts move", [&] { p.meters.inputPeak = 0.5f; p.meters.outputPeak = 0.3f; }, readoutStrip },
        { "the output reaches full scale", [&] { p.meters.outputPeak = 1.0f; }, readoutStrip },
        { "the output goes just over: the same number, now in the accent colour", [&] { p.meters.outputPeak = 1.001f; },
          readoutStrip },
        { "the readouts drop to silence", [&] { p.meters.inputPeak = 0.0f; p.meters.outputPeak = 0.0f; }, readoutStrip },
        { "level match: the click", [&] { f.button ("Match level").onClick(); }, footer, 0 },
        { "level match: measuring", [&] { playback::play (p, 1); }, wholeWindow },
        { "level match: still measuring", [] {}, nowhere },
        { "level match: matched",
          [&] {
              // blocksPerMeasurement blocks finish the measurement that the click started, and the
              // match is applied before the tick.
              playback::play (p, playback::blocksPerMeasurement);
              p.applyLevelMatch();
          },
          wholeWindow },
        { "level match: a failed run",
          [&] {
              playback::play (p, 1, 0.0f); // the delayed sine out of the way
              // REQUIRE ends the test if no new match can be requested, since the lines after it
              // would then measure nothing.
              REQUIRE (p.requestLevelMatch());
              playback::play (p, playback::blocksPerMeasurement, 0.0f);
              p.applyLevelMatch();
          },
          footer },
        { "the preset changes behind the editor's back", [&] { p.applyFactoryPreset (2); }, wholeWindow },
        { "the host turns bypass on", [&] { f.setParameterFromHost ("bypass", 1.0f); }, wholeWindow },
        { "playback is prepared: latency reported, meters reset", [&] { p.prepareToPlay (48000.0, 512); }, wholeWindow },
    };

    // Checks what was asked to be repainted, then shows the next frame and
    // compares it with a full render of the editor as it is now.
    const auto checkFrame = [&] (juce::Rectangle<int> repaintsWithin) {
        // The box around every pending area is checked, so several small repaints inside the
        // region pass together, while one stray area anywhere makes the box exceed it.
        const auto repaints = screen->pendingRepaints().getBounds();

        if (repaintsWithin.isEmpty())
        {
            CHECK (repaints.isEmpty());
        }
        else
        {
            CHECK_FALSE (repaints.isEmpty());
            // The area asked for may be smaller than the region but must not leave it.
            CHECK (repaintsWithin.contains (repaints));
        }

        // Calling update here also clears the pending areas, so the next tick's check sees only
        // that tick's repaints.
        CHECK (firstDifference (screen->update(), f.snapshot()) == "");
    };

    for (const auto& step : steps)
    {
        INFO (step.what);
        step.change();

        // With zero ticks the frame is checked straight after the change, for changes that repaint
        // at once, such as a button click.
        if (step.ticks == 0)
            checkFrame (step.repaintsWithin);

        for (int tick = 1; tick <= step.ticks; ++tick)
        {
            INFO ("tick " << tick);
            // The timer callback is called directly, so the number of ticks and what each one sees
            // are fixed by the test, not by real time.
            f.editor.timerCallback();
            checkFrame (step.repaintsWithin);
        }

        step.checkAfterwards();
    }
}

namespace
{
// A backdrop with what resampling or a stale scale would spoil: curves, thin and
// slanted lines, text and an image drawn at another size.
struct TestBackdrop
{
    // Fills the 7 x 5 checks in a checkerboard of accent and translucent paper. Drawn into a 97 x
    // 61 box, it makes image resampling visible in the pixels.
    TestBackdrop()
    {
        for (int y = 0; y < checks.getHeight(); ++y)
            for (int x = 0; x < checks.getWidth(); ++x)
                checks.setPixelAt (x, y, (x + y) % 2 == 0 ? Palette::accent : Palette::paper.withAlpha (0.4f));
    }

    void paint (juce::Graphics& g)
    {
        // One scale and one clip area are recorded per paint call; the counts in the tests below
        // rely on exactly one entry per drawing.
        scales.push_back (g.getInternalContext().getPhysicalPixelScaleFactor());
        areas.push_back (g.getClipBounds());

        g.fillAll (Palette::background);
        g.setColour (Palette::ink);
        // Half- and quarter-pixel positions give anti-aliased edges that land differently at each
        // scale.
        g.fillRoundedRectangle (10.5f, 12.25f, 120.0f, 60.0f, 9.0f);
        g.setColour (Palette::line);
        g.drawHorizontalLine (90, 5.0f, 295.0f);
        g.drawLine (0.0f, 199.0f, 299.0f, 3.0f, 0.7f);
        g.setColour (Palette::muted);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawText ("GAIN REDUCTION", 140, 20, 150, 20, juce::Justification::centredLeft);
        g.drawImage (checks, { 160.0f, 110.0f, 97.0f, 61.0f });
    }

    juce::Image checks { juce::Image::ARGB, 7, 5, true };
    std::vector<float> scales;               // one per drawing
    std::vector<juce::Rectangle<int>> areas; // one per drawing
};

// 300 x 200 at the origin, the extent the backdrop's lines and shapes reach.
const juce::Rectangle<int> testArea { 300, 200 };
} // namespace

TEST_CASE ("A cached backdrop gives the same pixels as painting it afresh, at any scale", "[editor][paint]")
{
    TestBackdrop scene;
    // The backdrop paints through scene, which is declared first and so outlives kept.
    CachedBackdrop kept { [&scene] (juce::Graphics& g) { scene.paint (g); } };

    // Live parts drawn over it, an image among them: the backdrop leaves the graphics
    // state as it found it.
    const auto paintLiveParts = [&scene] (juce::Graphics& g) {
        g.setColour (Palette::paper);
        g.setFont (juce::Font (30.0f));
        g.drawText ("7.3 dB", 150, 60, 140, 38, juce::Justification::centredRight);
        // An image and text drawn after the backdrop would show any transform, clip or resampling
        // state that kept.draw left behind.
        g.drawImage (scene.checks, { 20.0f, 120.0f, 53.0f, 41.0f });
    };

    // The scale can change while the window is open; the backdrop follows it.
    for (const float scale : { 1.0f, 2.0f, 1.5f, 1.25f, 1.0f })
    {
        INFO ("scale " << scale);
        const auto fromKept = paintedAtScale (
            scale,
            [&] (juce::Graphics& g) {
                // Only the logical width and height are passed; the scale comes from the graphics
                // context set up by paintedAtScale.
                kept.draw (g, testArea.getWidth(), testArea.getHeight());
                paintLiveParts (g);
            },
            testArea);
        const auto afresh = paintedAtScale (
            scale,
            [&] (juce::Graphics& g) {
                scene.paint (g);
                paintLiveParts (g);
            },
            testArea);
        // No tolerance: the cached path must give exactly the pixels of painting afresh.
        CHECK (firstDifference (fromKept, afresh) == "");
    }
}

TEST_CASE ("A cached backdrop is drawn once per scale and size, in device pixels", "[editor][paint]")
{
    TestBackdrop scene;
    CachedBackdrop kept { [&scene] (juce::Graphics& g) { scene.paint (g); } };
    // The rendered image is thrown away; only what scene records matters.
    const auto drawAt = [&] (float scale, juce::Rectangle<int> area = testArea) { paintedAtScale (
                                                                                      scale, [&] (juce::Graphics& g) { kept.draw (g, area.getWidth(), area.getHeight()); }, area); };

    drawAt (1.0f);
    drawAt (1.0f);
    // The second draw at the same scale reuses the cache, so the scene painted once.
    CHECK (scene.scales == std::vector<float> { 1.0f });

    drawAt (2.0f);
    drawAt (2.0f);
    // A new scale paints once more, and repeating it does not.
    CHECK (scene.scales == std::vector<float> { 1.0f, 2.0f });

    drawAt (1.0f);
    drawAt (1.0f, { 320, 200 });
    // Going back to 1.0 paints again, so the 1x drawing was not kept once the 2x one replaced it.
    // A width of 320 at the same scale also paints again.
    CHECK (scene.scales == std::vector<float> { 1.0f, 2.0f, 1.0f, 1.0f });

    // Each drawing covers the whole area at the scale it was drawn for.
    CHECK (scene.areas == std::vector<juce::Rectangle<int>> { testArea, testArea, testArea, { 320, 200 } });
}

TEST_CASE ("An editor that kept its backdrop through changes paints as a newly opened one, at any scale",
           "[editor][paint]")
{
    // Gives both fixtures the same meter inputs, the same click and the same number of ticks, so
    // any difference left comes from how they painted before.
    const auto bringToSameState = [] (EditorFixture& f) {
        f.processor->meters.gainReductionDb = 7.3f;
        f.processor->meters.inputPeak = 0.5f;
        f.processor->meters.outputPeak = 1.2f;
        f.button ("Match level").onClick();
        f.tick (12);
    };

    // The returned painter holds the fixture by reference; it is used at once, while the fixture
    // is alive.
    const auto paintOf = [] (EditorFixture& f) { return [&f] (juce::Graphics& g) { f.editor.paint (g); }; };

    EditorFixture longRunning (juce::AudioChannelSet::mono());
    // The image is discarded; only the side effect on the editor matters.
    paintedAtScale (1.0f, paintOf (longRunning)); // keeps the backdrop from before anything moved
    bringToSameState (longRunning);

    for (const float scale : { 1.0f, 2.0f, 1.5f, 1.25f, 1.0f })
    {
        INFO ("scale " << scale);
        // A new fixture for each scale, so this editor has painted nothing before it is drawn at
        // this scale.
        EditorFixture newlyOpened (juce::AudioChannelSet::mono());
        bringToSameState (newlyOpened);
        // Ensures both meters agree, so a pixel difference points at the backdrop rather than at
        // the meter.
        REQUIRE (newlyOpened.meterReading() == longRunning.meterReading());

        CHECK (firstDifference (paintedAtScale (scale, paintOf (longRunning)),
                                paintedAtScale (scale, paintOf (newlyOpened)))
               == "");
    }
}

TEST_CASE ("Zoomed, each tick repaints only what it changed, and the screen shows the full picture",
           "[editor][timer][paint][zoom]")
{
    EditorFixture f;
    // GENERATE runs the whole test case once per value, each time with a fresh fixture.
    const int percent = GENERATE (125, 150, 200);
    // The zoom is chosen before EmulatedScreen is built, because the screen takes its picture size
    // from the editor at construction.
    f.editor.chooseZoom (percent);
    f.editor.setVisible (true);
    auto* screen = new EmulatedScreen (f.editor);
    f.editor.setCachedComponentImage (screen); // the editor owns it from here
    f.tick();
    screen->update();

    auto& p = *f.processor;
    const float zoom = (float) percent / 100.0f;
    // Scales a design rectangle and rounds it out to whole pixels. For example, the footer at 125
    // % is 0, 757.5, 1250, 55, which becomes 0, 757, 1250, 56.
    const auto zoomed = [zoom] (juce::Rectangle<int> area) { return (area.toFloat() * zoom).getSmallestIntegerContainer(); };

    const std::vector<std::tuple<const char*, std::function<void()>, juce::Rectangle<int>>> steps {
        { "the meter rises and settles", [&] { f.settleMeterAt (12.0f); }, meterPanel },
        { "the readouts move", [&] { p.meters.inputPeak = 0.5f; p.meters.outputPeak = 1.2f; }, readoutStrip },
        { "the status line changes", [&] { f.button ("Match level").onClick(); }, footer },
    };

    for (const auto& [what, change, within] : steps)
    {
        INFO (percent << " %: " << what);
        change();
        // One tick per change; the meter step settles the meter inside its change first.
        f.tick();
        const auto repaints = screen->pendingRepaints().getBounds();
        CHECK_FALSE (repaints.isEmpty());
        CHECK (zoomed (within).contains (repaints));
        CHECK (firstDifference (screen->update(), f.snapshot()) == "");
    }
}
