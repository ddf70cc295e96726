// The VST3 module's factory. JUCE's wrapper is compiled with its factory
// function renamed (source/CMakeLists.txt) and works behind this one, which
// hands hosts JUCE's objects unchanged except for the audio processor: JUCE's
// copies each block into buffers sized for the host's announced maximum, so a
// host that then hands a longer block would have it write past them. Ours
// splits such a block into pieces of at most that length, with the audio
// buffers offset per piece. Within the maximum a call costs one comparison more.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <array>
#include <atomic>

// The JUCE wrapper's factory entry point under its renamed symbol. GetPluginFactory calls it once,
// keeps the IPluginFactory3 it yields and drops the reference this call returned.
extern "C" Steinberg::IPluginFactory* PLUGIN_API corvalline_juce_GetPluginFactory();

namespace
{
using namespace Steinberg;

// Host IIDs arrive as raw 16-byte TUIDs, so each FUID is turned into that form before the byte
// comparison.
bool sameIid (const TUID a, const FUID& b)
{
    return FUnknownPrivate::iidEqual (a, b.toTUID());
}

// The reference count of an object that deletes itself when released for the last time.
template <typename Self>
struct RefCounted
{
    // Starts at 1 so that the creator holds the first reference without calling add. A new
    // ProcessorComponent goes from 1 to 2 on the host's queryInterface, then back to 1 when
    // createInstance drops its own reference.
    std::atomic<uint32> references { 1 };

    uint32 add() { return ++references; }

    // Self is the most-derived class, so the delete runs that class's destructor, which releases
    // the wrapped JUCE objects. The count is copied into `left` before the delete, so nothing
    // reads the freed object afterwards.
    uint32 release (Self* self)
    {
        const auto left = --references;

        if (left == 0)
            delete self;

        return left;
    }
};

// JUCE's audio processor component, with blocks longer than announced split.
class ProcessorComponent final : public Vst::IComponent, public Vst::IAudioProcessor
{
public:
    // Takes over one reference on each interface, and the destructor gives both back. Both
    // interfaces come from querying the same created object.
    ProcessorComponent (Vst::IComponent* component, Vst::IAudioProcessor* processor)
        : innerComponent (component), innerProcessor (processor)
    {
    }

    // IComponent, its bases and IAudioProcessor resolve to this wrapper. Any other IID is answered
    // by JUCE's object itself, so calls made through such interfaces reach it directly and are not
    // split.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, IPluginBase::iid) || sameIid (iid, Vst::IComponent::iid))
            *obj = static_cast<Vst::IComponent*> (this);
        else if (sameIid (iid, Vst::IAudioProcessor::iid))
            *obj = static_cast<Vst::IAudioProcessor*> (this);
        else
            return innerComponent->queryInterface (iid, obj);

        // Only our own interfaces are counted here. A forwarded query adds its reference on the
        // inner object instead.
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return count.add(); }
    uint32 PLUGIN_API release() override { return count.release (this); }

    // IPluginBase and IComponent
    tresult PLUGIN_API initialize (FUnknown* context) override { return innerComponent->initialize (context); }
    tresult PLUGIN_API terminate() override { return innerComponent->terminate(); }
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return innerComponent->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return innerComponent->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return innerComponent->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return innerComponent->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& in, Vst::RoutingInfo& out) override { return innerComponent->getRoutingInfo (in, out); }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return innerComponent->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override { return innerComponent->setActive (state); }
    tresult PLUGIN_API setState (IBStream* state) override { return innerComponent->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return innerComponent->getState (state); }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return innerProcessor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        return innerProcessor->getBusArrangement (dir, index, arrangement);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return innerProcessor->canProcessSampleSize (size); }
    uint32 PLUGIN_API getLatencySamples() override { return innerProcessor->getLatencySamples(); }

    // The maximum is kept only when JUCE accepted the setup. A rejected setup stores 0, and
    // process then passes every block through unchanged.
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        const auto result = innerProcessor->setupProcessing (setup);
        maximumBlock = result == kResultOk ? setup.maxSamplesPerBlock : 0;
        return result;
    }

    tresult PLUGIN_API setProcessing (TBool state) override { return innerProcessor->setProcessing (state); }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // A maximum of 0 or less means no setup has been accepted, so there is nothing to split
        // against.
        if (data.numSamples <= maximumBlock || maximumBlock <= 0)
            return innerProcessor->process (data);

        return processInPieces (data);
    }

    uint32 PLUGIN_API getTailSamples() override { return innerProcessor->getTailSamples(); }

    // Reached through count.release deleting the object when the host drops its last reference.
    ~ProcessorComponent()
    {
        innerProcessor->release();
        innerComponent->release();
    }

private:
    // Fixed capacities keep the audio path free of allocation. An oversized block that needs more
    // buses, or more channels in total across its buses, is rejected with kInvalidArgument.
    static constexpr int maxBuses = 8;
    static constexpr int maxChannels = 32;

    // Lives in the component rather than on the stack of one call, so the pointers handed to the
    // inner process stay valid until it returns and no block allocates.
    struct PieceBuses
    {
        std::array<Vst::AudioBusBuffers, maxBuses> buses;
        std::array<void*, maxChannels> channels;

        // The host's buses with every channel pointer moved on by `offset` samples;
        // false when they do not fit.
        bool offsetFrom (const Vst::AudioBusBuffers* host, int32 numBuses, int32 offset, int32 sampleBytes)
        {
            if (numBuses > maxBuses || (numBuses > 0 && host == nullptr))
                return false;

            size_t used = 0;

            for (int32 b = 0; b < numBuses; ++b)
            {
                // A negative channel count is treated as zero channels.
                const auto numChannels = (size_t) std::max (host[b].numChannels, 0);

                if (used + numChannels > channels.size())
                    return false;

                buses[(size_t) b] = host[b];
                // AudioBusBuffers keeps its 32-bit and 64-bit channel arrays in one union, so the
                // pointers are read as void* for either sample size. sampleBytes then sets the
                // stride.
                auto* const* hostChannels = reinterpret_cast<void* const*> (host[b].channelBuffers32);

                // A bus with no channel array keeps the host's null copied above, but still uses
                // up its channel slots.
                if (hostChannels != nullptr)
                {
                    // For example, at offset 512 with 32-bit samples each pointer moves 2048
                    // bytes. A null channel stays null.
                    for (size_t c = 0; c < numChannels; ++c)
                        channels[used + c] = hostChannels[c] != nullptr ? static_cast<char*> (hostChannels[c]) + (size_t) offset * (size_t) sampleBytes : nullptr;

                    buses[(size_t) b].channelBuffers32 = reinterpret_cast<Vst::Sample32**> (channels.data() + used);
                }

                used += numChannels;
            }

            return true;
        }
    };

    // The first piece takes the host's parameter changes and events; they
    // apply from its start. The later ones see the time move on.
    tresult processInPieces (Vst::ProcessData& data)
    {
        // Sample size decides the byte stride. A 64-bit host block moves its pointers 8 bytes per
        // sample.
        const int32 sampleBytes = data.symbolicSampleSize == Vst::kSample64 ? (int32) sizeof (Vst::Sample64) : (int32) sizeof (Vst::Sample32);
        // Every field not overwritten below, such as process mode and the output lists, passes
        // from the host's data to each piece as it is.
        Vst::ProcessData piece = data;
        // Declared outside the loop so the piece's pointer to it outlives each inner call.
        Vst::ProcessContext context {};

        for (int32 start = 0; start < data.numSamples; start += maximumBlock)
        {
            if (! pieceInputs.offsetFrom (data.inputs, data.numInputs, start, sampleBytes)
                || ! pieceOutputs.offsetFrom (data.outputs, data.numOutputs, start, sampleBytes))
                return kInvalidArgument;

            // For example, 1300 samples with a maximum of 512 gives starts 0, 512 and 1024, and
            // piece lengths 512, 512 and 276.
            piece.numSamples = std::min (maximumBlock, data.numSamples - start);
            piece.inputs = pieceInputs.buses.data();
            piece.outputs = pieceOutputs.buses.data();

            // Clearing these for later pieces hands each parameter change and event to JUCE
            // exactly once.
            if (start > 0)
            {
                piece.inputParameterChanges = nullptr;
                piece.inputEvents = nullptr;

                if (data.processContext != nullptr)
                {
                    context = *data.processContext;
                    // Only the two sample positions move forward. Tempo, musical position and the
                    // other fields stay as the host gave them.
                    context.projectTimeSamples += start;
                    context.continousTimeSamples += start;
                    piece.processContext = &context;
                }
            }

            // A failing piece ends the block at once. Output written by earlier pieces stays in
            // the host's buffers.
            if (const auto result = innerProcessor->process (piece); result != kResultOk)
                return result;

            // A channel is silent when it was in every piece.
            for (int32 b = 0; b < data.numOutputs; ++b)
                data.outputs[b].silenceFlags = start == 0 ? pieceOutputs.buses[(size_t) b].silenceFlags
                                                          : data.outputs[b].silenceFlags & pieceOutputs.buses[(size_t) b].silenceFlags;
        }

        return kResultOk;
    }

    RefCounted<ProcessorComponent> count;
    Vst::IComponent* innerComponent;
    Vst::IAudioProcessor* innerProcessor;
    int32 maximumBlock = 0;
    PieceBuses pieceInputs, pieceOutputs;
};

// JUCE's factory, whose audio processors come out wrapped.
class Factory final : public IPluginFactory3
{
public:
    // Holds the reference GetPluginFactory obtained through queryInterface; the destructor
    // releases it.
    explicit Factory (IPluginFactory3* factory) : inner (factory) {}

    // IPluginFactory3 derives in one line from the other three, so the same `this` pointer serves
    // all four. Other IIDs are refused outright rather than forwarded.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, IPluginFactory::iid) || sameIid (iid, IPluginFactory2::iid)
            || sameIid (iid, IPluginFactory3::iid))
        {
            *obj = this;
            addRef();
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return count.add(); }
    uint32 PLUGIN_API release() override { return count.release (this); }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override { return inner->getClassInfo2 (index, info); }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override { return inner->getClassInfoUnicode (index, info); }
    tresult PLUGIN_API setHostContext (FUnknown* context) override { return inner->setHostContext (context); }

    // Asks JUCE for plain FUnknown first, so the object can be inspected whatever the host
    // requested. If that fails, the host's own request is forwarded and its result returned
    // unwrapped.
    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        FUnknown* created = nullptr;
        // FIDString is a char pointer, so the 16-byte TUID is passed through a cast.
        const auto result = inner->createInstance (cid, reinterpret_cast<FIDString> (FUnknown::iid.toTUID()), reinterpret_cast<void**> (&created));

        if (result != kResultOk || created == nullptr)
            return inner->createInstance (cid, iid, obj);

        Vst::IComponent* component = nullptr;
        Vst::IAudioProcessor* processor = nullptr;
        // Each successful query adds a reference, and these go to the wrapper on the wrap path.
        created->queryInterface (Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        created->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
        FUnknown* handedOut = created;

        // Only an object offering both interfaces is wrapped. Any other object, such as an edit
        // controller, is handed out unchanged.
        if (component != nullptr && processor != nullptr)
        {
            handedOut = static_cast<Vst::IComponent*> (new ProcessorComponent (component, processor));
            // The wrapper now holds the object through its two interface references, so the first
            // FUnknown reference is dropped.
            created->release();
        }
        else
        {
            // Nothing is wrapped, so the extra references from the queries are dropped, leaving
            // handedOut with the single reference from createInstance.
            if (component != nullptr)
                component->release();

            if (processor != nullptr)
                processor->release();
        }

        TUID requested;
        // queryInterface takes a TUID, so the host's 16 IID bytes are copied into one.
        std::copy (iid, iid + sizeof (TUID), requested);
        // A successful query adds the host's reference, and the release drops ours, leaving the
        // host the only holder. On failure the release destroys the object and the host gets the
        // query's error.
        const auto queried = handedOut->queryInterface (requested, obj);
        handedOut->release();
        return queried;
    }

    // Reached only if the reference count reaches zero.
    ~Factory() { inner->release(); }

private:
    RefCounted<Factory> count;
    IPluginFactory3* inner;
};
} // namespace

// One factory for the module's life, as JUCE's is; hosts release what they get.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // The lambda runs once, on the first call. It swaps the entry point's reference for the
    // IPluginFactory3 one the Factory keeps.
    static Factory* factory = [] {
        auto* juceFactory = corvalline_juce_GetPluginFactory();
        IPluginFactory3* inner = nullptr;
        juceFactory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&inner));
        juceFactory->release();
        return new Factory (inner);
    }();

    // Each call adds the reference the caller will release. The Factory's initial reference is
    // never given up.
    factory->addRef();
    return factory;
}
