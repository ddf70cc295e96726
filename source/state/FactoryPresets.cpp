/*
 * Builds the fixed list of factory presets and hands out one shared, read-only copy of it. Each
 * entry sets the preset fields in the struct's declaration order, with the first entry taken from
 * the parameter table's defaults.
 */
#include "FactoryPresets.h"

#include "parameters/ParameterTable.h"

namespace
{
// Reads a default from the parameter table, so the first preset follows any change to those
// defaults.
constexpr float defaultOf (const char* id) { return parameterSpec (id).defaultValue; }
} // namespace

const std::vector<FactoryPreset>& getFactoryPresets()
{
    namespace id = ParameterIds;

    // A function-local static, built on the first call and reused by every later call. Values are
    // positional: threshold dB, ratio, attack ms, release ms, output dB, mix %, sidechain HPF Hz,
    // stereo link %, auto release. For example, "Drums / Punch" is -20 dB, 4:1, 30 ms, 100 ms, 0
    // dB, 100 %, 70 Hz, 100 %, with auto release off. The auto-release default is held as a float,
    // so "> 0.5f" turns it into the bool field.
    static const std::vector<FactoryPreset> presets {
        // The parameters' defaults, so that a new instance is this preset.
        { "Init / Gentle Glue", "Start here. Adjust threshold for 1-2 dB of gain reduction.",
          defaultOf (id::threshold), defaultOf (id::ratio), defaultOf (id::attack), defaultOf (id::release),
          defaultOf (id::output), defaultOf (id::mix), defaultOf (id::sidechainHpf), defaultOf (id::stereoLink),
          defaultOf (id::autoRelease) > 0.5f },
        { "Mix Bus / Open & Cohesive", "Aim for 1-2 dB reduction on the loudest sections.",
          -14.0f, 1.5f, 30.0f, 300.0f, 0.0f, 100.0f, 100.0f, 100.0f, true },
        { "Mix Bus / Firm Glue", "A little more grip. Aim for 2-3 dB reduction.",
          -18.0f, 2.0f, 10.0f, 300.0f, 0.0f, 100.0f, 90.0f, 100.0f, true },
        { "Drums / Punch", "Let the attack through. Aim for 3-5 dB reduction.",
          -20.0f, 4.0f, 30.0f, 100.0f, 0.0f, 100.0f, 70.0f, 100.0f, false },
        { "Drums / Parallel Crush", "Aggressive wet compression blended with the dry drums.",
          -28.0f, 10.0f, 3.0f, 60.0f, 6.0f, 35.0f, 100.0f, 100.0f, false },
        { "Vocals / Steady Lead", "Moderate attack and quick recovery. Aim for 3-6 dB reduction.",
          -22.0f, 3.0f, 5.0f, 120.0f, 0.0f, 100.0f, 100.0f, 100.0f, false },
        { "Bass / Even Foundation", "Slower recovery keeps low notes smooth. HPF is off.",
          -22.0f, 4.0f, 15.0f, 250.0f, 0.0f, 100.0f, 0.0f, 100.0f, false },
        { "Acoustic / Natural", "Gentle control while keeping pick and finger detail.",
          -20.0f, 2.0f, 25.0f, 220.0f, 0.0f, 100.0f, 90.0f, 100.0f, false },
        { "Piano / Floating", "Light compression and program-dependent release.",
          -18.0f, 1.7f, 40.0f, 500.0f, 0.0f, 100.0f, 80.0f, 100.0f, true },
        { "Guitar Bus / Tight", "Control a layered guitar bus. Aim for 2-4 dB reduction.",
          -20.0f, 3.0f, 10.0f, 150.0f, 0.0f, 100.0f, 120.0f, 100.0f, false },
        { "Room / Excitement", "Bring up room sustain; adjust threshold to taste.",
          -26.0f, 8.0f, 15.0f, 80.0f, 4.0f, 65.0f, 120.0f, 75.0f, false },
        { "Master / Light Touch", "Very gentle ratio. Aim for less than 1 dB reduction.",
          -12.0f, 1.3f, 50.0f, 600.0f, 0.0f, 100.0f, 120.0f, 100.0f, true },
    };

    // The reference stays valid for the rest of the program, since it refers to the static.
    return presets;
}
