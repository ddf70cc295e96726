// Prints the LV2 unit of every parameter that has one, from the parameter
// table, as cmake/FixLv2Description.cmake takes them: "id=unit,...", where a
// unit is a name from the LV2 units vocabulary, or for a unit it lacks the
// symbol shown after the value.
#include "parameters/ParameterTable.h"

#include <iostream>

namespace
{
juce::String lv2Unit (const juce::String& label)
{
    if (label == "dB")
        return "units:db";

    if (label == "ms")
        return "units:ms";

    if (label == "Hz")
        return "units:hz";

    if (label == "%")
        return "units:pc";

    return label;
}
} // namespace

int main()
{
    juce::StringArray units;

    for (const auto& spec : parameterTable)
        if (const auto label = spec.unitLabel(); label.isNotEmpty())
            units.add (juce::String (spec.id) + "=" + lv2Unit (label));

    std::cout << units.joinIntoString (",") << std::flush;
    return 0;
}
