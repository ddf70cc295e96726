// What a host pays for the plug-in, from its call to the return, set against
// other compressors measured in the same run:
//  - the LV2 bundle through lilv, as an LV2 host runs it, and the VST3 through
//    JUCE's hosting;
//  - Debian's LSP stereo compressor, x42 darc (stereo) and Calf's compressor
//    through lilv;
// all at threshold -24 dB, ratio 4:1, attack 30 ms and release 300 ms, on 60 s
// of stereo at 48 kHz, in blocks of 32, 64 and 512 samples. Flush-to-zero and
// denormals-are-zero are set as DAWs set them on their audio threads.
//
// Each figure is this thread's CPU time over a pass, in which the contenders
// take turns every second of the programme so that a busy machine disturbs all
// of them alike; the best (min) and the median pass are given, and ratios are
// taken between figures of the same pass.
// The cost of a call is the intercept of a line through the time per call at
// the three block sizes, with the time of a 1-sample call beside it. Instances
// per core: how many instances one core keeps in real time at 64-sample blocks
// when many instances take turns, each with its own state in the caches.
#include <juce_audio_processors/juce_audio_processors.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Every timed figure and every instance is set up at this one rate; the LV2 sample-rate option and
// the VST3 preparation read it too.
constexpr double sampleRate = 48000.0;
// Sizes every Instance's in, out and scratch buffer, so no block passed to run may be longer; it
// is also the maxBlockLength option and the VST3 preparation size.
constexpr int maxBlock = 512;
// The spread report at the end reads index 1 as the 64-sample figure, so 64 must stay second in
// this list.
constexpr int blockSizes[] { 32, 64, 512 };
constexpr float thresholdDb = -24.0f;
constexpr float ratio = 4.0f;
constexpr float attackMs = 30.0f;
constexpr float releaseMs = 300.0f;
// A whole number of the largest block, about a second.
constexpr int segmentFrames = 96 * maxBlock;
// Split over singleSampleSegments turns, so each contender makes 20000 single-sample calls per
// turn and 200000 per pass.
constexpr int singleSampleCalls = 200000;
constexpr int singleSampleSegments = 10;

// Filled by parseOptions. instanceSeconds has no flag: the many-instance runs and the untimed
// level check always use a 10 s programme.
struct Options
{
    double seconds = 60.0;
    int passes = 5;
    int instances = 32;
    double instanceSeconds = 10.0;
    std::string lv2Bundle, vst3Bundle, baselineLv2, baselineVst3;
    // Matched as a substring, so "8x" keeps every 8x contender.
    std::string only; // runs only the contenders whose names hold it
};

// Only this thread's CPU time counts, so the scheduler's time for other programs does not enter a
// figure.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// Seeded noise plus tones whose level steps between loud and quiet every
// 250 ms, so that the compressors keep attacking and releasing.
std::vector<std::vector<float>> makeProgramme (int frames)
{
    // Two channels of frames samples each; channel 1 gets the same tones with the 97 Hz sine
    // phase-shifted by one radian and its own noise draws.
    std::vector<std::vector<float>> programme (2, std::vector<float> ((size_t) frames));
    juce::Random random (0x5eed);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / sampleRate;
            // 12000 samples at 48 kHz is 250 ms, so sample 12000 starts the first quiet stretch at
            // 0.05 and sample 24000 returns to 0.9.
            const float level = (i / 12000) % 2 == 0 ? 0.9f : 0.05f;
            const double tones = 0.4 * std::sin (twoPi * 97.0 * t + c) + 0.3 * std::sin (twoPi * 1234.0 * t);
            programme[(size_t) c][(size_t) i] = level * (0.3f * (random.nextFloat() * 2.0f - 1.0f) + (float) tones);
        }

    return programme;
}

// One plug-in instance with stereo input and output buffers of its own.
class Instance
{
public:
    // Instances are owned and deleted through this base, so the virtual destructor lets
    // Lv2Instance and Vst3Instance release their plug-ins.
    virtual ~Instance() = default;

    // Processes the first n frames of in into out.
    virtual void run (int n) = 0;

    // The timing loops write input here before each run. Lv2Instance connects its first two audio
    // inputs and outputs straight to these arrays; Vst3Instance copies in to out and processes out
    // in place, so in keeps the input for the level check.
    float in[2][maxBlock] {};
    float out[2][maxBlock] {};
};

//==============================================================================
// A minimal LV2 host: URIDs, the options and features JUCE's and the peers'
// plug-ins ask for, control ports at their defaults unless set, and empty
// event sequences.
class UridMap
{
public:
    // Numbers URIs from 1 in the order they are first asked for; a repeated URI gets its first
    // number, so id k names uris[k - 1] and 0 is never handed out.
    LV2_URID map (const char* uri)
    {
        const auto [it, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
        if (added)
            uris.push_back (it->first);
        return it->second;
    }

    // Out of range, including 0, yields nullptr.
    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // The handle is this object's address, so the map must stay put while plug-ins hold the
    // feature; urids() keeps the one instance in a function-local static.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

UridMap& urids()
{
    // Shared by every instance and world, so a URID means the same thing to the host and to all
    // plug-ins in a run.
    static UridMap instance;
    return instance;
}

class Lv2World
{
public:
    // Only the given bundles, so that two builds of one plug-in never meet.
    explicit Lv2World (const std::vector<std::string>& bundles)
    {
        for (const auto& path : bundles)
        {
            // The file URI is built from a path with a trailing slash, added here when the caller
            // leaves it off.
            auto dir = path.back() == '/' ? path : path + "/";
            LilvNode* uri = lilv_new_file_uri (world, nullptr, dir.c_str());
            lilv_world_load_bundle (world, uri);
            lilv_node_free (uri);
        }
    }

    ~Lv2World() { lilv_world_free (world); }

    // A null result means no loaded bundle declares that URI; lv2Contender reports it as not
    // found.
    const LilvPlugin* find (const char* uri) const
    {
        LilvNode* node = lilv_new_uri (world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return plugin;
    }

    // Gives a plug-in only when the world holds exactly one, so a bundle's plug-in can be taken
    // without knowing its URI; with none or several it returns nullptr.
    const LilvPlugin* only() const
    {
        const auto* all = lilv_world_get_all_plugins (world);
        return lilv_plugins_size (all) == 1 ? lilv_plugins_get (all, lilv_plugins_begin (all)) : nullptr;
    }

    // Set by its initialiser before the constructor body runs, so the bundles load into a live
    // world.
    LilvWorld* world = lilv_world_new();
};

// Hosts one LV2 plug-in through lilv with its ports bound to this object's buffers; instances made
// from one contender share its LilvWorld and plug-in description, which must outlive them.
class Lv2Instance final : public Instance
{
public:
    // Control ports by symbol; patch:Set values by parameter URI for plug-ins
    // whose parameters are properties rather than ports.
    Lv2Instance (LilvWorld* world, const LilvPlugin* plugin, const std::map<std::string, float>& controls,
                 const std::map<std::string, float>& properties)
    {
        auto& map = urids();
        // Maximum, minimum and nominal block lengths: 512, 1 and 64, matching the sizes the
        // benchmark passes to run.
        optionValues[0] = maxBlock;
        optionValues[1] = 1;
        optionValues[2] = 64;
        const auto intType = map.map (LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &optionValues[0] };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &optionValues[1] };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &optionValues[2] };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, map.map (LV2_PARAMETERS__sampleRate), sizeof (float), map.map (LV2_ATOM__Float), &rateOption };
        // The all-zero entry ends the options array for the plug-in.
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        // The null entry ends the feature list; the two block-length features carry no data.
        const LV2_Feature* features[] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, &fixedFeature, nullptr };
        instance = lilv_plugin_instantiate (plugin, sampleRate, features);

        // A failed instantiation leaves active false, so valid() reports it and the destructor
        // frees nothing.
        if (instance == nullptr)
            return;

        // Ports are connected and the parameter events queued before activation, so the first run
        // already sees the settings.
        connectPorts (world, plugin, controls);
        sendProperties (properties);
        lilv_instance_activate (instance);
        active = true;
    }

    ~Lv2Instance() override
    {
        if (active)
            lilv_instance_deactivate (instance);
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    // Lets lv2Contender discard an instance that could not be instantiated.
    bool valid() const { return active; }

    void run (int n) override
    {
        // A plug-in overwrites an output sequence's size with what it wrote, so its full capacity
        // is offered again before each run.
        for (auto* sequence : outputSequences)
            resetOutputSequence (*sequence);

        lilv_instance_run (instance, (uint32_t) n);

        // The queued patch:Set events go out in the first run only; after it the input sequence
        // becomes empty, so they are not applied again.
        if (pendingEvents)
        {
            clearSequence (*inputSequence);
            pendingEvents = false;
        }
    }

private:
    // Room for the patch:Set objects sendProperties forges and for whatever the plug-in writes
    // into an output sequence.
    static constexpr size_t sequenceBytes = 8192;

    // Atom ports are given these bytes directly; the 16-byte alignment lets them be read as an
    // LV2_Atom_Sequence.
    struct alignas (16) Sequence
    {
        std::uint8_t bytes[sequenceBytes];
        LV2_Atom_Sequence* atom() { return reinterpret_cast<LV2_Atom_Sequence*> (bytes); }
    };

    static void clearSequence (Sequence& s)
    {
        // An empty sequence: its size counts only the body header, with no events after it.
        s.atom()->atom.size = sizeof (LV2_Atom_Sequence_Body);
        s.atom()->atom.type = urids().map (LV2_ATOM__Sequence);
        s.atom()->body = { 0, 0 };
    }

    // An output sequence offers its whole capacity to the plug-in before each run.
    static void resetOutputSequence (Sequence& s)
    {
        // Capacity is the whole buffer less the atom header, announced as a Chunk as an output
        // port expects.
        s.atom()->atom.size = sequenceBytes - sizeof (LV2_Atom);
        s.atom()->atom.type = chunkType;
    }

    void connectPorts (LilvWorld* world, const LilvPlugin* plugin, const std::map<std::string, float>& controls)
    {
        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        // Sized once to the port count and never grown, so the addresses handed to control ports
        // stay valid.
        controlValues.assign (numPorts, 0.0f);
        outputSequences.clear();
        int audioIn = 0, audioOut = 0;

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isInput = lilv_port_is_a (plugin, port, input);
            void* buffer = nullptr;

            if (lilv_port_is_a (plugin, port, audio))
            {
                // Audio ports are counted per direction; the first two of each go to in and out,
                // and any further ones share scratch.
                auto& count = isInput ? audioIn : audioOut;
                buffer = count < 2 ? (isInput ? in[count] : out[count]) : scratch;
                ++count;
            }
            else if (lilv_port_is_a (plugin, port, control))
            {
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range (plugin, port, &def, &min, &max);
                // A control starts at the port's default, else its minimum, else 0.
                controlValues[i] = def != nullptr ? lilv_node_as_float (def) : (min != nullptr ? lilv_node_as_float (min) : 0.0f);
                lilv_node_free (def);
                lilv_node_free (min);
                lilv_node_free (max);

                const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
                // Only input controls take a value from controls; output controls keep their
                // starting value and the plug-in writes into them.
                if (const auto it = controls.find (symbol); isInput && it != controls.end())
                    controlValues[i] = it->second;

                buffer = &controlValues[i];
            }
            else if (lilv_port_is_a (plugin, port, atom))
            {
                // Held by unique_ptr, so a sequence's address survives later growth of the vector.
                // With several input atom ports, inputSequence ends up as the last one.
                auto& sequence = sequences.emplace_back (std::make_unique<Sequence>());
                if (isInput)
                {
                    clearSequence (*sequence);
                    inputSequence = sequence.get();
                }
                else
                {
                    outputSequences.push_back (sequence.get());
                }
                buffer = sequence->bytes;
            }

            // Ports of any other type are connected to nullptr.
            lilv_instance_connect_port (instance, i, buffer);
        }

        lilv_node_free (audio);
        lilv_node_free (control);
        lilv_node_free (input);
        lilv_node_free (atom);
    }

    // patch:Set events for the first run.
    void sendProperties (const std::map<std::string, float>& properties)
    {
        // Plug-ins without an input atom port cannot take properties, so any given are dropped.
        if (properties.empty() || inputSequence == nullptr)
            return;

        auto& map = urids();
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map.mapFeature);
        lv2_atom_forge_set_buffer (&forge, inputSequence->bytes, sequenceBytes);
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

        // Each property becomes one patch:Set object at frame 0, naming the parameter URID and a
        // float value.
        for (const auto& [uri, value] : properties)
        {
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, map.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, map.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, map.map (uri.c_str()));
            lv2_atom_forge_key (&forge, map.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &objectFrame);
        }

        lv2_atom_forge_pop (&forge, &sequenceFrame);
        pendingEvents = true;
    }

    // Mapped once by initialiseTypes; main calls that before any instance runs, so
    // resetOutputSequence never stamps 0 as the type.
    static inline LV2_URID chunkType = 0;

    int32_t optionValues[3] {};
    float rateOption = (float) sampleRate;
    LV2_Options_Option options[5] {};
    LV2_Feature mapFeature { LV2_URID__map, &urids().mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids().unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    LV2_Feature fixedFeature { LV2_BUF_SIZE__fixedBlockLength, nullptr };

    LilvInstance* instance = nullptr;
    bool active = false;
    bool pendingEvents = false;
    std::vector<float> controlValues;
    std::vector<std::unique_ptr<Sequence>> sequences;
    Sequence* inputSequence = nullptr;
    std::vector<Sequence*> outputSequences;
    // Receives the third and any further audio ports, so every audio port has a buffer.
    float scratch[maxBlock] {};

public:
    static void initialiseTypes() { chunkType = urids().map (LV2_ATOM__Chunk); }
};

//==============================================================================
class Vst3Instance final : public Instance
{
public:
    // Prepared once for stereo at maxBlock; each later run may pass any n up to that.
    explicit Vst3Instance (std::unique_ptr<juce::AudioPluginInstance> p) : plugin (std::move (p))
    {
        plugin->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
        plugin->prepareToPlay (sampleRate, maxBlock);
    }

    ~Vst3Instance() override { plugin->releaseResources(); }

    void run (int n) override
    {
        // The plug-in processes in place, so the input is copied to out first and in stays
        // unchanged for levelChangeDb.
        std::copy (in[0], in[0] + n, out[0]);
        std::copy (in[1], in[1] + n, out[1]);
        float* channels[2] { out[0], out[1] };
        // Wraps out without copying; the buffer's length is n.
        juce::AudioBuffer<float> buffer (channels, 2, n);
        plugin->processBlock (buffer, midi);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MidiBuffer midi;
};

// Sets a hosted plug-in's parameter from its plain text, as a user types it.
bool setByName (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
{
    // Compares names cut to 64 characters; the first match wins and the value is converted by the
    // plug-in's own text parser.
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
        {
            p->setValueNotifyingHost (p->getValueForText (text));
            return true;
        }

    // The VST3 setup ignores this result, so a renamed parameter silently keeps its default; the
    // untimed level check shows whether compression happens.
    return false;
}

//==============================================================================
// A kind of instance, made as often as a measurement needs.
struct Contender
{
    std::string name;
    // Each call yields a new instance, or nullptr when one cannot be made; the timed runs, the
    // level check and each group of many instances all call it afresh.
    std::function<std::unique_ptr<Instance>()> make;
    // True for the builds under test, which main marks before adding the peers; the ratio table
    // compares each own contender with each peer.
    bool own = false;
};

constexpr const char* corvallinePropertyBase = "https://tarnwick.example/plugins/corvalline:";

// Keys are the property base joined with the parameter id; "quality" takes the oversampling index,
// 0 for the 1x and 3 for the 8x contenders.
std::map<std::string, float> corvallineProperties (int oversampling)
{
    std::map<std::string, float> p;
    const auto set = [&p] (const char* id, float value) { p[std::string (corvallinePropertyBase) + id] = value; };
    set ("threshold", thresholdDb);
    set ("ratio", ratio);
    set ("attack", attackMs);
    set ("release", releaseMs);
    set ("quality", (float) oversampling);
    return p;
}

struct Worlds
{
    // Owns every world for the whole of main, so the world and plug-in pointers captured by the
    // contenders stay valid.
    std::vector<std::unique_ptr<Lv2World>> all;

    Lv2World& add (const std::vector<std::string>& bundles)
    {
        return *all.emplace_back (std::make_unique<Lv2World> (bundles));
    }
};

std::optional<Contender> lv2Contender (const std::string& name, LilvWorld* world, const LilvPlugin* plugin,
                                       std::map<std::string, float> controls, std::map<std::string, float> properties)
{
    if (plugin == nullptr)
    {
        std::printf ("  %s: not found\n", name.c_str());
        return {};
    }

    // Captures the control and property maps by value, and world and plug-in as raw pointers, so
    // every instance is set up alike.
    Contender c { name, [=]() -> std::unique_ptr<Instance> {
                     auto instance = std::make_unique<Lv2Instance> (world, plugin, controls, properties);
                     return instance->valid() ? std::move (instance) : nullptr;
                 } };

    // A trial instance is made and thrown away so that a plug-in that cannot run is reported once
    // and left out.
    if (c.make() == nullptr)
    {
        std::printf ("  %s: failed to instantiate\n", name.c_str());
        return {};
    }

    return c;
}

std::optional<Contender> vst3Contender (const std::string& name, const std::string& bundle, int oversampling)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);

    if (found.isEmpty())
    {
        std::printf ("  %s: no VST3 in %s\n", name.c_str(), bundle.c_str());
        return {};
    }

    const juce::PluginDescription description = *found[0];
    // Each call loads a new VST3 instance and sets its parameters by the names and texts a user
    // would type; oversampling 0 picks the "1x / Off" choice and anything else "8x".
    Contender c { name, [description, oversampling]() -> std::unique_ptr<Instance> {
                     juce::VST3PluginFormat f;
                     juce::String error;
                     auto plugin = f.createInstanceFromDescription (description, sampleRate, maxBlock, error);
                     if (plugin == nullptr)
                         return nullptr;
                     setByName (*plugin, "Threshold", juce::String (thresholdDb));
                     setByName (*plugin, "Ratio", juce::String (ratio));
                     setByName (*plugin, "Attack", juce::String (attackMs));
                     setByName (*plugin, "Release", juce::String (releaseMs));
                     setByName (*plugin, "Oversampling", oversampling == 0 ? "1x / Off" : "8x");
                     return std::make_unique<Vst3Instance> (std::move (plugin));
                 } };

    if (c.make() == nullptr)
    {
        std::printf ("  %s: failed to load\n", name.c_str());
        return {};
    }

    return c;
}

//==============================================================================
struct Figures
{
    std::vector<double> passes;

    // Both min() and median() need at least one pass. median() takes the upper middle of an even
    // count: for four passes, sorted index 2.
    double min() const { return *std::min_element (passes.begin(), passes.end()); }
    double median() const
    {
        auto sorted = passes;
        std::sort (sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// CPU seconds for one instance to take frames [begin, end) of the programme
// in blocks of n.
double timeProgramme (Instance& instance, const std::vector<std::vector<float>>& programme, int n, int begin, int end)
{
    const double start = threadSeconds();

    // Only whole blocks run; segments are multiples of 512 frames, so at 32, 64 and 512 samples no
    // frame inside a segment is left out.
    for (int pos = begin; pos + n <= end; pos += n)
    {
        std::memcpy (instance.in[0], programme[0].data() + pos, sizeof (float) * (size_t) n);
        std::memcpy (instance.in[1], programme[1].data() + pos, sizeof (float) * (size_t) n);
        instance.run (n);
    }

    return threadSeconds() - start;
}

// Output level against input level over the programme, in dB: shows that
// the settings reached the plug-in and it compresses.
double levelChangeDb (Instance& instance, const std::vector<std::vector<float>>& programme, int n)
{
    double inputEnergy = 0.0, outputEnergy = 0.0;
    const int frames = (int) programme[0].size();

    for (int pos = 0; pos + n <= frames; pos += n)
    {
        std::memcpy (instance.in[0], programme[0].data() + pos, sizeof (float) * (size_t) n);
        std::memcpy (instance.in[1], programme[1].data() + pos, sizeof (float) * (size_t) n);
        instance.run (n);

        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < n; ++j)
            {
                // in still holds this block's input after run, so each sample's energy is summed
                // against the output's.
                inputEnergy += (double) instance.in[c][j] * instance.in[c][j];
                outputEnergy += (double) instance.out[c][j] * instance.out[c][j];
            }
    }

    // A negative figure means the output is quieter; for a compressor that confirms the settings
    // took hold.
    return 10.0 * std::log10 (outputEnergy / inputEnergy);
}

// CPU seconds per call of `calls` 1-sample blocks.
double timeSingleSampleCalls (Instance& instance, int calls)
{
    const double start = threadSeconds();

    for (int i = 0; i < calls; ++i)
    {
        // Left input cycles through 0, 0.25, ... 1.75 over eight calls and the right is its
        // negative, so the signal is neither silent nor constant.
        instance.in[0][0] = 0.25f * (float) (i & 7);
        instance.in[1][0] = -instance.in[0][0];
        instance.run (1);
    }

    return (threadSeconds() - start) / calls;
}

// CPU seconds for many instances taking turns, block by block.
double timeManyInstances (std::vector<std::unique_ptr<Instance>>& instances,
                          const std::vector<std::vector<float>>& programme, int n)
{
    const int frames = (int) programme[0].size();
    const double start = threadSeconds();

    // Every instance processes one block before any moves on, so each call meets its own state
    // after the others have used the caches.
    for (int pos = 0; pos + n <= frames; pos += n)
        for (auto& instance : instances)
        {
            std::memcpy (instance->in[0], programme[0].data() + pos, sizeof (float) * (size_t) n);
            std::memcpy (instance->in[1], programme[1].data() + pos, sizeof (float) * (size_t) n);
            instance->run (n);
        }

    return threadSeconds() - start;
}

// Least-squares line through (block size, seconds per call): intercept and slope.
std::pair<double, double> fitLine (const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = (double) x.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    // Least squares on the points; with the three block sizes on y = 0.5 + 0.01 x microseconds,
    // the slope is 0.01 and the intercept 0.5, the cost of a call apart from its samples.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return { (sy - slope * sx) / n, slope };
}

Options parseOptions (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // A flag with no value after it ends the program with status 2.
        const auto next = [&] { if (i + 1 >= argc) { std::fprintf (stderr, "%s needs a value\n", a.c_str()); std::exit (2); } return std::string (argv[++i]); };
        if (a == "--lv2") o.lv2Bundle = next();
        else if (a == "--vst3") o.vst3Bundle = next();
        else if (a == "--baseline-lv2") o.baselineLv2 = next();
        else if (a == "--baseline-vst3") o.baselineVst3 = next();
        else if (a == "--seconds") o.seconds = std::atof (next().c_str());
        else if (a == "--passes") o.passes = std::max (1, std::atoi (next().c_str()));
        else if (a == "--instances") o.instances = std::max (1, std::atoi (next().c_str()));
        else if (a == "--only") o.only = next();
        else
        {
            std::fprintf (stderr, "usage: %s --lv2 BUNDLE --vst3 BUNDLE [--baseline-lv2 BUNDLE] [--baseline-vst3 BUNDLE]\n"
                                  "       [--seconds 60] [--passes 5] [--instances 32] [--only NAME]\n",
                          argv[0]);
            std::exit (2);
        }
    }
    return o;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parseOptions (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // As DAWs run their audio threads.
    _mm_setcsr (_mm_getcsr() | 0x8040);
    // Must come before any Lv2Instance runs, so output sequences are stamped with the Chunk type.
    Lv2Instance::initialiseTypes();

    // Only printed here: the environment variable is left for the plug-ins to read.
    const char* forced = std::getenv ("CORVALLINE_KERNEL");
    std::printf ("CPU: %s, compress-and-mix kernel %s\n", juce::SystemStats::getCpuModel().toRawUTF8(),
                 forced != nullptr ? forced : "as the CPU allows");

    Worlds worlds;
    std::vector<Contender> contenders;
    // Contenders that failed to load were already reported, and are simply left out.
    const auto add = [&contenders] (std::optional<Contender> c) { if (c) contenders.push_back (std::move (*c)); };

    const auto addCorvalline = [&] (const std::string& label, const std::string& lv2, const std::string& vst3) {
        if (! lv2.empty())
        {
            // Each build's bundle gets a world of its own, so only() finds just that build's
            // plug-in and the 1x and 8x contenders share it.
            auto& w = worlds.add ({ lv2 });
            add (lv2Contender (label + " LV2 1x", w.world, w.only(), {}, corvallineProperties (0)));
            add (lv2Contender (label + " LV2 8x", w.world, w.only(), {}, corvallineProperties (3)));
        }
        if (! vst3.empty())
        {
            add (vst3Contender (label + " VST3 1x", vst3, 0));
            add (vst3Contender (label + " VST3 8x", vst3, 3));
        }
    };

    addCorvalline ("Corvalline", options.lv2Bundle, options.vst3Bundle);
    addCorvalline ("baseline", options.baselineLv2, options.baselineVst3);
    // Only the builds under test have been added so far, so this marks exactly them.
    for (auto& c : contenders)
        c.own = true;

    auto& peers = worlds.add ({ "/usr/lib/lv2/lsp-plugins.lv2", "/usr/lib/lv2/darc.lv2", "/usr/lib/lv2/calf.lv2" });
    // This peer's threshold is a linear gain, so -24 dB goes in as about 0.063.
    add (lv2Contender ("LSP compressor_stereo", peers.world, peers.find ("http://lsp-plug.in/plugins/lv2/compressor_stereo"),
                       { { "al", juce::Decibels::decibelsToGain (thresholdDb) }, { "cr", ratio }, { "at", attackMs }, { "rt", releaseMs } }, {}));
    // This peer takes its ratio as 1 - 1/ratio, 0.75 for 4:1, and its times in seconds, 0.03 and
    // 0.3.
    add (lv2Contender ("x42 darc stereo", peers.world, peers.find ("http://gareus.org/oss/lv2/darc#stereo"),
                       { { "threshold", thresholdDb }, { "Ratio", 1.0f - 1.0f / ratio }, { "attack", attackMs * 0.001f }, { "release", releaseMs * 0.001f } }, {}));
    add (lv2Contender ("Calf Compressor", peers.world, peers.find ("http://calf.sourceforge.net/plugins/Compressor"),
                       { { "threshold", juce::Decibels::decibelsToGain (thresholdDb) }, { "ratio", ratio }, { "attack", attackMs }, { "release", releaseMs } }, {}));

    if (! options.only.empty())
        contenders.erase (std::remove_if (contenders.begin(), contenders.end(),
                                          [&] (const Contender& c) { return c.name.find (options.only) == std::string::npos; }),
                          contenders.end());

    if (contenders.empty())
        return 1;

    // At the default 60 s this is 2,880,000 frames: 5625 blocks of 512, 45000 of 64 and 90000 of
    // 32.
    const auto programme = makeProgramme ((int) (options.seconds * sampleRate));
    const auto shortProgramme = makeProgramme ((int) (options.instanceSeconds * sampleRate));
    const size_t numSizes = std::size (blockSizes);

    std::vector<std::unique_ptr<Instance>> instances;
    std::printf ("\nOutput level against input, untimed:\n");
    for (auto& c : contenders)
    {
        // One lasting instance per contender serves all timed passes; the level check at the next
        // line runs on a separate instance, so it leaves this one's state untouched.
        instances.push_back (c.make());
        std::printf ("  %-24s %+6.2f dB\n", c.name.c_str(), levelChangeDb (*c.make(), shortProgramme, 64));
    }

    // figures[contender][block size]; single[contender]; many[contender]
    std::vector<std::vector<Figures>> figures (contenders.size(), std::vector<Figures> (numSizes));
    std::vector<Figures> single (contenders.size()), many (contenders.size());

    for (int pass = 0; pass < options.passes; ++pass)
    {
        std::fprintf (stderr, "pass %d of %d\n", pass + 1, options.passes);

        // The contenders take turns every segment of about a second, so that a
        // burst of other load on the machine falls on all of them alike.
        const int frames = (int) programme[0].size();
        std::vector<double> seconds (contenders.size());

        for (size_t s = 0; s < numSizes; ++s)
        {
            std::fill (seconds.begin(), seconds.end(), 0.0);

            // turn starts at pass, so both the order within a segment and the first contender
            // rotate. With three contenders, pass 0 runs 0, 1, 2 on the first segment and 1, 2, 0
            // on the next.
            for (int begin = 0, turn = pass; begin < frames; begin += segmentFrames, ++turn)
                for (size_t k = 0; k < contenders.size(); ++k)
                {
                    // Segments of 49152 frames mean 59 turns at 60 s, the last one 29184 frames
                    // long.
                    const size_t i = (k + (size_t) turn) % contenders.size();
                    seconds[i] += timeProgramme (*instances[i], programme, blockSizes[s], begin,
                                                 std::min (frames, begin + segmentFrames));
                }

            for (size_t i = 0; i < contenders.size(); ++i)
                figures[i][s].passes.push_back (seconds[i]);
        }

        std::fill (seconds.begin(), seconds.end(), 0.0);

        for (int turn = 0; turn < singleSampleSegments; ++turn)
            for (size_t k = 0; k < contenders.size(); ++k)
            {
                const size_t i = (k + (size_t) (pass + turn)) % contenders.size();
                // Each turn yields a time per call, so the sum over the ten turns is divided by
                // ten below to give the mean per call.
                seconds[i] += timeSingleSampleCalls (*instances[i], singleSampleCalls / singleSampleSegments);
            }

        for (size_t i = 0; i < contenders.size(); ++i)
            single[i].passes.push_back (seconds[i] / singleSampleSegments);

        for (size_t k = 0; k < contenders.size(); ++k)
        {
            const size_t i = (k + (size_t) pass) % contenders.size();
            // The 8x contenders have no instances-per-core figure, so their many entry stays empty
            // and the report prints nothing for it.
            if (contenders[i].name.find ("8x") != std::string::npos)
                continue;
            // A fresh group every pass, so each group starts from newly prepared instances.
            std::vector<std::unique_ptr<Instance>> group;
            for (int j = 0; j < options.instances; ++j)
                group.push_back (contenders[i].make());
            // At the default 32 instances over 10 s, a pass taking 0.5 s of CPU reports 32 × 10 /
            // 0.5 = 640 instances per core.
            many[i].passes.push_back (timeManyInstances (group, shortProgramme, 64));
        }
    }

    std::printf ("\n%d passes of %.0f s stereo at 48 kHz; %d instances taking turns for instances per core\n",
                 options.passes, options.seconds, options.instances);
    std::printf ("\nRealtime factor (min / median pass):\n%-24s", "");
    for (int n : blockSizes)
        std::printf ("  %17d", n);
    std::printf ("  %20s  %15s  %17s\n", "per call (fit) us", "1-sample us", "instances/core@64");

    for (size_t i = 0; i < contenders.size(); ++i)
    {
        std::printf ("%-24s", contenders[i].name.c_str());
        std::vector<double> x, y;
        for (size_t s = 0; s < numSizes; ++s)
        {
            // Realtime factor is audio seconds over CPU seconds: a 60 s programme done in 0.1 s of
            // CPU shows 600.
            std::printf ("  %8.1f / %6.1f", options.seconds / figures[i][s].min(), options.seconds / figures[i][s].median());
            // The number of whole blocks timeProgramme ran, which turns the pass time into time
            // per call; at 512 samples and 60 s that is 5625.
            const double calls = std::floor (options.seconds * sampleRate / blockSizes[s]);
            x.push_back (blockSizes[s]);
            y.push_back (figures[i][s].min() / calls);
        }
        const double intercept = fitLine (x, y).first;
        std::printf ("  %20.3f  %15.3f", intercept * 1e6, single[i].min() * 1e6);
        if (! many[i].passes.empty())
            std::printf ("  %7.0f / %7.0f", options.instances * options.instanceSeconds / many[i].min(),
                         options.instances * options.instanceSeconds / many[i].median());
        std::printf ("\n");
    }

    // Same-run ratios: each of our contenders against each peer, pass by pass.
    std::printf ("\nThroughput as a multiple of the peer's (min / median over passes of the ratio in each pass):\n");
    for (size_t i = 0; i < contenders.size(); ++i)
        for (size_t p = 0; p < contenders.size(); ++p)
        {
            // Only pairs of one build under test against one peer are printed.
            if (! contenders[i].own || contenders[p].own)
                continue;

            std::printf ("%-24s vs %-22s", contenders[i].name.c_str(), contenders[p].name.c_str());
            for (size_t s = 0; s < numSizes; ++s)
            {
                Figures r;
                for (size_t k = 0; k < figures[i][s].passes.size(); ++k)
                    r.passes.push_back (figures[p][s].passes[k] / figures[i][s].passes[k]);
                std::printf ("  %4d: %5.2f / %5.2f", blockSizes[s], r.min(), r.median());
            }
            if (! many[i].passes.empty())
            {
                Figures r;
                for (size_t k = 0; k < many[i].passes.size(); ++k)
                    r.passes.push_back (many[p].passes[k] / many[i].passes[k]);
                std::printf ("  inst/core: %5.2f / %5.2f", r.min(), r.median());
            }
            std::printf ("\n");
        }

    // This build against the other one, where the run has both.
    for (size_t i = 0; i < contenders.size(); ++i)
    {
        const std::string prefix = "Corvalline";
        // rfind at position 0 tests only whether the name starts with the prefix.
        if (contenders[i].name.rfind (prefix, 0) != 0)
            continue;

        // "Corvalline LV2 8x" pairs with "baseline LV2 8x"; when the baseline build was not given,
        // nothing is printed.
        const auto other = "baseline" + contenders[i].name.substr (prefix.size());
        for (size_t b = 0; b < contenders.size(); ++b)
        {
            if (contenders[b].name != other)
                continue;

            std::printf ("%-24s vs %-22s", contenders[i].name.c_str(), other.c_str());
            for (size_t s = 0; s < numSizes; ++s)
            {
                Figures r;
                for (size_t k = 0; k < figures[i][s].passes.size(); ++k)
                    r.passes.push_back (figures[b][s].passes[k] / figures[i][s].passes[k]);
                std::printf ("  %4d: %5.2f / %5.2f", blockSizes[s], r.min(), r.median());
            }
            Figures r;
            for (size_t k = 0; k < single[i].passes.size(); ++k)
                r.passes.push_back (single[b].passes[k] / single[i].passes[k]);
            std::printf ("  1-sample: %5.2f / %5.2f\n", r.min(), r.median());
        }
    }

    // How noisy the machine was: the spread of each figure's passes.
    std::printf ("\nSpread (median / min - 1) at 64-sample blocks:");
    for (size_t i = 0; i < contenders.size(); ++i)
        std::printf ("  %s %.1f %%", contenders[i].name.c_str(), 100.0 * (figures[i][1].median() / figures[i][1].min() - 1.0));
    std::printf ("\n");
    return 0;
}
