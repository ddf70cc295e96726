// The parameter table's window texts, held against the host's texts and the
// engine's rules that they describe.
#include "engine/OversamplingPath.h"
#include "processor/Corvalline.h"

#include <catch2/catch.hpp>

TEST_CASE ("The window shows each number as the host does, with its unit, and reads it back", "[processor][parameters]")
{
    Corvalline processor;

    for (const auto& spec : parameterTable)
    {
        // Only specs shown through numberText are checked here; word-valued parameters are covered
        // by the case tables further down.
        if (spec.valueToText != numberText)
            continue;

        INFO ("parameter " << spec.id);
        auto* parameter = processor.findParameter (spec.id);
        REQUIRE (parameter != nullptr);

        for (int step = 0; step <= 40; ++step)
        {
            // 41 evenly spaced points, 0, 0.025, ... 1, mapped to plain values through the
            // parameter's own range.
            const float normalised = (float) step / 40.0f;
            const auto plain = (double) parameter->convertFrom0to1 (normalised);
            const auto hostText = parameter->getText (normalised, 0);
            INFO (hostText);

            const auto windowText = spec.text (plain);
            const auto hostReading = (double) parameter->convertFrom0to1 (parameter->getValueForText (hostText));

            // The window's text must be the host's text with the spec's unit suffix appended.
            CHECK (windowText == hostText + spec.unitSuffix);
            // Both texts must read back to exactly the host's value, and the text of that value
            // must reproduce the window's text, so a round trip is stable.
            CHECK (spec.value (windowText) == hostReading);
            CHECK (spec.value (hostText) == hostReading);
            CHECK (spec.text (spec.value (windowText)) == windowText);
        }
    }
}

TEST_CASE ("The window shows the sidechain filter Off exactly where the engine leaves the detector unfiltered",
           "[processor][parameters]")
{
    const auto& hpf = parameterSpec (ParameterIds::sidechainHpf);

    SECTION ("its value text")
    {
        // The boundary is 10 Hz: everything below shows Off, and fractions are cut, not rounded,
        // as 120.7 shows 120 Hz.
        for (const auto& [hz, text] : std::vector<std::pair<double, const char*>> {
                 { 0.0, "Off" }, { 9.0, "Off" }, { 9.99, "Off" }, { 10.0, "10 Hz" }, { 80.0, "80 Hz" }, { 120.7, "120 Hz" }, { 400.0, "400 Hz" } })
        {
            INFO (hz << " Hz");
            CHECK (hpf.text (hz) == text);
        }
    }

    SECTION ("the engine's filter")
    {
        Corvalline processor;
        auto params = processor.getEngineParams();

        for (const float hz : { 0.0f, 9.0f, 9.99f, 10.0f, 10.01f, 400.0f })
        {
            INFO (hz << " Hz");
            params.sidechainHpfHz = hz;
            // At 48 kHz the engine decides whether the detector filter is off; tying that to the
            // text keeps both on the same 10 Hz line, 9.99 and 10.01 included.
            const auto settings = OversamplingPath::kernelSettings (48000.0, params);
            CHECK (settings.sidechainHpfOff == (hpf.text (hz) == "Off"));
        }
    }
}

TEST_CASE ("The window's words and units are read, case ignored", "[processor][parameters]")
{
    struct Case
    {
        const char* id;
        const char* text;
        double value;
    };

    // GENERATE runs each case as its own pass; "1x / off", "1x" and "Off" all read as oversampling
    // 0.
    const auto c = GENERATE (Case { ParameterIds::oversampling, "8X", 3.0 },
                             Case { ParameterIds::oversampling, "1x / off", 0.0 },
                             Case { ParameterIds::oversampling, "1x", 0.0 },
                             Case { ParameterIds::oversampling, "Off", 0.0 },
                             Case { ParameterIds::bypass, "on", 1.0 },
                             Case { ParameterIds::bypass, "OFF", 0.0 },
                             Case { ParameterIds::autoRelease, "On", 1.0 },
                             Case { ParameterIds::sidechainHpf, "off", 0.0 },
                             Case { ParameterIds::sidechainHpf, "120 hz", 120.0 },
                             Case { ParameterIds::ratio, "4:1", 4.0 },
                             Case { ParameterIds::mix, "50%", 50.0 },
                             Case { ParameterIds::threshold, "-24 DB", -24.0 });

    INFO (c.id << " \"" << c.text << "\"");
    CHECK (parameterSpec (c.id).value (c.text) == c.value);
}

TEST_CASE ("Only the words the window shows are words", "[processor][parameters]")
{
    // A word counts only for the spec that shows it: threshold has no Off, oversampling no 16x,
    // bypass no yes.
    CHECK_FALSE (valueOfWord (parameterSpec (ParameterIds::threshold), "off"));
    CHECK_FALSE (valueOfWord (parameterSpec (ParameterIds::oversampling), "16x"));
    CHECK_FALSE (valueOfWord (parameterSpec (ParameterIds::bypass), "yes"));
    CHECK (withoutUnit (parameterSpec (ParameterIds::sidechainHpf), "120 Hz") == "120");
    // Only the spec's own unit is stripped; any other unit leaves the text as it stands.
    CHECK (withoutUnit (parameterSpec (ParameterIds::sidechainHpf), "120 ms") == "120 ms");
}
