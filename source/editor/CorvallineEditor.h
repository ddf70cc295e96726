#pragma once

#include "editor/CachedBackdrop.h"
#include "editor/CorvallineLook.h"
#include "editor/EditorNotifier.h"
#include "editor/EditorTypeface.h"
#include "editor/Knob.h"
#include "editor/PresetRow.h"
#include "editor/ReadoutElement.h"
#include "editor/TitledComboBox.h"
#include "editor/WindowZoom.h"
#include "editor/ZoomButton.h"
#include "processor/Corvalline.h"

#include <array>
#include <memory>

// The plug-in window: the preset row, eight knobs, the oversampling selector, three
// buttons and the zoom, the painted gain-reduction panel and readouts, and a 30 Hz
// refresh (each timer tick takes the processor's current values). The parts name
// themselves for screen readers; the window lays them out and gives their order.
class CorvallineEditor : public juce::AudioProcessorEditor,
                         public juce::Timer
{
public:
    static constexpr int numKnobs = 8;

    using PresetFolders = PresetRow::Folders;

    // Where the user's zoom is remembered, the screen area the window must fit in, and
    // the desktop's scale that the stand-alone program applies (empty: the defaults').
    struct WindowPlace
    {
        juce::File zoomSettings;
        std::function<juce::Rectangle<int>()> workArea;
        std::function<float()> desktopScale;

        static WindowPlace defaults();
    };

    explicit CorvallineEditor (Corvalline& processor);
    // Without a notifier of its own the editor shows alert boxes and file dialogs.
    CorvallineEditor (Corvalline& processor, PresetFolders folders, std::unique_ptr<EditorNotifier> notifier = nullptr,
                      WindowPlace place = WindowPlace::defaults());
    ~CorvallineEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    // The host's scale multiplies the zoom; the window then takes the largest zoom up
    // to the user's that fits on the screen.
    void setScaleFactor (float newScale) override;

    // The zoom in percent; choosing one remembers it for every later window.
    int getZoomPercent() const { return zoomPercent; }
    void chooseZoom (int percent);

    PresetRow& getPresetRow() noexcept { return presetRow; }
    void matchClicked();

private:
    void setUpKnob (int index);
    void setUpSelectorsAndButtons();
    void nameSelectorAndButtons();
    void setReadingOrder();
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void paintHeader (juce::Graphics& g);
    void paintGainReductionPanel (juce::Graphics& g);
    void paintReadoutCaptions (juce::Graphics& g);
    void paintRightColumn (juce::Graphics& g);
    void paintFooter (juce::Graphics& g);
    void paintBackdrop (juce::Graphics& g);
    void paintLiveParts (juce::Graphics& g);
    void followLevelMatch();
    void followHostState();
    juce::Rectangle<int> roomOnScreen() const;
    bool zoomFits (int percent) const;
    void applyZoom (int percent);
    void repaintDesignArea (juce::Rectangle<int> area);
    juce::AffineTransform zoomTransform() const;

    // What the live parts of the window show, as drawn: equal values paint equal pixels.
    struct LiveDisplay
    {
        juce::String gainReductionText;
        int litSegments = 0;
        juce::String channelsCaption;
        juce::String inputReadout;
        juce::String outputReadout;
        juce::Colour outputColour;
        juce::String latencyText;
        juce::String statusText;
    };

    LiveDisplay readLiveDisplay() const;
    void refreshDisplay();

    Corvalline& processor;
    juce::SharedResourcePointer<EditorTypeface> typeface;
    CorvallineLook look;
    juce::Image brandImage;
    std::array<Knob, numKnobs> knobs;
    TitledComboBox oversamplingBox;
    juce::TextButton autoReleaseButton { parameterSpec (ParameterIds::autoRelease).caption };
    juce::TextButton bypassButton { parameterSpec (ParameterIds::bypass).caption };
    juce::TextButton matchButton { "MATCH LEVEL" };
    std::unique_ptr<juce::ComboBoxParameterAttachment> oversamplingAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> autoReleaseAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> bypassAttachment;
    std::unique_ptr<EditorNotifier> notifier;
    juce::TooltipWindow tooltipWindow { this, 600 };
    juce::String statusText { getFactoryPresets().front().hint }; // the first preset's, whatever is loaded
    PresetRow presetRow;
    float smoothedGainReduction = 0.0f;
    int shownMatchOutcomes = 0; // the processor's count of finished matches when last looked at
    int shownHostStates = 0;    // the processor's count of states the host applied, when last looked at
    WindowZoom::Memory zoomMemory;
    std::function<juce::Rectangle<int>()> workArea;
    int zoomPercent = WindowZoom::steps.front();
    float hostScale = 1.0f;
    bool zoomToFit = false; // the host's scale changed: fit the zoom once the host is done resizing
    ZoomButton zoomButton { [this] { return zoomPercent; }, [this] (int percent) { return zoomFits (percent); },
                            [this] (int percent) { chooseZoom (percent); } };
    LiveDisplay shown; // what the last refresh put on screen; paint draws only this
    CachedBackdrop backdrop { [this] (juce::Graphics& g) { paintBackdrop (g); } };
    GainReductionReadout meterReadout { [this] { return shown.gainReductionText; },
                                        [this] { return (double) smoothedGainReduction; } };
    StatusReadout statusReadout { [this] { return shown.statusText; } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvallineEditor)
};
