// The built LV2 bundle run block by block in a host written on lilv: the
// blocks that bring nothing skip JUCE's wrapper, and must give what it gives,
// report what it would report, and leave the bypass to the host only when the
// host switches it.
#include <catch2/catch.hpp>

#include "Lv2LilvHost.h"
#include "Lv2TestHost.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace
{
constexpr int numChannels = 2;
constexpr int programmeLength = 24000;
const std::string parameterPrefix = std::string (pluginUri) + ":";

// The state the plug-in stored, as the host keeps it.
struct StoredState
{
    struct Value
    {
        std::string bytes;
        LV2_URID type;
        uint32_t flags;
    };

    std::map<LV2_URID, Value> values;
};

// One instance whose ports are connected to buffers of this host, which runs
// the programme through it block by block and reads what each block reports.
// Run in place, it processes the programme once, without starting again.
class Lv2Host
{
public:
    enum class Buffers
    {
        separate,
        inPlace, // each output port shares its input port's buffer
    };

    explicit Lv2Host (const World& world, Buffers buffers = Buffers::separate)
        : input (programme (numChannels, programmeLength)),
          output (buffers == Buffers::inPlace ? input : std::vector<std::vector<float>> (numChannels, std::vector<float> (programmeLength)))
    {
        const auto* plugin = world.plugin();
        REQUIRE (plugin != nullptr);

        const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
        const LV2_Feature* features[] { &mapFeature, nullptr };
        instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        REQUIRE (instance != nullptr);

        lv2_atom_forge_init (&forge, &urids.feature);
        const auto inputBuffers = buffers == Buffers::inPlace ? &output : &input;

        for (int c = 0; c < numChannels; ++c)
        {
            audioPorts.push_back ({ portIndex (world, "audio_in_" + std::to_string (c + 1)), (*inputBuffers)[(size_t) c].data() });
            audioPorts.push_back ({ portIndex (world, "audio_out_" + std::to_string (c + 1)), output[(size_t) c].data() });
        }

        lilv_instance_connect_port (instance, portIndex (world, "in"), eventsIn.data());
        lilv_instance_connect_port (instance, portIndex (world, "out"), eventsOut.data());
        lilv_instance_connect_port (instance, portIndex (world, "latency"), &latency);
        lilv_instance_connect_port (instance, portIndex (world, "freeWheeling"), &freeWheeling);
        lilv_instance_connect_port (instance, portIndex (world, "enabled"), &enabled);
        startEvents();
        lilv_instance_activate (instance);
    }

    ~Lv2Host()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    // Events the next block brings: a parameter's new value, and the
    // transport's position, which changes nothing that is heard.
    void sendParameter (const char* id, float value)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map ((parameterPrefix + id).c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }

    void sendTransportPosition()
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
        lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
        lv2_atom_forge_float (&forge, 0.0f);
        lv2_atom_forge_pop (&forge, &object);
    }

    // Runs the next `length` samples of the programme (from its start again
    // at its end), with the events sent since the last block.
    void run (int length)
    {
        if (position + length > programmeLength)
            position = 0;

        for (const auto& [index, buffer] : audioPorts)
            lilv_instance_connect_port (instance, index, buffer + position);

        lv2_atom_forge_pop (&forge, &sequence);
        latency = -1.0f;
        eventsOutSequence()->atom = { (uint32_t) (eventsOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), 0 };
        lilv_instance_run (instance, (uint32_t) length);
        position += length;
        startEvents();
    }

    void runBlocks (int count, int length)
    {
        for (int i = 0; i < count; ++i)
            run (length);
    }

    // The parameters (by ID) the last block reported with their values.
    std::map<std::string, float> reportedParameters() const
    {
        std::map<std::string, float> reported;
        const auto* sequence = eventsOutSequence();

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != urids.map (LV2_ATOM__Object))
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);

            if (object->body.otype == urids.map (LV2_PATCH__Set) && property != nullptr && value != nullptr
                && property->type == urids.map (LV2_ATOM__URID) && value->type == urids.map (LV2_ATOM__Float))
            {
                const auto uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                reported[uri.substr (parameterPrefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            }
        }

        return reported;
    }

    // Whether the last block wrote an empty event sequence, whole and well formed.
    bool reportedNothing() const
    {
        const auto* sequence = eventsOutSequence();
        return sequence->atom.type == urids.map (LV2_ATOM__Sequence) && sequence->atom.size == sizeof (LV2_Atom_Sequence_Body)
               && sequence->body.unit == 0 && sequence->body.pad == 0;
    }

    // Whether the bypass is on, as a block that JUCE's wrapper runs reports it.
    bool bypassReported()
    {
        sendTransportPosition();
        run (64);
        const auto reported = reportedParameters();
        REQUIRE (reported.count ("bypass") == 1);
        return reported.at ("bypass") != 0.0f;
    }

    // Whether the last `length` samples written equal the input, delayed by the latency.
    bool passedInputUnchanged (int length) const
    {
        const auto delay = (int) latency;

        for (int c = 0; c < numChannels; ++c)
            for (int i = position - length; i < position; ++i)
                if (output[(size_t) c][(size_t) i] != (i >= delay ? programmeInput[(size_t) c][(size_t) (i - delay)] : 0.0f))
                    return false;

        return true;
    }

    StoredState save()
    {
        StoredState state;
        stateInterface()->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags) {
                static_cast<StoredState*> (handle)->values[key] = { std::string (static_cast<const char*> (value), size), type, flags };
                return LV2_STATE_SUCCESS;
            },
            &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return state;
    }

    void restore (const StoredState& state)
    {
        const auto status = stateInterface()->restore (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                const auto& values = static_cast<const StoredState*> (handle)->values;
                const auto found = values.find (key);

                if (found == values.end())
                    return nullptr;

                *size = found->second.bytes.size();
                *type = found->second.type;
                *flags = found->second.flags;
                return found->second.bytes.data();
            },
            const_cast<StoredState*> (&state), 0, nullptr);
        REQUIRE (status == LV2_STATE_SUCCESS);
    }

    const std::vector<std::vector<float>> programmeInput = programme (numChannels, programmeLength);
    std::vector<std::vector<float>> input, output;
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;

private:
    uint32_t portIndex (const World& world, const std::string& symbol) const
    {
        LilvNode* node = lilv_new_string (world.world, symbol.c_str());
        const auto* port = lilv_plugin_get_port_by_symbol (world.plugin(), node);
        lilv_node_free (node);
        REQUIRE (port != nullptr);
        return lilv_port_get_index (world.plugin(), port);
    }

    void startEvents()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsIn.data()), eventsIn.size() * sizeof (uint64_t));
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    }

    const LV2_State_Interface* stateInterface() const
    {
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        REQUIRE (state != nullptr);
        return state;
    }

    LV2_Atom_Sequence* eventsOutSequence() const { return reinterpret_cast<LV2_Atom_Sequence*> (const_cast<uint64_t*> (eventsOut.data())); }

    mutable UridMap urids;
    LilvInstance* instance = nullptr;
    std::vector<std::pair<uint32_t, float*>> audioPorts;
    std::vector<uint64_t> eventsIn = std::vector<uint64_t> (1024), eventsOut = std::vector<uint64_t> (2048);
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequence {};
    int position = 0;
};

// A state the plug-in stored with the bypass on, switched by the host's enabled port.
StoredState stateWithBypassOn (const World& world)
{
    Lv2Host host (world);
    host.enabled = 0.0f;
    host.run (64);
    return host.save();
}
} // namespace

TEST_CASE ("Blocks without events give what JUCE's wrapper gives to the bit and report nothing, and a host's parameter changes apply", "[lv2][run]")
{
    World world;
    const auto blockLength = GENERATE (1, 64, 9000);
    const auto buffers = GENERATE (Lv2Host::Buffers::separate, Lv2Host::Buffers::inPlace);
    CAPTURE (blockLength, (int) buffers);

    // The host changes the threshold and the ratio on the way; the blocks in
    // which it does are JUCE's. The reference has every block JUCE's by an
    // event that changes nothing heard.
    const auto render = [&] (bool everyBlockJuces, bool hostChanges) {
        auto host = std::make_unique<Lv2Host> (world, buffers);
        int emptyReports = 0, blocks = 0;
        bool latencyWrittenEachBlock = true;
        allocationsWhileCounting = 0;

        for (int start = 0; start + blockLength <= programmeLength; start += blockLength, ++blocks)
        {
            const auto inBlock = [&] (int sample) { return start <= sample && sample < start + blockLength; };

            if (hostChanges && inBlock (8000))
                host->sendParameter ("threshold", -40.0f);

            if (hostChanges && inBlock (16000))
                host->sendParameter ("ratio", 10.0f);

            if (everyBlockJuces)
                host->sendTransportPosition();

            const auto bringsEvents = everyBlockJuces || (hostChanges && (inBlock (8000) || inBlock (16000)));
            countingAllocations = ! bringsEvents && blockLength <= 4096;
            host->run (blockLength);
            countingAllocations = false;
            latencyWrittenEachBlock = latencyWrittenEachBlock && host->latency >= 0.0f;
            emptyReports += host->reportedNothing() ? 1 : 0;
        }

        CHECK (latencyWrittenEachBlock);
        CHECK (allocationsWhileCounting == 0);
        return std::make_tuple (std::move (host), emptyReports, blocks);
    };

    const auto [reference, referenceEmptyReports, blocks] = render (true, true);
    const auto [subject, subjectEmptyReports, subjectBlocks] = render (false, true);
    const auto [unchanged, unchangedEmptyReports, unchangedBlocks] = render (false, false);

    // JUCE's wrapper reports the bypass with every block it runs.
    CHECK (referenceEmptyReports == 0);

    // The blocks JUCE runs: the first, those with the host's changes, and one after each.
    if (blockLength < 8000)
        CHECK (subjectEmptyReports == blocks - 5);

    for (int c = 0; c < numChannels; ++c)
    {
        int firstDifference = -1;

        for (int i = 0; i < programmeLength && firstDifference < 0; ++i)
            if (subject->output[(size_t) c][(size_t) i] != reference->output[(size_t) c][(size_t) i])
                firstDifference = i;

        INFO ("channel " << c);
        CHECK (firstDifference == -1);
    }

    // The host's changes were applied.
    CHECK (subject->output[0] != unchanged->output[0]);
}

TEST_CASE ("A change the host did not make reaches it on a later block, also when made while blocks run", "[lv2][run]")
{
    World world;

    // Restored states stand for any change the host did not send (the window's, a preset's).
    const auto stateWithThreshold = [&] (float threshold) {
        Lv2Host host (world);
        host.sendParameter ("threshold", threshold);
        host.run (64);
        return host.save();
    };

    const auto at40 = stateWithThreshold (-40.0f);
    const auto at20 = stateWithThreshold (-20.0f);
    Lv2Host host (world);
    host.runBlocks (10, 64);
    REQUIRE (host.reportedNothing());

    SECTION ("between blocks")
    {
        host.restore (at40);
        host.run (64);
        const auto reported = host.reportedParameters();
        CHECK (reported.size() == 11);
        CHECK (reported.count ("threshold") == 1);
        CHECK (reported.at ("threshold") == -40.0f);

        host.runBlocks (2, 64);
        CHECK (host.reportedNothing());
    }

    SECTION ("while blocks run on another thread")
    {
        std::atomic<bool> running { true };
        std::atomic<int> blocksRun { 0 };
        std::atomic<float> lastReported { 0.0f };
        host.reportedParameters(); // maps the URIs it reads before the threads share the map

        std::thread audio ([&] {
            while (running)
            {
                host.run (64);
                const auto reported = host.reportedParameters();

                if (const auto found = reported.find ("threshold"); found != reported.end())
                    lastReported = found->second;

                ++blocksRun;
            }
        });

        int missed = 0;

        for (int i = 0; i < 200; ++i)
        {
            const auto threshold = i % 2 == 0 ? -40.0f : -20.0f;
            host.restore (i % 2 == 0 ? at40 : at20);

            const auto after = blocksRun.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

            while (blocksRun < after + 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();

            missed += lastReported != threshold ? 1 : 0;
        }

        running = false;
        audio.join();
        CHECK (missed == 0);
    }
}

TEST_CASE ("A bypass the host did not switch stays on, and the host's enabled port switches it when the host changes it", "[lv2][run][bypass]")
{
    World world;
    const auto bypassOnState = stateWithBypassOn (world);

    enum class BypassedBy
    {
        restoredState, // as by the window, or a preset
        hostParameter, // the host's patch:Set of the bypass
    };

    const auto bypassedBy = GENERATE (BypassedBy::restoredState, BypassedBy::hostParameter);
    CAPTURE ((int) bypassedBy);

    Lv2Host host (world);
    host.runBlocks (10, 64);
    REQUIRE_FALSE (host.bypassReported());

    if (bypassedBy == BypassedBy::restoredState)
        host.restore (bypassOnState);
    else
        host.sendParameter ("bypass", 1.0f);

    // Long enough for the bypass's crossfade to end.
    const auto settle = [&] { host.runBlocks (60, 64); };
    settle();
    CHECK (host.passedInputUnchanged (64));
    CHECK (host.bypassReported());

    host.enabled = 0.0f;
    settle();
    CHECK (host.bypassReported());

    host.enabled = 1.0f;
    settle();
    CHECK_FALSE (host.passedInputUnchanged (64));
    CHECK_FALSE (host.bypassReported());

    host.enabled = 0.0f;
    settle();
    CHECK (host.passedInputUnchanged (64));
    CHECK (host.bypassReported());
}
