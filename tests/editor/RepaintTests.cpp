#include "EditorTestSupport.h"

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
    explicit EmulatedScreen (juce::Component& c)
        : component (c), picture (juce::Image::RGB, c.getWidth(), c.getHeight(), true)
    {
    }

    bool invalidateAll() override
    {
        pending = component.getLocalBounds();
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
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
        if (! pending.isEmpty())
        {
            juce::Graphics g (picture);
            g.reduceClipRegion (pending);
            component.paintEntireComponent (g, true);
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
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return "pictures of different sizes or formats";

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
    {
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (a.getWidth() * pa.pixelStride)) == 0)
            continue;

        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
                return "(" + std::to_string (x) + ", " + std::to_string (y) + "): 0x"
                     + pa.getPixelColour (x, y).toString().toStdString() + " against 0x"
                     + pb.getPixelColour (x, y).toString().toStdString();
    }

    return {};
}

juce::Image paintedAtScale (float scale, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::RGB, (int) std::ceil (1000.0f * scale), (int) std::ceil (650.0f * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

// Where the refreshed parts lie, with room for anti-aliased edges.
const juce::Rectangle<int> meterPanel { 36, 107, 628, 129 };
const juce::Rectangle<int> readoutStrip { 670, 135, 330, 105 };
const juce::Rectangle<int> footer { 0, 606, 1000, 44 };
const juce::Rectangle<int> wholeWindow { 0, 0, 1000, 650 };
const juce::Rectangle<int> nowhere {};
} // namespace

TEST_CASE ("Each tick repaints only what it changed, and the screen always shows the full picture", "[editor][timer][paint]")
{
    EditorFixture f;
    f.editor.setVisible (true);
    auto* screen = new EmulatedScreen (f.editor);
    f.editor.setCachedComponentImage (screen); // the editor owns it from here
    screen->update();

    struct Step
    {
        const char* what;
        std::function<void()> change;
        juce::Rectangle<int> repaintsWithin; // empty: nothing may be repainted
        int ticks = 1;                       // 0: the change itself repaints, as a click does
    };

    auto& p = *f.processor;
    const std::vector<Step> steps {
        { "nothing changes", [] {}, nowhere },
        { "the meter rises", [&] { p.grMeterDb = 12.0f; }, meterPanel, 8 },
        { "the meter falls", [&] { p.grMeterDb = 0.5f; }, meterPanel, 8 },
        { "the meter holds at 5 dB", [&] { p.grMeterDb = 5.0f; f.access.smoothedGainReduction() = 5.02f; }, meterPanel },
        { "the reading moves on to 5.0152 dB, the same as drawn", [] {}, nowhere },
        { "input and output readouts move", [&] { p.inputMeter = 0.5f; p.outputMeter = 0.3f; }, readoutStrip },
        { "the output reaches full scale", [&] { p.outputMeter = 1.0f; }, readoutStrip },
        { "the output goes just over: the same number, now in the accent colour", [&] { p.outputMeter = 1.001f; },
          readoutStrip },
        { "the readouts drop to silence", [&] { p.inputMeter = 0.0f; p.outputMeter = 0.0f; }, readoutStrip },
        { "level match: the click", [&] { f.access.matchButton().onClick(); }, footer, 0 },
        { "level match: measuring", [&] { p.matchState = levelMatchMeasuring; }, wholeWindow },
        { "level match: still measuring", [] {}, nowhere },
        { "level match: matched",
          [&] {
              p.matchGainDb = 1.5f;
              p.matchState = levelMatchMatched;
          },
          wholeWindow },
        { "level match: a failed run", [&] { p.matchState = levelMatchFailed; }, footer },
        { "the preset changes behind the editor's back", [&] { p.applyFactoryPreset (2); }, wholeWindow },
        { "the host turns bypass on", [&] { f.setParameterFromHost ("bypass", 1.0f); }, wholeWindow },
        { "playback is prepared: latency reported, meters reset", [&] { p.prepareToPlay (48000.0, 512); }, wholeWindow },
    };

    // Checks what was asked to be repainted, then shows the next frame and
    // compares it with a full render of the editor as it is now.
    const auto checkFrame = [&] (juce::Rectangle<int> repaintsWithin) {
        const auto repaints = screen->pendingRepaints().getBounds();

        if (repaintsWithin.isEmpty())
        {
            CHECK (repaints.isEmpty());
        }
        else
        {
            CHECK_FALSE (repaints.isEmpty());
            CHECK (repaintsWithin.contains (repaints));
        }

        CHECK (firstDifference (screen->update(), f.snapshot()) == "");
    };

    for (const auto& step : steps)
    {
        INFO (step.what);
        step.change();

        if (step.ticks == 0)
            checkFrame (step.repaintsWithin);

        for (int tick = 1; tick <= step.ticks; ++tick)
        {
            INFO ("tick " << tick);
            f.editor.timerCallback();
            checkFrame (step.repaintsWithin);
        }
    }
}

TEST_CASE ("The kept backdrop gives the same pixels as drawing everything afresh, at any scale", "[editor][paint]")
{
    EditorFixture f (juce::AudioChannelSet::mono());
    f.processor->grMeterDb = 7.3f;
    f.access.smoothedGainReduction() = 7.3f;
    f.processor->inputMeter = 0.5f;
    f.processor->outputMeter = 1.2f;
    f.access.matchButton().onClick();
    f.editor.timerCallback();

    // The scale can change while the window is open; the backdrop follows it.
    for (const float scale : { 1.0f, 2.0f, 1.5f, 1.25f, 1.0f })
    {
        INFO ("scale " << scale);
        const auto kept = paintedAtScale (scale, [&] (juce::Graphics& g) { f.editor.paint (g); });
        const auto afresh = paintedAtScale (scale, [&] (juce::Graphics& g) { f.access.paintAfresh (g); });
        CHECK (firstDifference (kept, afresh) == "");
    }
}

TEST_CASE ("The backdrop is drawn once per scale", "[editor][paint]")
{
    EditorFixture f;
    const auto paintAt = [&] (float scale) { paintedAtScale (scale, [&] (juce::Graphics& g) { f.editor.paint (g); }); };

    paintAt (1.0f);
    const auto first = f.access.backdrop(); // shares the pixels, so equal only to the same image
    CHECK (first.getBounds() == juce::Rectangle<int> (0, 0, 1000, 650));

    f.editor.timerCallback();
    f.access.matchButton().onClick();
    paintAt (1.0f);
    CHECK (f.access.backdrop() == first);

    paintAt (2.0f);
    CHECK (f.access.backdrop().getBounds() == juce::Rectangle<int> (0, 0, 2000, 1300));
    paintAt (2.0f);
    const auto atTwo = f.access.backdrop();
    paintAt (2.0f);
    CHECK (f.access.backdrop() == atTwo);
}
