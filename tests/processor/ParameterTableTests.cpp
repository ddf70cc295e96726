// The parameter table's window texts, held against the host's texts and the
// engine's rules that they describe.
#include "engine/OversamplingPath.h"
#include "processor/Corvalline.h"

#include <catch2/catch.hpp>

// Each continuous parameter except the sidechain filter is stepped through 41 evenly spaced
// normalised positions (0, 0.025, … 1). At each one the window's text must equal the host's text
// plus the unit suffix. Both texts must parse to the value the host reads back, and the window
// text must survive a parse-and-print round trip unchanged.
TEST_CASE ("The window shows each number as the host does, with its unit, and reads it back", "[processor][parameters]")
{
    Corvalline processor;

    for (const auto& spec : parameterTable)
    {
        // The sidechain filter is skipped because its window text reads "Off" below 10 Hz where
        // the host shows a number; the next test covers it on its own.
        if (spec.kind != ParameterSpec::Kind::continuous || spec.id == std::string_view (ParameterIds::hpf))
            continue;

        INFO ("parameter " << spec.id);
        auto* parameter = processor.apvts.getParameter (spec.id);
        REQUIRE (parameter != nullptr);

        for (int step = 0; step <= 40; ++step)
        {
            const float normalised = (float) step / 40.0f;
            const auto plain = (double) parameter->convertFrom0to1 (normalised);
            const auto hostText = parameter->getText (normalised, 0);
            INFO (hostText);

            const auto windowText = spec.text (plain);
            // The host's own text is parsed and converted back to a plain value, so the expected
            // reading is already snapped to the step and can be compared exactly.
            const auto hostReading = (double) parameter->convertFrom0to1 (parameter->getValueForText (hostText));

            CHECK (windowText == hostText + spec.unitSuffix);
            CHECK (spec.value (windowText) == hostReading);
            CHECK (spec.value (hostText) == hostReading);
            CHECK (spec.text (spec.value (windowText)) == windowText);
        }
    }
}

TEST_CASE ("The window shows the sidechain filter Off exactly where the engine leaves the detector unfiltered",
           "[processor][parameters]")
{
    const auto& hpf = parameterSpec (ParameterIds::hpf);

    SECTION ("its value text")
    {
        // 9.99 Hz still reads "Off" and 120.7 Hz reads "120 Hz", so the shown number drops the
        // fraction rather than rounding up.
        for (const auto& [hz, text] : std::vector<std::pair<double, const char*>> {
                 { 0.0, "Off" }, { 9.0, "Off" }, { 9.99, "Off" }, { 10.0, "10 Hz" }, { 80.0, "80 Hz" },
                 { 120.7, "120 Hz" }, { 400.0, "400 Hz" } })
        {
            INFO (hz << " Hz");
            CHECK (hpf.text (hz) == text);
        }
    }

    SECTION ("the engine's filter")
    {
        Corvalline processor;
        auto params = processor.getEngineParams();

        // 9.99 and 10.01 sit on either side of the 10 Hz edge, so the engine's filter-off decision
        // and the "Off" text must agree on both sides of it.
        for (const float hz : { 0.0f, 9.0f, 9.99f, 10.0f, 10.01f, 400.0f })
        {
            INFO (hz << " Hz");
            params.hpfHz = hz;
            // The kernel settings are taken at 48 kHz from the processor's current engine
            // parameters, with only the filter frequency changed.
            const auto settings = OversamplingPath::kernelSettings (48000.0, params);
            CHECK (settings.filterOff == (hpf.text (hz) == "Off"));
        }
    }
}

TEST_CASE ("Switches and the oversampling choice read and show their words", "[processor][parameters]")
{
    const auto& quality = parameterSpec (ParameterIds::quality);
    const auto& bypass = parameterSpec (ParameterIds::bypass);

    CHECK (quality.text (0.0) == "1x / Off");
    CHECK (quality.text (3.0) == "8x");
    // Parsing ignores case ("8X", "1x / off", "on", "OFF") and also accepts a bare index, so "2"
    // reads as index 2.
    CHECK (quality.value ("8X") == 3.0);
    CHECK (quality.value ("1x / off") == 0.0);
    CHECK (quality.value ("2") == 2.0);

    CHECK (bypass.text (1.0) == "On");
    CHECK (bypass.text (0.0) == "Off");
    CHECK (bypass.value ("on") == 1.0);
    CHECK (bypass.value ("OFF") == 0.0);
}
