// Our LV2 entry points and JUCE's wrapper behind them, compiled into this
// program with the plug-in's shared code, so that the processor's own counts
// can be read: as in a host, the plug-in brings up JUCE on its own.
#include <catch2/catch.hpp>

#include "Lv2TestHost.h"
#include "processor/Corvalline.h"

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>

#include <array>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor (uint32_t index);

TEST_CASE ("LV2 blocks with unchanged parameters look up nothing by name, with JUCE's wrapper or without it", "[lv2][run]")
{
    UridMap urids;
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    const auto* descriptor = lv2_descriptor (0);
    REQUIRE (descriptor != nullptr);
    LV2_Handle instance = descriptor->instantiate (descriptor, 48000.0, "", features);
    REQUIRE (instance != nullptr);

    // Ports as JUCE numbers them: audio ins, audio outs, events in and out,
    // latency, free-wheeling, enabled.
    constexpr uint32_t blockLength = 64;
    std::array<std::vector<float>, 4> audio;
    std::vector<uint64_t> eventsIn (256), eventsOut (2048);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

    for (uint32_t port = 0; port < audio.size(); ++port)
    {
        audio[port].assign (blockLength, port < 2 ? 0.5f : 0.0f);
        descriptor->connect_port (instance, port, audio[port].data());
    }

    descriptor->connect_port (instance, 4, eventsIn.data());
    descriptor->connect_port (instance, 5, eventsOut.data());
    descriptor->connect_port (instance, 6, &latency);
    descriptor->connect_port (instance, 7, &freeWheeling);
    descriptor->connect_port (instance, 8, &enabled);
    descriptor->activate (instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.feature);

    // A block with no events, or with one that JUCE's wrapper reads and that changes nothing.
    const auto runBlock = [&] (bool withTransportPosition) {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsIn.data()), eventsIn.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        if (withTransportPosition)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);
        reinterpret_cast<LV2_Atom*> (eventsOut.data())->size = (uint32_t) (eventsOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        descriptor->run (instance, blockLength);
    };

    runBlock (false);
    const auto before = Corvalline::nameLookupsOnThisThread();

    for (int i = 0; i < 20; ++i)
        runBlock (i % 4 == 0);

    CHECK (Corvalline::nameLookupsOnThisThread() == before);

    descriptor->deactivate (instance);
    descriptor->cleanup (instance);
}
