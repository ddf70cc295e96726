#pragma once

// What the tests of the built LV2 bundle in a host written on lilv share.
#include <lilv/lilv.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

constexpr const char* pluginUri = "https://tarnwick.example/plugins/corvalline";

// The allocations made in the whole process while `countingAllocations` is set
// on the thread that makes them (Lv2BlockLengthTests.cpp replaces malloc and
// its kin).
extern thread_local bool countingAllocations;
extern std::atomic<int> allocationsWhileCounting;

struct World
{
    World()
    {
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, CORVALLINE_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
    }

    ~World() { lilv_world_free (world); }

    World (const World&) = delete;
    World& operator= (const World&) = delete;

    const LilvPlugin* plugin() const
    {
        LilvNode* uri = lilv_new_uri (world, pluginUri);
        const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        return found;
    }

    LilvNode* uri (const char* text) const { return lilv_new_uri (world, text); }

    LilvWorld* world = lilv_world_new();
};

// Seeded noise plus a low sine, loud enough to be compressed hard at the
// default settings and different in every sample.
inline std::vector<std::vector<float>> programme (int numChannels, int numSamples)
{
    std::vector<std::vector<float>> channels ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
    uint32_t seed = 20261217;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto noise = (float) (seed >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
            channels[(size_t) c][(size_t) i] = 0.35f * noise + 0.45f * std::sin (0.0144f * (float) i + (float) c);
        }

    return channels;
}
