/*
 * Ties the parameter table to the compressor engine and the metering. The constructor caches each
 * parameter's raw atomic value and listens to every parameter, so any change bumps a counter; the
 * audio thread rebuilds its engine settings only when that counter has moved. Each block runs
 * under a denormal guard: the engine processes it, then the metering takes that block's levels.
 * State documents pass through the state codec and are installed under the state lock, and both
 * installing a state and applying a factory preset cancel any running level match first. States
 * applied by the host also leave a count and a matching factory preset for other threads.
 */
#include "Corvalline.h"

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif
#include <cmath>

namespace
{
juce::AudioChannelSet mainChannelSet (const juce::Array<juce::AudioChannelSet>& buses)
{
    // Only the first bus counts, and no buses reads as disabled, which isBusesLayoutSupported then
    // refuses because it is neither mono nor stereo.
    return buses.isEmpty() ? juce::AudioChannelSet::disabled() : buses.getReference (0);
}

// The engine's results for the block it just processed.
BlockLevels blockLevelsOf (const CompressorEngine& engine, int numSamples) noexcept
{
    // Only valid after engine.process for the same block; numSamples is that block's length.
    return { engine.getBlockGainReductionDb(), engine.getBlockInputPeak(), engine.getBlockOutputPeak(),
             engine.getBlockDryEnergy(), engine.getBlockOutputEnergy(), engine.getNumChannels(), numSamples };
}

#if JUCE_USE_SSE_INTRINSICS
// Flush-to-zero and denormals-are-zero for the block, as juce::ScopedNoDenormals
// sets them. Most hosts have set them already; then the control register, whose
// writes stall the pipeline, is left alone.
class DenormalGuard
{
public:
    DenormalGuard() noexcept
    {
        // If the host has set both bits already, the register is never written.
        if (! alreadySet())
            _mm_setcsr (previous | mask);
    }

    ~DenormalGuard() noexcept
    {
        // previous never changes, so this test gives the same answer as the constructor's, and the
        // register is restored only if the constructor wrote it.
        if (! alreadySet())
            _mm_setcsr (previous);
    }

    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;

private:
    static constexpr unsigned int mask = 0x8040;

    // Both bits must be set; with only one of them set, the register is written and later
    // restored.
    bool alreadySet() const noexcept { return (previous & mask) == mask; }

    // Read when the guard is built, before the constructor body runs.
    const unsigned int previous = _mm_getcsr();
};
#else
using DenormalGuard = juce::ScopedNoDenormals;
#endif

// Per thread, so a thread's count includes only its own lookups through findParameter and
// getParameterPlain.
thread_local std::uint64_t nameLookups = 0;
} // namespace

Corvalline::Corvalline (EditorFactory editorFactory)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, StateCodec::stateType, createParameterLayout()),
      makeEditor (std::move (editorFactory))
{
    // getEngineParams reads these slots by parameterTable's index, so ParameterIds::all and
    // parameterTable must list the parameters in the same order.
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
    {
        rawParameterValues[i] = apvts.getRawParameterValue (ParameterIds::all[i]);
        apvts.addParameterListener (ParameterIds::all[i], this);
    }

    // Looked up once here, because getBypassParameter is called with every block and must not
    // search by ID.
    bypassParameter = findParameter (ParameterIds::bypass);

    setPresetName (getFactoryPresets().front().name);
    // Stamped into the tree so that every copied or saved state carries the schema version.
    apvts.state.setProperty (StateCodec::schemaProperty, StateCodec::schemaVersion, nullptr);
}

Corvalline::~Corvalline()
{
    for (const auto* id : ParameterIds::all)
        apvts.removeParameterListener (id, this);
}

const juce::String Corvalline::getName() const { return "Corvalline"; }

void Corvalline::prepareToPlay (double sampleRate, int)
{
    // The engine is prepared with the current settings and the input channel count, and its
    // latency is reported to the host only after that.
    engine.prepare (sampleRate, getTotalNumInputChannels(), getEngineParams());
    setLatencySamples (engine.getLatencySamples());
    metering.prepare (sampleRate);
    announceParametersToLv2Host();
}

// JUCE's LV2 wrapper tells the host a parameter's value only when it changes,
// and does not answer a host that asks for the current values: hosts that show
// what the plug-in tells them would show nothing (0) for every parameter after
// loading or restoring. Announced here, every value reaches the host with the
// next block. Other formats' hosts read the values themselves.
void Corvalline::announceParametersToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;

    // getValue is the normalised 0..1 value, which is what listeners are sent.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void Corvalline::releaseResources() {}

void Corvalline::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudioBlock (buffer, false);
}

void Corvalline::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudioBlock (buffer, true);
}

void Corvalline::processAudioBlock (juce::AudioBuffer<float>& buffer, bool forcedBypass)
{
    // Declared before the early return so that it covers the whole call and is undone when the
    // call returns.
    const DenormalGuard denormalGuard;

    // An empty block touches neither the engine nor the meters, so the meters keep their last
    // readings.
    if (buffer.getNumSamples() == 0)
        return;

    auto params = currentEngineParams();
    // A host bypass is merged into a copy of the settings; the Bypass parameter itself is left
    // unchanged.
    params.bypass = params.bypass || forcedBypass;

    engine.process (buffer, params);
    metering.process (blockLevelsOf (engine, buffer.getNumSamples()), params);
}

bool Corvalline::requestLevelMatch()
{
    return levelMatch.request (getEngineParams());
}

void Corvalline::cancelLevelMatch()
{
    levelMatch.cancel();
}

LevelMatchStatus Corvalline::getLevelMatchStatus() const
{
    return levelMatch.status();
}

MeterReadings Corvalline::getMeterReadings() const
{
    return metering.readMeters();
}

void Corvalline::applyLevelMatch()
{
    levelMatch.poll();
}

void Corvalline::addToOutputGain (float correctionDb)
{
    constexpr auto outputIndex = parameterIndex (ParameterIds::output);
    const auto& outputSpec = parameterTable[outputIndex];
    // The sum is clamped to the table's range, for example an output of -2 dB and a correction of
    // +3.5 dB give 1.5 dB, while a sum above the maximum becomes the maximum.
    const float sum = rawParameterValues[outputIndex]->load() + correctionDb;
    const float limited = sum < outputSpec.minimum ? outputSpec.minimum : juce::jmin (sum, outputSpec.maximum);

    if (auto* output = findParameter (ParameterIds::output))
    {
        // The change is wrapped in one gesture so that the host records it as a single edit.
        output->beginChangeGesture();
        output->setValueNotifyingHost (output->convertTo0to1 (limited));
        output->endChangeGesture();
    }
}

double Corvalline::getTailLengthSeconds() const { return 0.0; }
bool Corvalline::acceptsMidi() const { return false; }
bool Corvalline::producesMidi() const { return false; }

// JUCE's LV2 wrapper asks for it with every block.
juce::AudioProcessorParameter* Corvalline::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* Corvalline::createEditor() { return makeEditor ? makeEditor (*this) : nullptr; }
bool Corvalline::hasEditor() const { return makeEditor != nullptr; }

int Corvalline::getNumPrograms() { return 1; }
int Corvalline::getCurrentProgram() { return 0; }
void Corvalline::setCurrentProgram (int) {}
// Hosts and validators expect every program to have a name, even the only one.
const juce::String Corvalline::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void Corvalline::changeProgramName (int, const juce::String&) {}

bool Corvalline::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = mainChannelSet (layouts.inputBuses);
    const auto output = mainChannelSet (layouts.outputBuses);

    // Mono in with stereo out, or the reverse, is refused.
    if (input != output)
        return false;

    return input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo();
}

EngineParams Corvalline::getEngineParams() const
{
    EngineParams p;

    for (size_t i = 0; i < parameterTable.size(); ++i)
        parameterTable[i].feed (p, rawParameterValues[i]->load());

    return p;
}

// Called on the thread that changed the value, after its raw value is stored.
void Corvalline::parameterChanged (const juce::String&, float)
{
    // The release store pairs with the acquire load in currentEngineParams, so the audio thread
    // sees the raw value that was stored before the bump. Wrapping is harmless because the counter
    // is only compared for inequality.
    parameterChanges.fetch_add (1, std::memory_order_release);
}

const EngineParams& Corvalline::currentEngineParams() noexcept
{
    const auto changes = parameterChanges.load (std::memory_order_acquire);

    // snapshotChanges starts at ~0u and the counter at 0, so the first block always builds a
    // snapshot.
    if (changes != snapshotChanges)
    {
        snapshotChanges = changes;
        // A change that arrives during this read bumps the counter again, so the next block
        // rebuilds the snapshot.
        snapshot = getEngineParams();
    }

    return snapshot;
}

std::uint64_t Corvalline::nameLookupsOnThisThread() noexcept
{
    return nameLookups;
}

juce::RangedAudioParameter* Corvalline::findParameter (const juce::String& id) const
{
    // Counted even when the ID is unknown.
    ++nameLookups;
    return apvts.getParameter (id);
}

float Corvalline::getParameterPlain (const juce::String& id) const
{
    ++nameLookups;
    auto* value = apvts.getRawParameterValue (id);
    jassert (value != nullptr);
    return value != nullptr ? value->load() : 0.0f;
}

void Corvalline::setParameterPlain (const juce::String& id, float plainValue)
{
    auto* parameter = findParameter (id);

    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    parameter->endChangeGesture();
}

juce::ValueTree Corvalline::copyStateTree()
{
    const juce::ScopedLock lock (stateLock);
    return apvts.copyState();
}

bool Corvalline::installState (const StateCodec::Decoded& decoded)
{
    // A refused document leaves the level match running and the state untouched.
    if (! decoded.accepted())
        return false;

    // Cancelled first: a correction measured on the old settings may be
    // handed on up to the moment the cancel returns.
    levelMatch.cancel();

    {
        const juce::ScopedLock lock (stateLock);
        // The parameters take their new values from the tree, and each change reaches
        // parameterChanged, which marks the snapshot as stale.
        apvts.replaceState (decoded.tree);
    }

    return true;
}

void Corvalline::getStateInformation (juce::MemoryBlock& destData)
{
    destData = StateCodec::encodeChunk (copyStateTree());
}

void Corvalline::setStateInformation (const void* data, int sizeInBytes)
{
    if (installState (StateCodec::decodeChunk (data, sizeInBytes)))
    {
        // Recorded only for an accepted state; the index is stored before the count is raised.
        hostStateFactoryPreset.store (factoryPresetMatchingParameters());
        hostStateApplications.fetch_add (1);
    }

    // Announced even when the document was refused, so an LV2 host still learns the current
    // values.
    announceParametersToLv2Host();
}

Corvalline::HostStateNotice Corvalline::getHostStateNotice() const
{
    // The count is raised after the preset is stored, so a reader that sees the new count
    // sees its preset.
    const int applications = hostStateApplications.load();
    return { applications, hostStateFactoryPreset.load() };
}

// The factory preset whose nine values the parameters hold, as applying it would have
// set them (a stored state carries them as text, so equal to well within a step), or -1.
int Corvalline::factoryPresetMatchingParameters() const
{
    // The preset value is converted to normalised form and back, giving the plain value that
    // setValueNotifyingHost would actually leave. The test then allows for the rounding of values
    // stored as text.
    const auto holds = [this] (const char* id, float presetValue) {
        // Assumes every ID exists. Each test looks up two IDs, and each lookup adds to
        // nameLookups.
        const auto* parameter = findParameter (id);
        const float applied = parameter->convertFrom0to1 (parameter->convertTo0to1 (presetValue));
        return std::abs (getParameterPlain (id) - applied) < 1.0e-3f;
    };

    const auto& presets = getFactoryPresets();
    namespace id = ParameterIds;

    // The first preset that matches wins.
    for (size_t k = 0; k < presets.size(); ++k)
    {
        const auto& preset = presets[k];

        if (holds (id::threshold, preset.thresholdDb) && holds (id::ratio, preset.ratio)
            && holds (id::attack, preset.attackMs) && holds (id::release, preset.releaseMs)
            && holds (id::output, preset.outputDb) && holds (id::mix, preset.mixPercent)
            && holds (id::sidechainHpf, preset.sidechainHpfHz) && holds (id::stereoLink, preset.stereoLinkPercent)
            && holds (id::autoRelease, preset.autoRelease ? 1.0f : 0.0f))
            return (int) k;
    }

    return -1;
}

bool Corvalline::savePresetToFile (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    auto tree = copyStateTree();
    // The name goes into the copy before it is written, and becomes the live preset name only once
    // the write succeeds.
    tree.setProperty (StateCodec::presetNameProperty, name, nullptr);

    if (! StateCodec::writePresetFile (tree, file))
        return false;

    setPresetName (name);
    return true;
}

bool Corvalline::loadPresetFromFile (const juce::File& file)
{
    return installState (StateCodec::decodePresetFile (file));
}

juce::String Corvalline::getCurrentPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    // "Custom" is returned when the tree has no name property.
    return apvts.state.getProperty (StateCodec::presetNameProperty, "Custom").toString();
}

void Corvalline::setPresetName (const juce::String& name)
{
    const juce::ScopedLock lock (stateLock);
    apvts.state.setProperty (StateCodec::presetNameProperty, name, nullptr);
}

void Corvalline::applyFactoryPreset (int index)
{
    const auto& presets = getFactoryPresets();

    // An index outside the list does nothing at all, not even cancel the level match.
    if (index < 0 || index >= (int) presets.size())
        return;

    const auto& preset = presets[(size_t) index];
    namespace id = ParameterIds;
    levelMatch.cancel(); // first, as in installState

    // Each value is its own host gesture and is snapped and clamped to its parameter's range.
    setParameterPlain (id::threshold, preset.thresholdDb);
    setParameterPlain (id::ratio, preset.ratio);
    setParameterPlain (id::attack, preset.attackMs);
    setParameterPlain (id::release, preset.releaseMs);
    setParameterPlain (id::output, preset.outputDb);
    setParameterPlain (id::mix, preset.mixPercent);
    setParameterPlain (id::sidechainHpf, preset.sidechainHpfHz);
    setParameterPlain (id::stereoLink, preset.stereoLinkPercent);
    setParameterPlain (id::autoRelease, preset.autoRelease ? 1.0f : 0.0f);

    // Set after all the values, so the name changes only once the preset has been applied.
    setPresetName (preset.name);
}
