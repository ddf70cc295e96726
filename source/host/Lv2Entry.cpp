// The LV2 entry points. JUCE's LV2 wrapper is compiled with its entry points
// renamed (source/CMakeLists.txt) and runs behind these, which make it usable
// in any host that follows LV2's rules:
// - JUCE's wrapper refuses a host that promises no bounded block length. Ours
//   tells it a bound (the host's maximum, if it gives one, within a sensible
//   limit) and splits any longer run() into pieces no longer than that, with
//   the audio ports connected at each piece's offset.
// - A block that brings no events, and for which nothing waits to be told the
//   host, has the processor process it straight in the host's buffers. JUCE's
//   wrapper would only have copied, locked, walked empty lists and set the
//   bypass again: nearly half the cost of a short block.
// - The host's enabled port reaches the bypass only when the host changes it;
//   JUCE's wrapper sets the bypass from it at every block, which undid a
//   bypass switched in the window or restored with a state.
// - Our instance wraps JUCE's, so the state interface and the window's
//   instance access are handed JUCE's instance in place of ours.
// - On X11 the window tells the host its size until the host has taken it in
//   (host/Lv2WindowSize.h).
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "CreatedProcessorWatch.h"

#if CORVALLINE_LV2_X11
 #include "Lv2WindowSize.h"
#endif

extern "C" const LV2_Descriptor* corvalline_juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* corvalline_juce_lv2ui_descriptor (uint32_t index);

namespace
{
// JUCE numbers the ports of the processor's default buses (stereo in, stereo
// out): the audio inputs, the audio outputs, then the event input and output,
// the latency, free-wheeling and enabled ports.
constexpr uint32_t numChannels = 2;
constexpr uint32_t numAudioPorts = 2 * numChannels;
constexpr uint32_t eventInputPort = numAudioPorts;
constexpr uint32_t eventOutputPort = numAudioPorts + 1;
constexpr uint32_t latencyPort = numAudioPorts + 2;
constexpr uint32_t freeWheelingPort = numAudioPorts + 3;
constexpr uint32_t enabledPort = numAudioPorts + 4;

// The block bound when the host names no maximum, and the largest one we
// prepare for whatever the host names.
constexpr int64_t defaultBlockBound = 4096;
constexpr int64_t largestBlockBound = 8192;

// Room for the events that a piece after the first reports (parameter values,
// a state change): about a hundred bytes per parameter.
constexpr size_t pieceEventBytes = 8192;

const LV2_Descriptor& juceDescriptor()
{
    return *corvalline_juce_lv2_descriptor (0);
}

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;

    return nullptr;
}

// The host's maximum block length, if its options name one as a whole number.
int64_t hostMaximumBlockLength (const LV2_Options_Option* options, const LV2_URID_Map& map)
{
    if (options == nullptr)
        return 0;

    const auto key = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map.map (map.handle, LV2_ATOM__Int);
    const auto longType = map.map (map.handle, LV2_ATOM__Long);

    for (auto* o = options; o->key != 0; ++o)
    {
        if (o->key != key || o->value == nullptr)
            continue;

        if (o->type == intType && o->size == sizeof (int32_t))
            return *static_cast<const int32_t*> (o->value);

        // Audacity 3.2.4 sends its lengths as eight bytes typed as an Int.
        if ((o->type == longType || o->type == intType) && o->size == sizeof (int64_t))
            return *static_cast<const int64_t*> (o->value);
    }

    return 0;
}

int64_t blockBoundFor (int64_t hostMaximum)
{
    return std::clamp (hostMaximum > 0 ? hostMaximum : defaultBlockBound, (int64_t) 1, largestBlockBound);
}

// A toggle port as JUCE's wrapper reads it, with its value when unconnected.
bool isOn (const float* port, bool unconnected)
{
    return port != nullptr ? *port > 0.5f : unconnected;
}

bool overlap (const float* a, const float* b, uint32_t length)
{
    return a < b + length && b < a + length;
}

// The wrapper's run() currently under way on this thread, if any.
thread_local const void* instanceInJuceRun = nullptr;

class Instance
{
public:
    Instance (double sampleRate, const char* bundlePath, const LV2_Feature* const* hostFeatures, const LV2_URID_Map& map)
        : blockBound (blockBoundFor (hostMaximumBlockLength (
            static_cast<const LV2_Options_Option*> (findFeature (hostFeatures, LV2_OPTIONS__options)), map))),
          sequenceType (map.map (map.handle, LV2_ATOM__Sequence)),
          pieceEvents (pieceEventBytes / sizeof (uint64_t))
    {
        noEvents.atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
        const auto features = featuresForJuce (hostFeatures, map);

        {
            ProcessorCapture capture (*this);
            handle = juce.instantiate (&juce, sampleRate, bundlePath, features.data());
        }

        if (handle == nullptr)
            processor = nullptr;
        else
            juce.connect_port (handle, enabledPort, &enabledForJuce);

        if (processor != nullptr)
            bypass = processor->getBypassParameter();
    }

    ~Instance()
    {
        if (processor != nullptr)
            processor->removeListener (&pendingReports);

        if (handle != nullptr)
            juce.cleanup (handle);
    }

    LV2_Handle juceInstance() const { return handle; }

    void connect (uint32_t port, void* data)
    {
        if (port < numAudioPorts)
            audio[port] = static_cast<float*> (data);
        else if (port == eventInputPort)
            eventsIn = static_cast<LV2_Atom_Sequence*> (data);
        else if (port == eventOutputPort)
            eventsOut = static_cast<LV2_Atom_Sequence*> (data);
        else if (port == latencyPort)
            latency = static_cast<float*> (data);
        else if (port == freeWheelingPort)
            freeWheeling = static_cast<const float*> (data);
        else if (port == enabledPort)
            hostEnabled = static_cast<const float*> (data);

        // JUCE's enabled port is ours (see runJuce).
        if (port != enabledPort)
            juce.connect_port (handle, port, data);

        if (port == eventInputPort)
            eventsInForJuce = eventsIn;
        else if (port == eventOutputPort)
            eventsOutForJuce = eventsOut;
    }

    void run (uint32_t numSamples)
    {
        if (numSamples <= blockBound)
            runBlock (numSamples);
        else
            runInPieces (numSamples);
    }

private:
    // Records the processor that JUCE's wrapper has made and, before the
    // wrapper's own listeners, adds ours.
    struct ProcessorCapture final : CreatedProcessorWatch
    {
        explicit ProcessorCapture (Instance& i) : instance (i) {}

        void processorCreated (juce::AudioProcessor& created) override
        {
            instance.processor = &created;
            created.addListener (&instance.pendingReports);
        }

        Instance& instance;
    };

    // Counts what JUCE's wrapper has to tell the host: parameter values changed
    // by others than the host (the window, a state restored), and the processor's
    // notices. JUCE's listeners have recorded a change before this one counts it,
    // so a wrapper run that starts after reading the count reports it. Changes
    // made within a wrapper run on its own thread are reported by that run; the
    // bypass set there (by the host's patch:Set, or by the wrapper from our
    // enabled port) is what the enabled port then keeps mirroring. Gestures
    // are not counted: the wrapper reports none.
    struct PendingReports final : juce::AudioProcessorListener
    {
        explicit PendingReports (Instance& i) : instance (i) {}

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (instanceInJuceRun != &instance)
                count.fetch_add (1, std::memory_order_release);
            else if (instance.bypass != nullptr && index == instance.bypass->getParameterIndex() && ! instance.hostToggledEnabled)
                instance.enabledForJuce = value >= 0.5f ? 0.0f : 1.0f;
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
        {
            count.fetch_add (1, std::memory_order_release);
        }

        Instance& instance;
        std::atomic<uint32_t> count { 0 };
    };

    void runBlock (uint32_t numSamples)
    {
        if (juceHasNothingToDo (numSamples))
            runWithoutJuce (numSamples);
        else
            runJuce (numSamples);
    }

    // The wrapper would only process the audio: no events come in or went in
    // with its last run (whose time position it would now forget), the host's
    // toggles are as it last read them, and nothing waits to be reported.
    bool juceHasNothingToDo (uint32_t numSamples) const noexcept
    {
        return juceHasRun && ! lastJuceRunHadEvents && ! hasEvents (eventsInForJuce)
               && eventsOutForJuce != nullptr && eventsOutForJuce->atom.size >= sizeof (LV2_Atom_Sequence)
               && isOn (hostEnabled, true) == hostEnabledAtJuceRun && isOn (freeWheeling, false) == freeWheelingAtJuceRun
               && buffersAllowProcessingInPlace (numSamples) && ! processor->isSuspended()
               && pendingReports.count.load (std::memory_order_acquire) == reportsAtJuceRun;
    }

    bool hasEvents (const LV2_Atom_Sequence* sequence) const noexcept
    {
        return sequence != nullptr && (sequence->atom.type != sequenceType || sequence->atom.size > sizeof (LV2_Atom_Sequence_Body));
    }

    // Every buffer is there, and copying each input to its output, in order,
    // spoils neither a later input nor another output.
    bool buffersAllowProcessingInPlace (uint32_t numSamples) const noexcept
    {
        for (uint32_t c = 0; c < numChannels; ++c)
        {
            if (input (c) == nullptr || output (c) == nullptr)
                return false;

            for (auto later = c + 1; later < numChannels; ++later)
                if (overlap (output (c), input (later), numSamples) || overlap (output (c), output (later), numSamples))
                    return false;
        }

        return true;
    }

    const float* input (uint32_t channel) const noexcept { return audio[channel] != nullptr ? audio[channel] + audioOffset : nullptr; }
    float* output (uint32_t channel) const noexcept { return audio[numChannels + channel] != nullptr ? audio[numChannels + channel] + audioOffset : nullptr; }

    // What the wrapper's run() would do with nothing else to do.
    void runWithoutJuce (uint32_t numSamples)
    {
        std::array<float*, numChannels> channels {};

        for (uint32_t c = 0; c < numChannels; ++c)
        {
            channels[c] = output (c);

            if (channels[c] != input (c))
                std::memmove (channels[c], input (c), numSamples * sizeof (float));
        }

        juce::AudioBuffer<float> buffer (channels.data(), (int) numChannels, (int) numSamples);
        processor->processBlock (buffer, noMidi);

        if (latency != nullptr)
            *latency = (float) processor->getLatencySamples();

        // An empty sequence, as the wrapper's atom forge writes one.
        eventsOutForJuce->atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
        eventsOutForJuce->body = { 0, 0 };
    }

    // The wrapper sets the bypass from its enabled port: ours holds the host's
    // value when the host has changed it, and the bypass as it is otherwise.
    void runJuce (uint32_t numSamples)
    {
        const auto enabled = isOn (hostEnabled, true);
        hostToggledEnabled = enabled != hostEnabledAtJuceRun;

        if (hostToggledEnabled || bypass == nullptr)
            enabledForJuce = enabled ? 1.0f : 0.0f;
        else
            enabledForJuce = bypass->getValue() >= 0.5f ? 0.0f : 1.0f;

        hostEnabledAtJuceRun = enabled;
        freeWheelingAtJuceRun = isOn (freeWheeling, false);
        lastJuceRunHadEvents = hasEvents (eventsInForJuce);
        reportsAtJuceRun = pendingReports.count.load (std::memory_order_acquire);
        juceHasRun = processor != nullptr;

        instanceInJuceRun = this;
        juce.run (handle, numSamples);
        instanceInJuceRun = nullptr;
    }

    // The first piece reads the host's events and writes its output events;
    // the later ones read none, and what they report is added to the host's
    // output at the piece's offset.
    void runInPieces (uint32_t numSamples)
    {
        const auto outputCapacity = eventsOut != nullptr ? eventsOut->atom.size : 0;
        auto* pieceOutput = reinterpret_cast<LV2_Atom_Sequence*> (pieceEvents.data());

        for (uint32_t start = 0; start < numSamples; start += (uint32_t) blockBound)
        {
            const auto length = (uint32_t) std::min<int64_t> (blockBound, numSamples - start);
            connectAudioAt (start);

            if (start > 0)
            {
                connectJuceEvents (&noEvents, pieceOutput);
                pieceOutput->atom = { (uint32_t) (pieceEventBytes - sizeof (LV2_Atom)), 0 };
            }

            runBlock (length);

            if (start > 0 && eventsOut != nullptr && pieceOutput->atom.size >= sizeof (LV2_Atom_Sequence_Body))
            {
                LV2_ATOM_SEQUENCE_FOREACH (pieceOutput, event)
                {
                    event->time.frames += start;
                    lv2_atom_sequence_append_event (eventsOut, outputCapacity, event);
                }
            }
        }

        connectAudioAt (0);
        connectJuceEvents (eventsIn, eventsOut);
    }

    void connectAudioAt (uint32_t offset)
    {
        audioOffset = offset;

        for (uint32_t port = 0; port < numAudioPorts; ++port)
            if (audio[port] != nullptr)
                juce.connect_port (handle, port, audio[port] + offset);
    }

    void connectJuceEvents (LV2_Atom_Sequence* in, LV2_Atom_Sequence* out)
    {
        eventsInForJuce = in;
        eventsOutForJuce = out;
        juce.connect_port (handle, eventInputPort, in);
        juce.connect_port (handle, eventOutputPort, out);
    }

    // The host's features with the bounded block length promised and the bound
    // among the options.
    std::vector<const LV2_Feature*> featuresForJuce (const LV2_Feature* const* hostFeatures, const LV2_URID_Map& map)
    {
        const auto boundKey = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
        const auto* hostOptions = static_cast<const LV2_Options_Option*> (findFeature (hostFeatures, LV2_OPTIONS__options));

        if (hostOptions != nullptr)
            for (auto* o = hostOptions; o->key != 0; ++o)
                if (o->key != boundKey)
                    options.push_back (*o);

        boundValue = (int32_t) blockBound;
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, boundKey, sizeof (boundValue), map.map (map.handle, LV2_ATOM__Int), &boundValue });
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        optionsFeature = { LV2_OPTIONS__options, options.data() };

        std::vector<const LV2_Feature*> result;

        if (hostFeatures != nullptr)
            for (auto* f = hostFeatures; *f != nullptr; ++f)
                if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) != 0 && std::strcmp ((*f)->URI, LV2_BUF_SIZE__boundedBlockLength) != 0)
                    result.push_back (*f);

        result.push_back (&boundedFeature);
        result.push_back (&optionsFeature);
        result.push_back (nullptr);
        return result;
    }

    const LV2_Descriptor& juce = juceDescriptor();
    const int64_t blockBound;
    const LV2_URID sequenceType;
    LV2_Handle handle = nullptr;
    juce::AudioProcessor* processor = nullptr;
    const juce::AudioProcessorParameter* bypass = nullptr;
    PendingReports pendingReports { *this };
    juce::MidiBuffer noMidi;

    // The host's ports, and where JUCE's wrapper reads and writes its events.
    std::array<float*, numAudioPorts> audio {};
    uint32_t audioOffset = 0;
    LV2_Atom_Sequence* eventsIn = nullptr;
    LV2_Atom_Sequence* eventsOut = nullptr;
    LV2_Atom_Sequence* eventsInForJuce = nullptr;
    LV2_Atom_Sequence* eventsOutForJuce = nullptr;
    float* latency = nullptr;
    const float* freeWheeling = nullptr;
    const float* hostEnabled = nullptr;
    LV2_Atom_Sequence noEvents {};
    std::vector<uint64_t> pieceEvents;

    // What the wrapper's last run saw; the enabled port it reads.
    bool juceHasRun = false;
    bool lastJuceRunHadEvents = false;
    bool hostEnabledAtJuceRun = true;
    bool hostToggledEnabled = false;
    bool freeWheelingAtJuceRun = false;
    uint32_t reportsAtJuceRun = 0;
    float enabledForJuce = 1.0f;

    std::vector<LV2_Options_Option> options;
    int32_t boundValue = 0;
    LV2_Feature optionsFeature {};
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
};

Instance& instanceFrom (LV2_Handle handle)
{
    return *static_cast<Instance*> (handle);
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));

    if (map == nullptr)
        return nullptr;

    auto instance = std::make_unique<Instance> (sampleRate, bundlePath, features, *map);
    return instance->juceInstance() != nullptr ? instance.release() : nullptr;
}

void activate (LV2_Handle handle)
{
    if (juceDescriptor().activate != nullptr)
        juceDescriptor().activate (instanceFrom (handle).juceInstance());
}

void deactivate (LV2_Handle handle)
{
    if (juceDescriptor().deactivate != nullptr)
        juceDescriptor().deactivate (instanceFrom (handle).juceInstance());
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                            const LV2_Feature* const* features)
{
    const auto* juceState = static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
    return juceState->save (instanceFrom (handle).juceInstance(), store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    const auto* juceState = static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
    return juceState->restore (instanceFrom (handle).juceInstance(), retrieve, state, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return juceDescriptor().extension_data (uri) != nullptr ? &state : nullptr;

    return juceDescriptor().extension_data (uri);
}

#if CORVALLINE_LV2_X11
// Each open window's announcer, by JUCE's handle for the window. Windows are
// made, idled and closed on the host's UI thread.
std::map<LV2UI_Handle, std::unique_ptr<WindowSizeAnnouncer>>& sizeAnnouncers()
{
    static std::map<LV2UI_Handle, std::unique_ptr<WindowSizeAnnouncer>> announcers;
    return announcers;
}
#endif

// The window reaches the processor through the instance the host hands it.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> copies;

    if (features != nullptr)
        for (auto* f = features; *f != nullptr; ++f)
            copies.push_back (**f);

    for (auto& f : copies)
        if (std::strcmp (f.URI, LV2_INSTANCE_ACCESS_URI) == 0 && f.data != nullptr)
            f.data = instanceFrom (f.data).juceInstance();

    std::vector<const LV2_Feature*> pointers;

    for (auto& f : copies)
        pointers.push_back (&f);

    pointers.push_back (nullptr);

    const auto* juceUi = corvalline_juce_lv2ui_descriptor (0);
    auto* handle = juceUi->instantiate (juceUi, pluginUri, bundlePath, writeFunction, controller, widget, pointers.data());

#if CORVALLINE_LV2_X11
    if (handle != nullptr && widget != nullptr)
        sizeAnnouncers()[handle] = std::make_unique<WindowSizeAnnouncer> (
            (unsigned long) (uintptr_t) *widget, (unsigned long) (uintptr_t) findFeature (features, LV2_UI__parent));
#endif

    return handle;
}

#if CORVALLINE_LV2_X11
void cleanupUi (LV2UI_Handle handle)
{
    sizeAnnouncers().erase (handle);
    corvalline_juce_lv2ui_descriptor (0)->cleanup (handle);
}

int idleUi (LV2UI_Handle handle)
{
    const auto* juceIdle = static_cast<const LV2UI_Idle_Interface*> (
        corvalline_juce_lv2ui_descriptor (0)->extension_data (LV2_UI__idleInterface));
    const auto result = juceIdle->idle (handle);

    if (const auto found = sizeAnnouncers().find (handle); found != sizeAnnouncers().end())
        found->second->afterIdle();

    return result;
}

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { idleUi };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;

    return corvalline_juce_lv2ui_descriptor (0)->extension_data (uri);
}
#endif
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor {
        juceDescriptor().URI,
        instantiate,
        [] (LV2_Handle handle, uint32_t port, void* data) { instanceFrom (handle).connect (port, data); },
        activate,
        [] (LV2_Handle handle, uint32_t numSamples) { instanceFrom (handle).run (numSamples); },
        deactivate,
        [] (LV2_Handle handle) { delete &instanceFrom (handle); },
        extensionData,
    };

    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor descriptor = [] {
        auto copy = *corvalline_juce_lv2ui_descriptor (0);
        copy.instantiate = instantiateUi;
#if CORVALLINE_LV2_X11
        copy.cleanup = cleanupUi;
        copy.extension_data = uiExtensionData;
#endif
        return copy;
    }();

    return &descriptor;
}
