#pragma once

#include "engine/CompressorEngine.h"
#include "engine/Metering.h"
#include "parameters/Parameters.h"
#include "processor/LevelMatch.h"
#include "state/FactoryPresets.h"
#include "state/StateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

// The plug-in's audio processor: owns the parameters and their state tree, the
// compressor engine, and the metering whose values the editor reads. Stored
// documents are read and written by the state codec; the processor installs
// what it accepts.
class Corvalline : public juce::AudioProcessor,
                   private juce::AudioProcessorValueTreeState::Listener
{
public:
    // Makes the processor's window. The plug-in's entry point supplies it, so
    // the processor links without the editor; without one there is no window.
    using EditorFactory = std::function<juce::AudioProcessorEditor*(Corvalline&)>;

    explicit Corvalline (EditorFactory editorFactory = {});
    ~Corvalline() override;

    // Only 32-bit float processing is offered.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // A snapshot of all eleven parameters, read lock-free from the raw values.
    EngineParams getEngineParams() const;

    // A parameter by ID, or nullptr for an unknown one; its plain value, read lock-free.
    // Both look the ID up, which the audio thread never does.
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    float getParameterPlain (const juce::String& id) const;

    // How many parameter lookups by ID the calling thread has made.
    static std::uint64_t nameLookupsOnThisThread() noexcept;

    // Sets one parameter from a plain value as one complete host gesture.
    // Unknown IDs are ignored; the value is snapped and clamped to the range.
    void setParameterPlain (const juce::String& id, float plainValue);

    // Presets and state documents; message thread.
    void applyFactoryPreset (int index);
    bool savePresetToFile (const juce::File& file);
    bool loadPresetFromFile (const juce::File& file);
    juce::String getCurrentPresetName() const;
    // How many states the host has applied (setStateInformation) and whether the last
    // one equals a factory preset (its index) or not (-1); any thread.
    struct HostStateNotice
    {
        int applications = 0;
        int factoryPreset = -1;
    };

    HostStateNotice getHostStateNotice() const;

    // A copy of the whole state tree, taken under the state lock.
    juce::ValueTree copyStateTree();

    // Replaces the whole state with a document the codec accepted, and discards
    // a level match measured on the old settings. A refused one changes
    // nothing; returns whether it was accepted.
    bool installState (const StateCodec::Decoded& decoded);

    // The level match, owned here so that it runs the same with or without a
    // window. A request is refused (false) unless Mix is at 100 % and Bypass
    // off; message thread.
    bool requestLevelMatch();
    void cancelLevelMatch();
    LevelMatchStatus getLevelMatchStatus() const;

    // Adds a finished measurement's correction to the output gain, or records
    // how it ended; message thread. The processor's own timer runs it while a
    // match is under way, so nobody else needs to.
    void applyLevelMatch();

    // The meters as the audio thread last published them; any thread. A stand-in
    // processor may show a window readings of its own.
    virtual MeterReadings getMeterReadings() const;

private:
    void addToOutputGain (float correctionDb);
    void processAudioBlock (juce::AudioBuffer<float>& buffer, bool forcedBypass);
    void setPresetName (const juce::String& name);
    void announceParametersToLv2Host();
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    const EngineParams& currentEngineParams() noexcept;
    int factoryPresetMatchingParameters() const;

    // Guards the state tree and the preset name: hosts save and restore state
    // on threads of their own while the message thread applies presets and
    // reads the name. The audio thread never takes it.
    juce::CriticalSection stateLock;

    juce::AudioProcessorValueTreeState apvts;

    std::array<std::atomic<float>*, ParameterIds::all.size()> rawParameterValues {};
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    // Bumped by every parameter change, whichever thread makes it; the audio
    // thread takes a fresh snapshot only when it has moved since the last one.
    // Next to the meters and the engine's own fields, so that a block touches
    // few cache lines before the engine's buffers.
    std::atomic<std::uint32_t> parameterChanges { 0 };
    std::uint32_t snapshotChanges = ~0u;
    EngineParams snapshot;
    Metering metering;
    CompressorEngine engine;
    LevelMatch levelMatch { metering, [this] (float correctionDb) { addToOutputGain (correctionDb); } };
    std::atomic<int> hostStateApplications { 0 };
    std::atomic<int> hostStateFactoryPreset { -1 };
    EditorFactory makeEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Corvalline)
};
