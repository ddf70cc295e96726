#include "CorvallineEditor.h"

#include "DesktopScale.h"
#include "EditorText.h"
#include "KeyboardPath.h"
#include "MeterScale.h"
#include "Palette.h"

#include <BinaryData.h>

namespace
{
// The knobs are the table's continuous parameters, in its order.
constexpr int countContinuousParameters()
{
    int count = 0;

    for (const auto& spec : parameterTable)
        count += spec.kind == ParameterSpec::Kind::continuous ? 1 : 0;

    return count;
}

static_assert (countContinuousParameters() == CorvallineEditor::numKnobs, "one knob for each continuous parameter");

constexpr auto knobParameters = [] {
    std::array<const ParameterSpec*, CorvallineEditor::numKnobs> specs {};
    size_t knob = 0;

    for (const auto& spec : parameterTable)
        if (spec.kind == ParameterSpec::Kind::continuous)
            specs[knob++] = &spec;

    return specs;
}();

constexpr size_t knobOf (std::string_view parameterId)
{
    size_t knob = 0;

    while (knobParameters[knob]->id != parameterId)
        ++knob;

    return knob;
}

constexpr size_t releaseKnob = knobOf (ParameterIds::release);
constexpr size_t linkKnob = knobOf (ParameterIds::stereoLink);

constexpr int knobColumnX[] { 36, 196, 356, 516 };
constexpr int knobRowY[] { 268, 435 };

constexpr float grSmoothing = 0.24f;

// The gain-reduction number shows one decimal: below this it reads "0.0 dB".
constexpr float unshownReductionDb = 0.05f;

// Moves the reading a quarter of the way to the published value. Once both lie
// below what the number can show, the reading is 0: creeping toward 0 for ever
// it would keep the first segment lit under a "0.0 dB".
float smoothedReduction (float reading, float publishedDb)
{
    const float next = reading + (publishedDb - reading) * grSmoothing;
    return next < unshownReductionDb && publishedDb < unshownReductionDb ? 0.0f : next;
}

// The gain-reduction meter's segments.
constexpr float segmentTop = 172.0f;
constexpr float segmentWidth = 6.5f;
constexpr float segmentHeight = 17.0f;

// The segments share the 588 pixels from x = 56 evenly.
float segmentLeft (int i) { return (float) i * 588.0f / (float) MeterScale::segments + 56.0f; }

// Segments first to last - 1.
juce::Rectangle<int> segmentArea (int first, int last)
{
    return juce::Rectangle<float>::leftTopRightBottom (segmentLeft (first), segmentTop,
                                                       segmentLeft (last - 1) + segmentWidth, segmentTop + segmentHeight)
        .getSmallestIntegerContainer();
}

// The dark panel around the meter.
const juce::Rectangle<int> gainReductionPanel { 36, 107, 628, 129 };

// Boxes of the texts that change while the window is open.
const juce::Rectangle<int> gainReductionBox { 454, 116, 188, 38 };
const juce::Rectangle<int> channelsCaptionBox { 684, 141, 160, 26 };
const juce::Rectangle<int> inputReadoutBox { 684, 187, 136, 20 };
const juce::Rectangle<int> outputReadoutBox { 827, 187, 137, 20 };
const juce::Rectangle<int> latencyBox { 684, 213, 280, 20 };
const juce::Rectangle<int> statusBox { 36, 615, 850, 26 };
const juce::Rectangle<int> versionBox { 901, 615, 63, 26 };

// A changed text's box, with a margin for anti-aliased glyph edges.
juce::Rectangle<int> liveArea (juce::Rectangle<int> box) { return box.expanded (2); }

const juce::String matchButtonText { "MATCH LEVEL" };
const juce::String measuringButtonText { "MEASURING..." };
const juce::String matchRefusedMessage { "For level matching, set Mix to 100% and turn Bypass off." };
const juce::String matchStartedMessage { "Play audio: measuring input and output for 3 seconds..." };
const juce::String matchDoneMessage { "Level matched. Output gain is now held; compare using Bypass." };
const juce::String matchFailedMessage { "Match needs audible playback, 100% Mix, and Bypass off. Try again." };
const juce::String matchNoAudioMessage { "No audio is arriving. Start playback and try again." };
// What the stand-alone program's window adds around the editor (58 x 2 pixels on Linux).
const juce::Rectangle<int> standaloneFrame { 4, 60 };

// A state from the host that is none of the factory presets.
const juce::String hostStateMessage { "Settings loaded by the host." };

juce::String outcomeMessage (LevelMatchOutcome outcome)
{
    switch (outcome)
    {
        case LevelMatchOutcome::matched: return matchDoneMessage;
        case LevelMatchOutcome::failed: return matchFailedMessage;
        case LevelMatchOutcome::noAudio: return matchNoAudioMessage;
        case LevelMatchOutcome::none: break;
    }

    return {};
}

using EditorText::Caption;
using EditorText::caption;

juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }
juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// A text too wide for its box ends in an ellipsis rather than running into its neighbour.
void drawSingleLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box,
                     juce::Justification justification)
{
    g.drawText (text, box, justification, true);
}

void drawSingleLine (juce::Graphics& g, const juce::String& text, int x, int y, int w, int h,
                     juce::Justification justification)
{
    drawSingleLine (g, text, { x, y, w, h }, justification);
}

// The controls attach to the processor's parameters directly; every ID the
// window uses is one of the table's.
juce::RangedAudioParameter& parameterOf (const Corvalline& processor, const juce::String& id)
{
    auto* parameter = processor.findParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

} // namespace

CorvallineEditor::CorvallineEditor (Corvalline& p)
    : CorvallineEditor (p, PresetFolders::defaults())
{
}

CorvallineEditor::WindowPlace CorvallineEditor::WindowPlace::defaults()
{
    return { WindowZoom::Memory::defaultFile(), &WindowZoom::mainWorkArea, &DesktopScale::current };
}

CorvallineEditor::CorvallineEditor (Corvalline& p, PresetFolders folders, std::unique_ptr<EditorNotifier> notifierToUse,
                                    WindowPlace place)
    : AudioProcessorEditor (p),
      processor (p),
      notifier (notifierToUse != nullptr ? std::move (notifierToUse) : std::make_unique<AlertBoxNotifier> (*this)),
      presetRow (p, std::move (folders), *notifier, { statusText, [this] { refreshDisplay(); } }),
      zoomMemory (place.zoomSettings),
      workArea (place.workArea ? std::move (place.workArea) : &WindowZoom::mainWorkArea)
{
    setLookAndFeel (&look);
    setOpaque (true);
    setSize (1000, 650);

    brandImage = juce::ImageFileFormat::loadFrom (BinaryData::brand_png, BinaryData::brand_pngSize);

    for (int i = 0; i < numKnobs; ++i)
        setUpKnob (i);

    setUpSelectorsAndButtons();
    addAndMakeVisible (meterReadout);
    addAndMakeVisible (statusReadout);
    setReadingOrder();

    matchButton.onClick = [this] { matchClicked(); };

    presetRow.refresh();

    shownMatchOutcomes = processor.getLevelMatchStatus().outcomes;
    followHostState();
    shown = readLiveDisplay();

    // No host passes the desktop's scale to the stand-alone program.
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        setScaleFactor (place.desktopScale ? place.desktopScale() : DesktopScale::current());

    applyZoom (WindowZoom::largestFitting (zoomMemory.load(), hostScale, roomOnScreen()));
    startTimerHz (30);
}

CorvallineEditor::~CorvallineEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void CorvallineEditor::setUpKnob (int index)
{
    const auto& spec = *knobParameters[(size_t) index];
    auto& knob = knobs[(size_t) index];

    addAndMakeVisible (knob);
    knob.attach (spec, parameterOf (processor, spec.id));
}

void CorvallineEditor::setUpSelectorsAndButtons()
{
    for (auto* part : std::initializer_list<juce::Component*> { &presetRow, &oversamplingBox, &autoReleaseButton,
                                                                &bypassButton, &matchButton, &zoomButton })
        addAndMakeVisible (part);

    autoReleaseButton.setClickingTogglesState (true);
    bypassButton.setClickingTogglesState (true);
    autoReleaseAttachment = std::make_unique<juce::ButtonParameterAttachment> (
        parameterOf (processor, ParameterIds::autoRelease), autoReleaseButton);
    bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (
        parameterOf (processor, ParameterIds::bypass), bypassButton);

    const auto& oversampling = parameterSpec (ParameterIds::oversampling).choices;
    oversamplingBox.addItemList (juce::StringArray (oversampling.names, oversampling.size), 1);
    oversamplingAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (
        parameterOf (processor, ParameterIds::oversampling), oversamplingBox);

    oversamplingBox.setTooltip (parameterSpec (ParameterIds::oversampling).tooltip);
    matchButton.setTooltip ("Play a representative passage at 100% Mix. Measures 3 seconds and holds the "
                            "output correction. This is RMS matching, not LUFS.");
    nameSelectorAndButtons();
}

// Screen readers announce the titles. A control with a hover hint is described by it.
void CorvallineEditor::nameSelectorAndButtons()
{
    oversamplingBox.setTitle (parameterSpec (ParameterIds::oversampling).accessibleTitle);
    oversamplingBox.setDescription (oversamplingBox.getTooltip());
    bypassButton.setTitle (parameterSpec (ParameterIds::bypass).accessibleTitle);
    bypassButton.setDescription ("Passes the input through without compression.");
    autoReleaseButton.setTitle (parameterSpec (ParameterIds::autoRelease).accessibleTitle);
    autoReleaseButton.setDescription ("Release follows the passage with a fast recovery and a slower settling tail. "
                                      "The Release knob is inactive while this is on.");
    matchButton.setTitle ("Match level");
    matchButton.setDescription (matchButton.getTooltip());

    for (auto* control : std::initializer_list<juce::Component*> { &oversamplingBox, &bypassButton, &autoReleaseButton,
                                                                   &matchButton })
        KeyboardPath::makeStop (*control);
}

// The order screen readers read the window in, which the keyboard's path follows: the
// header row, the meter and the controls beside it, each knob row with the button to
// its right, then the status line.
void CorvallineEditor::setReadingOrder()
{
    const std::initializer_list<juce::Component*> inVisualOrder {
        &presetRow,
        &meterReadout,
        &oversamplingBox,
        &bypassButton,
        &knobs[0],
        &knobs[1],
        &knobs[2],
        &knobs[3],
        &autoReleaseButton,
        &knobs[4],
        &knobs[5],
        &knobs[6],
        &knobs[7],
        &matchButton,
        &statusReadout,
        &zoomButton,
    };

    int turn = 0;

    for (auto* part : inVisualOrder)
        part->setExplicitFocusOrder (++turn);

    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

std::unique_ptr<juce::ComponentTraverser> CorvallineEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<KeyboardPath> (*this);
}

void CorvallineEditor::resized()
{
    presetRow.setBounds (446, 29, 518, 34);
    oversamplingBox.setBounds (850, 94, 114, 30);
    bypassButton.setBounds (850, 139, 114, 30);

    for (int i = 0; i < numKnobs; ++i)
    {
        const int x = knobColumnX[i % 4];
        const int y = knobRowY[i / 4];
        knobs[(size_t) i].setBounds (x, y, 140, 157);
    }

    autoReleaseButton.setBounds (684, 330, 280, 34);
    matchButton.setBounds (684, 478, 280, 36);

    meterReadout.setBounds (gainReductionPanel);
    statusReadout.setBounds (statusBox);
    zoomButton.setBounds (versionBox);
}

// Every part keeps the design's bounds; the zoom scales the whole picture about the
// window's corner, so text and meters are drawn at their final size, never stretched.
void CorvallineEditor::applyZoom (int percent)
{
    zoomPercent = percent;
    const auto transform = zoomTransform();

    for (auto* child : getChildren())
        if (child != &tooltipWindow)
            child->setTransform (transform);

    setSize (juce::roundToInt ((float) WindowZoom::designWidth * (float) percent / 100.0f),
             juce::roundToInt ((float) WindowZoom::designHeight * (float) percent / 100.0f));
    repaint();
}

juce::AffineTransform CorvallineEditor::zoomTransform() const
{
    if (zoomPercent == WindowZoom::steps.front())
        return {};

    return juce::AffineTransform::scale ((float) zoomPercent / 100.0f);
}

// Room for the editor: the stand-alone program's window adds its title bar, the bar
// with its options and notices above the editor, and a border.
juce::Rectangle<int> CorvallineEditor::roomOnScreen() const
{
    const auto area = workArea();

    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return area;

    return { area.getWidth() - standaloneFrame.getWidth(), area.getHeight() - standaloneFrame.getHeight() };
}

bool CorvallineEditor::zoomFits (int percent) const
{
    return WindowZoom::largestFitting (percent, hostScale, roomOnScreen()) == percent;
}

void CorvallineEditor::chooseZoom (int percent)
{
    if (! WindowZoom::isStep (percent))
        return;

    zoomMemory.save (percent);
    applyZoom (WindowZoom::largestFitting (percent, hostScale, roomOnScreen()));
}

void CorvallineEditor::setScaleFactor (float newScale)
{
    AudioProcessorEditor::setScaleFactor (newScale);
    hostScale = newScale;
    zoomToFit = true;
}

void CorvallineEditor::repaintDesignArea (juce::Rectangle<int> area)
{
    repaint (area.toFloat().transformedBy (zoomTransform()).getSmallestIntegerContainer());
}

// The window's picture is the backdrop (everything that never changes, kept as
// an image) with the live parts drawn on top. In the full picture no part of the
// backdrop is drawn after a live part where it would overlap it, so this gives
// the same pixels as drawing everything in order.
void CorvallineEditor::paint (juce::Graphics& g)
{
    g.addTransform (zoomTransform());
    backdrop.draw (g, WindowZoom::designWidth, WindowZoom::designHeight);
    paintLiveParts (g);
}

void CorvallineEditor::paintBackdrop (juce::Graphics& g)
{
    paintHeader (g);
    paintGainReductionPanel (g);
    paintReadoutCaptions (g);
    paintRightColumn (g);
    paintFooter (g);
}

void CorvallineEditor::paintHeader (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    g.setColour (Palette::ink);
    g.drawImage (brandImage, 36, 8, 270, 63, 88, 103, 2054, 482);

    g.setFont (boldFont (11.0f));
    g.setColour (Palette::muted);
    drawSingleLine (g, caption (Caption::title), 38, 66, 390, 20, juce::Justification::centredLeft);

    g.setColour (Palette::line);
    g.drawHorizontalLine (90, 36.0f, 964.0f);
}

void CorvallineEditor::paintGainReductionPanel (juce::Graphics& g)
{
    g.setColour (Palette::ink);
    g.fillRoundedRectangle (gainReductionPanel.toFloat(), 9.0f);

    g.setColour (Palette::paper.withAlpha (0.6f));
    g.setFont (boldFont (11.0f));
    drawSingleLine (g, caption (Caption::gainReduction), 56, 121, 200, 20, juce::Justification::centredLeft);

    g.setFont (plainFont (10.0f));
    for (int i = 0; i <= 5; ++i)
        drawSingleLine (g, juce::String (4 * i), i * 588 / 5 + 56 - 6, 200, 28, 15, juce::Justification::centredLeft);
}

void CorvallineEditor::paintReadoutCaptions (juce::Graphics& g)
{
    g.setColour (Palette::muted);
    g.setFont (boldFont (11.0f));
    drawSingleLine (g, caption (Caption::oversampling), 684, 96, 160, 26, juce::Justification::centredLeft);
}

void CorvallineEditor::paintRightColumn (juce::Graphics& g)
{
    g.setColour (Palette::line);
    g.drawHorizontalLine (253, 36.0f, 964.0f);
    g.drawVerticalLine (666, 274.0f, 586.0f);

    g.setColour (Palette::ink);
    g.setFont (boldFont (18.0f));
    drawSingleLine (g, caption (Caption::columnHeading), 684, 275, 280, 30, juce::Justification::centredLeft);

    g.setColour (Palette::muted);
    g.setFont (plainFont (12.0f));
    g.drawFittedText (caption (Caption::columnSubheading), 684, 307, 280, 20, juce::Justification::centredLeft, 1);
    g.drawFittedText (caption (Caption::autoReleaseNote),
                      684, 377, 270, 55, juce::Justification::topLeft, 3);

    g.setColour (Palette::line);
    g.drawHorizontalLine (447, 684.0f, 964.0f);

    g.setColour (Palette::muted);
    g.setFont (plainFont (12.0f));
    g.drawFittedText (caption (Caption::matchLevelNote),
                      684, 525, 270, 45, juce::Justification::topLeft, 3);
}

void CorvallineEditor::paintFooter (juce::Graphics& g)
{
    g.setColour (Palette::ink);
    g.fillRect (0, 606, WindowZoom::designWidth, 44);

    g.setColour (Palette::paper.withAlpha (0.5f));
    g.setFont (plainFont (10.0f));
    drawSingleLine (g, caption (Caption::version), versionBox, juce::Justification::centredRight);
}

// The framework skips a text whose box lies outside the clip, and the segments
// are skipped here: a refresh that repaints only what changed draws only that.
void CorvallineEditor::paintLiveParts (juce::Graphics& g)
{
    g.setColour (Palette::paper);
    g.setFont (plainFont (30.0f));
    drawSingleLine (g, shown.gainReductionText, gainReductionBox, juce::Justification::centredRight);

    if (g.clipRegionIntersects (segmentArea (0, MeterScale::segments)))
    {
        for (int i = 0; i < MeterScale::segments; ++i)
        {
            g.setColour (i < shown.litSegments ? Palette::accent : Palette::paper.withAlpha (0.09f));
            g.fillRoundedRectangle (segmentLeft (i), segmentTop, segmentWidth, segmentHeight, 1.5f);
        }
    }

    g.setColour (Palette::muted);
    g.setFont (boldFont (11.0f));
    drawSingleLine (g, shown.channelsCaption, channelsCaptionBox, juce::Justification::centredLeft);

    g.setFont (plainFont (12.0f));
    drawSingleLine (g, shown.inputReadout, inputReadoutBox, juce::Justification::centredLeft);
    g.setColour (shown.outputColour);
    drawSingleLine (g, shown.outputReadout, outputReadoutBox, juce::Justification::centredRight);

    g.setColour (Palette::muted);
    g.setFont (plainFont (10.0f));
    drawSingleLine (g, shown.latencyText, latencyBox, juce::Justification::centredLeft);

    g.setColour (Palette::paper);
    g.setFont (plainFont (12.0f));
    g.drawFittedText (shown.statusText, statusBox, juce::Justification::centredLeft, 1);
}

CorvallineEditor::LiveDisplay CorvallineEditor::readLiveDisplay() const
{
    const auto meters = processor.getMeterReadings();

    return { EditorText::gainReductionText (smoothedGainReduction),
             MeterScale::litSegments (smoothedGainReduction),
             EditorText::inputChannelsCaption (processor.getTotalNumInputChannels()),
             EditorText::inputReadoutText (meters.inputPeak),
             EditorText::outputReadoutText (meters.outputPeak),
             EditorText::outputReadoutColour (meters.outputPeak),
             processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone
                 ? EditorText::standaloneLatencyText (processor.getLatencySamples())
                 : EditorText::latencyText (processor.getLatencySamples()),
             statusText };
}

// Takes the current values and repaints the parts whose drawing they change, and
// nothing else: a window with nothing moving costs no painting at all.
void CorvallineEditor::refreshDisplay()
{
    const auto next = readLiveDisplay();

    if (next.gainReductionText != shown.gainReductionText)
        repaintDesignArea (liveArea (gainReductionBox));

    if (next.litSegments != shown.litSegments)
        repaintDesignArea (segmentArea (juce::jmin (next.litSegments, shown.litSegments),
                                        juce::jmax (next.litSegments, shown.litSegments)));

    if (next.channelsCaption != shown.channelsCaption)
        repaintDesignArea (liveArea (channelsCaptionBox));

    if (next.inputReadout != shown.inputReadout)
        repaintDesignArea (liveArea (inputReadoutBox));

    if (next.outputReadout != shown.outputReadout || next.outputColour != shown.outputColour)
        repaintDesignArea (liveArea (outputReadoutBox));

    if (next.latencyText != shown.latencyText)
        repaintDesignArea (liveArea (latencyBox));

    if (next.statusText != shown.statusText)
        repaintDesignArea (liveArea (statusBox));

    shown = next;
}

void CorvallineEditor::timerCallback()
{
    smoothedGainReduction = smoothedReduction (smoothedGainReduction, processor.getMeterReadings().gainReductionDb);

    knobs[releaseKnob].setActive (! autoReleaseButton.getToggleState());
    knobs[linkKnob].setActive (processor.getTotalNumInputChannels() > 1);

    if (std::exchange (zoomToFit, false))
        applyZoom (WindowZoom::largestFitting (zoomMemory.load(), hostScale, roomOnScreen()));

    followLevelMatch();
    presetRow.followPresetName();
    followHostState();
    refreshDisplay();
}

// A state the host applied (its preset menu, a session, a preset file of its own) says
// what it is as the window's own menu would: a factory preset by its hint.
void CorvallineEditor::followHostState()
{
    const auto notice = processor.getHostStateNotice();

    if (notice.applications == shownHostStates)
        return;

    shownHostStates = notice.applications;
    const auto& presets = getFactoryPresets();
    statusText = notice.factoryPreset >= 0 && notice.factoryPreset < (int) presets.size()
                     ? presets[(size_t) notice.factoryPreset].hint
                     : hostStateMessage;
}

// The processor runs the match; the window shows its progress and reports each
// ending that comes while it is open.
void CorvallineEditor::followLevelMatch()
{
    const auto match = processor.getLevelMatchStatus();
    const bool measuring = match.state == LevelMatchState::measuring;
    matchButton.setButtonText (measuring ? measuringButtonText : matchButtonText);
    matchButton.setEnabled (! measuring);

    if (match.outcomes == shownMatchOutcomes)
        return;

    shownMatchOutcomes = match.outcomes;
    statusText = outcomeMessage (match.lastOutcome);
}

void CorvallineEditor::matchClicked()
{
    statusText = processor.requestLevelMatch() ? matchStartedMessage : matchRefusedMessage;
    refreshDisplay();
}
