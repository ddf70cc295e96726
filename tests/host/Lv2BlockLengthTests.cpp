// The built LV2 bundle in a host written on lilv that promises no bounded
// block length, as PipeWire's filter chains and others do: it must load, and
// give the same output, to the bit, whatever lengths it is run in.
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>

#include "Lv2LilvHost.h"
#include "Lv2TestHost.h"

#include <lv2/atom/util.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Every allocation in the process goes through these, which count those made
// while the plug-in runs.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

thread_local bool countingAllocations = false;
std::atomic<int> allocationsWhileCounting { 0 };

namespace
{
void countAllocation()
{
    if (countingAllocations)
        allocationsWhileCounting.fetch_add (1);
}
} // namespace

extern "C" void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc (pointer, size);
}

extern "C" void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

extern "C" void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

extern "C" int posix_memalign (void** pointer, size_t alignment, size_t size)
{
    countAllocation();
    *pointer = __libc_memalign (alignment, size);
    return *pointer != nullptr ? 0 : ENOMEM;
}

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int numSamples = 20000;

// What the host tells the plug-in about block lengths; never that they are bounded.
enum class HostOptions
{
    none,         // no options at all: the plug-in assumes blocks of up to 4096
    maximumOf512, // a maximum block length of 512, which it then exceeds
};

int assumedBound (HostOptions hostOptions)
{
    return hostOptions == HostOptions::none ? 4096 : 512;
}

// Runs the programme through a fresh instance in blocks of `blockLength` samples.
std::vector<std::vector<float>> render (const World& world, HostOptions hostOptions, int blockLength)
{
    const auto* plugin = world.plugin();
    REQUIRE (plugin != nullptr);

    UridMap urids;
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const int32_t maximum = 512;
    const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (maximum), urids.map (LV2_ATOM__Int), &maximum },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature* withoutOptions[] { &mapFeature, nullptr };
    const LV2_Feature* withMaximum[] { &mapFeature, &optionsFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, sampleRate, hostOptions == HostOptions::none ? withoutOptions : withMaximum);
    REQUIRE (instance != nullptr);

    auto input = programme (numChannels, numSamples);
    std::vector<std::vector<float>> output (numChannels, std::vector<float> (numSamples));

    // Events in: an empty sequence. Events out: room the plug-in fills anew each run.
    const auto sequenceType = urids.map (LV2_ATOM__Sequence);
    LV2_Atom_Sequence noEvents { { sizeof (LV2_Atom_Sequence_Body), sequenceType }, { 0, 0 } };
    std::vector<uint64_t> eventsOutStorage (8192);
    auto* eventsOut = reinterpret_cast<LV2_Atom_Sequence*> (eventsOutStorage.data());

    LilvNode* audioClass = world.uri (LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = world.uri (LILV_URI_INPUT_PORT);
    LilvNode* atomClass = world.uri (LV2_ATOM__AtomPort);
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> controls (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
    std::vector<std::pair<uint32_t, float*>> audioPorts;
    int audioInputs = 0, audioOutputs = 0;

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            auto& buffers = isInput ? input : output;
            const int index = isInput ? audioInputs++ : audioOutputs++;
            REQUIRE (index < numChannels);
            audioPorts.emplace_back (p, buffers[(size_t) index].data());
            lilv_instance_connect_port (instance, p, buffers[(size_t) index].data());
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            lilv_instance_connect_port (instance, p, isInput ? (void*) &noEvents : (void*) eventsOut);
        }
        else
        {
            controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
    }

    lilv_node_free (audioClass);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);
    REQUIRE (audioInputs == numChannels);
    REQUIRE (audioOutputs == numChannels);

    // A host that connects its buffers once and runs through them block by block.
    lilv_instance_activate (instance);

    for (int start = 0; start < numSamples; start += blockLength)
    {
        const auto length = std::min (blockLength, numSamples - start);

        for (const auto& [index, buffer] : audioPorts)
            lilv_instance_connect_port (instance, index, buffer + start);

        eventsOut->atom = { (uint32_t) (eventsOutStorage.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), 0 };
        countingAllocations = true;
        lilv_instance_run (instance, (uint32_t) length);
        countingAllocations = false;
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    return output;
}
} // namespace

TEST_CASE ("The LV2 needs nothing of a host but its URID map", "[lv2][blocks]")
{
    World world;
    const auto* plugin = world.plugin();
    REQUIRE (plugin != nullptr);

    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    std::vector<std::string> names;

    LILV_FOREACH (nodes, i, required)
    names.emplace_back (lilv_node_as_uri (lilv_nodes_get (required, i)));

    lilv_nodes_free (required);
    CHECK (names == std::vector<std::string> { LV2_URID__map });
}

TEST_CASE ("Without a bounded block length the output is the same to the bit in blocks of any length", "[lv2][blocks]")
{
    World world;
    const auto hostOptions = GENERATE (HostOptions::none, HostOptions::maximumOf512);
    CAPTURE ((int) hostOptions);
    const auto reference = render (world, hostOptions, 512);

    // The programme is compressed: an output that equals the input would prove nothing.
    const auto input = programme (numChannels, numSamples);
    CHECK (reference[0] != input[0]);

    // Longer than the host's maximum, and than the bound the plug-in assumes without one.
    for (const int blockLength : { 1, 37, 4096, 9000 })
    {
        INFO ("blocks of " << blockLength);
        allocationsWhileCounting = 0;
        const auto output = render (world, hostOptions, blockLength);

        // JUCE's LV2 wrapper reallocates its buffer whenever a block is longer
        // than the one before, which the pieces of a split block can be.
        if (blockLength <= assumedBound (hostOptions))
            CHECK (allocationsWhileCounting == 0);

        for (int c = 0; c < numChannels; ++c)
        {
            int firstDifference = -1;

            for (int i = 0; i < numSamples && firstDifference < 0; ++i)
                if (output[(size_t) c][(size_t) i] != reference[(size_t) c][(size_t) i])
                    firstDifference = i;

            INFO ("channel " << c);
            CHECK (firstDifference == -1);
        }
    }
}
