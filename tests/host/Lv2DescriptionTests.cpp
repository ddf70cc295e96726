// The LV2 bundle's description, as built and corrected after JUCE wrote it,
// read against the processor's own parameters.
#include "processor/Corvalline.h"

#include <catch2/catch.hpp>

namespace
{
juce::String readBundleFile (const char* name)
{
    const auto file = juce::File (CORVALLINE_LV2_BUNDLE).getChildFile (name);
    REQUIRE (file.existsAsFile());
    return file.loadFileAsString();
}

// The Turtle statement about one subject: from its line to the " ." that ends it.
juce::String statementAbout (const juce::String& turtle, const juce::String& subject)
{
    const auto start = turtle.indexOf ("\n" + subject + "\n");
    REQUIRE (start >= 0);
    const auto end = turtle.indexOf (start, " .\n");
    REQUIRE (end > start);
    return turtle.substring (start + 1, end);
}

// The object after a predicate that starts a line indented by one tab (by two
// when it begins with a tab itself): a quoted string whole, or one word.
juce::String literalAfter (const juce::String& statement, const juce::String& predicate)
{
    const auto start = statement.indexOf ("\n\t" + predicate + " ");
    REQUIRE (start >= 0);
    const auto rest = statement.substring (start + predicate.length() + 3);

    if (rest.startsWithChar ('"'))
        return rest.substring (0, rest.indexOfChar (1, '"') + 1);

    return rest.upToFirstOccurrenceOf (" ", false, false).trim();
}

// Hosts that read a number with lilv's float accessors skip integer literals.
void checkDecimal (const juce::String& statement, const juce::String& predicate, float expected)
{
    INFO (predicate);
    const auto literal = literalAfter (statement, predicate);
    CHECK (literal.containsAnyOf (".e"));
    CHECK (literal.getFloatValue() == Approx (expected));
}

juce::String expectedUnit (const juce::String& label)
{
    if (label == "dB") return "units:db";
    if (label == "ms") return "units:ms";
    if (label == "Hz") return "units:hz";
    if (label == "%") return "units:pc";
    return {};
}
} // namespace

TEST_CASE ("The LV2 description names each parameter, its unit, type, range and choices", "[processor][lv2]")
{
    const auto dsp = readBundleFile ("dsp.ttl");
    Corvalline processor;

    for (const auto* id : ParameterIds::all)
    {
        INFO ("parameter " << id);
        auto* parameter = processor.findParameter (id);
        REQUIRE (parameter != nullptr);
        const auto statement = statementAbout (dsp, juce::String ("plug:") + id);
        const auto& range = parameter->getNormalisableRange();

        CHECK (literalAfter (statement, "lv2:symbol") == "\"" + juce::String (id) + "\"");
        CHECK (literalAfter (statement, "rdfs:label") == "\"" + parameter->getName (100) + "\"");
        checkDecimal (statement, "lv2:default", range.convertFrom0to1 (parameter->getDefaultValue()));
        checkDecimal (statement, "lv2:minimum", range.start);
        checkDecimal (statement, "lv2:maximum", range.end);
        // LV2 allows port properties on ports only; parameters carry their type.
        CHECK_FALSE (statement.contains ("lv2:portProperty"));

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            CHECK (literalAfter (statement, "rdfs:range") == "atom:Int");

            juce::StringArray labels, values;

            for (auto rest = statement; rest.contains ("rdf:value ");)
            {
                labels.add (literalAfter (rest, "\trdfs:label").unquoted());
                values.add (literalAfter (rest, "\trdf:value"));
                rest = rest.fromFirstOccurrenceOf ("rdf:value ", false, false);
            }

            CHECK (labels == choice->choices);
            CHECK (values == juce::StringArray { "0.0", "1.0", "2.0", "3.0" });
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            CHECK (literalAfter (statement, "rdfs:range") == "atom:Bool");
        }
        else
        {
            CHECK (literalAfter (statement, "rdfs:range") == "atom:Float");
            const auto label = parameter->getLabel();
            const auto unit = expectedUnit (label);

            if (unit.isNotEmpty())
                CHECK (literalAfter (statement, "units:unit") == unit);
            else
                CHECK (statement.contains ("units:symbol \"" + label + "\""));
        }
    }
}

TEST_CASE ("The LV2 description presents a compressor with a real description and no empty links", "[processor][lv2]")
{
    const auto dsp = readBundleFile ("dsp.ttl");
    const auto plugin = statementAbout (dsp, "<" JucePlugin_LV2URI ">");

    CHECK (plugin.contains ("\ta lv2:CompressorPlugin , doap:Project ;"));
    CHECK (literalAfter (plugin, "doap:description").length() > 40);
    CHECK_FALSE (dsp.contains ("<>"));
}
