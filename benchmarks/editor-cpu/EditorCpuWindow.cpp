// Opens the editor of a prepared plug-in instance in a window and feeds the
// processor a test signal in real time, so that the gain-reduction meter and
// the readouts keep moving: the editor's cost while something is playing.
//
//     corvalline-editor-cpu-window [--silent] [--empty]
//
// --silent feeds nothing (an idle editor); --empty shows a blank component of
// the editor's size instead of the editor, which gives the cost of the window,
// the framework's timers and the audio processing alone. Runs until it is
// closed or killed; measure-editor-cpu.sh starts and stops it.

#include "editor/CorvallineEditor.h"

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A 220 Hz tone whose level sweeps between -36 and 0 dBFS every four seconds,
// so the meter rises and falls through the threshold.
class TestSignalFeeder : public juce::Thread
{
public:
    explicit TestSignalFeeder (Corvalline& p) : juce::Thread ("test signal"), processor (p) {}

    ~TestSignalFeeder() override { stopThread (2000); }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const double blockMs = 1000.0 * blockSize / sampleRate;
        double due = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            fill (buffer);
            processor.processBlock (buffer, midi);

            due += blockMs;
            const double wait = due - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0.0)
                juce::Thread::sleep ((int) wait);
        }
    }

private:
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++sampleIndex)
        {
            const double t = (double) sampleIndex / sampleRate;
            const double levelDb = -18.0 + 18.0 * std::sin (juce::MathConstants<double>::twoPi * 0.25 * t);
            const auto sample = (float) (juce::Decibels::decibelsToGain (levelDb)
                                         * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t));
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, i, sample);
        }
    }

    Corvalline& processor;
    juce::int64 sampleIndex = 0;
};

// Stands in for the editor: same size, opaque, drawing one colour.
class EmptyContent : public juce::Component
{
public:
    EmptyContent()
    {
        setOpaque (true);
        setSize (1000, 650);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};

class EditorWindow : public juce::DocumentWindow
{
public:
    EditorWindow (Corvalline& processor, bool empty)
        : DocumentWindow ("Corvalline", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (empty ? static_cast<juce::Component*> (new EmptyContent()) : processor.createEditor(), true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class EditorCpuApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Corvalline editor CPU window"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise (const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();
        processor = std::make_unique<Corvalline>();
        processor->prepareToPlay (sampleRate, blockSize);
        window = std::make_unique<EditorWindow> (*processor, arguments.contains ("--empty"));

        if (! arguments.contains ("--silent"))
        {
            feeder = std::make_unique<TestSignalFeeder> (*processor);
            feeder->startThread();
        }
    }

    void shutdown() override
    {
        feeder.reset();
        window.reset();
        processor.reset();
    }

private:
    std::unique_ptr<Corvalline> processor;
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<TestSignalFeeder> feeder;
};
} // namespace

START_JUCE_APPLICATION (EditorCpuApplication)
