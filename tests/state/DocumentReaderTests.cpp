// Hostile texts through both readers of the state document, the host chunk and
// the preset file: each is refused with its reason before any tree is built,
// changes nothing, and the process survives it. Texts at the reader's bounds
// are still read whole.
#include "LevelMatchUnderWay.h"
#include "StateFixtures.h"

#include <string>

using namespace statefixtures;

namespace
{
std::string repeated (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// The incoming document on one line, as a host chunk holds it.
std::string incomingText()
{
    return incomingDocument()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    REQUIRE (at != std::string::npos);
    return text.replace (at, from.size(), to);
}

// The valid incoming document with a document type in front of its root and
// the preset name replaced, so that only the document type can refuse it.
std::string withDocumentType (const std::string& documentType, const std::string& presetName)
{
    const auto text = replaced (incomingText(), "<CorvallineState ", documentType + "<CorvallineState ");
    return replaced (text, "presetName=\"Incoming\"", "presetName=\"" + presetName + "\"");
}

// The valid incoming document with more content after its PARAM children.
std::string withExtraContent (const std::string& content)
{
    return replaced (incomingText(), "</CorvallineState>", content + "</CorvallineState>");
}

std::string elementWithAttributes (int count)
{
    std::string element = "<n";

    for (int i = 0; i < count; ++i)
        element += " a" + std::to_string (i) + "=\"\"";

    return element + "/>";
}

std::string nestedElements (int levels)
{
    return repeated ("<a>", levels) + repeated ("</a>", levels);
}

// A valid document padded with white space after its root to exactly this size.
std::string paddedTo (size_t size)
{
    auto text = incomingText();
    REQUIRE (text.size() <= size);
    return text + std::string (size - text.size(), ' ');
}

// A valid document with an unknown child whose attribute pads the document's
// saved form, the text a save writes, to exactly this size.
std::string savedFormPaddedTo (size_t size)
{
    const auto withPadding = [] (size_t padding)
    { return withExtraContent ("<pad v=\"" + std::string (padding, 'x') + "\"/>"); };

    const auto savedSize = juce::XmlDocument::parse (withPadding (0))
                               ->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               .getNumBytesAsUTF8();
    REQUIRE (savedSize <= size);
    return withPadding (size - savedSize);
}

juce::MemoryBlock chunkHolding (const std::string& text)
{
    juce::MemoryBlock chunk;
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                  juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size()) };
    chunk.append (header, sizeof (header));
    chunk.append (text.c_str(), text.size() + 1);
    return chunk;
}

struct Outcome
{
    bool chunkApplied;
    bool fileApplied;
    juce::String refusal;
};

// Offers the text to a new instance through both readers; an instance that
// took it saves a state other than the one it had.
Outcome offer (const std::string& text, juce::String* savedAfterFile = nullptr)
{
    Outcome outcome;
    {
        Corvalline processor;
        const auto before = stateText (processor);
        restoreChunk (processor, chunkHolding (text));
        outcome.chunkApplied = stateText (processor) != before;
    }

    StateScratchFolder scratch;
    const auto file = scratch.file ("Offered.corvalline");
    REQUIRE (file.replaceWithData (text.data(), text.size()));

    Corvalline processor;
    REQUIRE (startLevelMatch (processor));
    const auto before = stateText (processor);
    outcome.fileApplied = processor.loadPresetFromFile (file);
    outcome.refusal = StateCodec::decodePresetFile (file).refusal;

    if (! outcome.fileApplied)
    {
        CHECK (stateText (processor) == before);
        CHECK (levelMatchUnderWay (processor));
    }

    if (savedAfterFile != nullptr)
        *savedAfterFile = stateText (processor);

    return outcome;
}
} // namespace

TEST_CASE ("Hostile texts are refused with a reason through either reader and change nothing", "[state][hostile]")
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* reason;
    };

    const auto entityLevel = [] (int level)
    {
        const auto name = "e" + std::to_string (level);
        const auto previous = "&e" + std::to_string (level - 1) + ";";
        return "<!ENTITY " + name + " \"" + repeated (previous, 10) + "\">";
    };
    std::string nineLevels = "<!ENTITY e0 \"lol\">";

    for (int level = 1; level <= 9; ++level)
        nineLevels += entityLevel (level);

    const Case cases[] {
        { "self-referring entity",
          withDocumentType ("<!DOCTYPE CorvallineState [<!ENTITY a \"x&a;\">]>", "&a;"),
          "document type or entities" },
        { "nine levels of entity expansion",
          withDocumentType ("<!DOCTYPE CorvallineState [" + nineLevels + "]>", "&e9;"),
          "document type or entities" },
        { "external SYSTEM entity",
          withDocumentType ("<!DOCTYPE CorvallineState [<!ENTITY x SYSTEM \"/etc/passwd\">]>", "&x;"),
          "document type or entities" },
        { "document type without entities", withDocumentType ("<!DOCTYPE CorvallineState>", "Incoming"),
          "document type or entities" },
        { "entity declaration inside the root", withExtraContent ("<!ENTITY a \"b\">"), "document type or entities" },
        { "40,000 nested elements", withExtraContent (nestedElements (40000)), "nested more than 8" },
        { "100,000 unclosed elements", repeated ("<a>", 100000), "nested more than 8" },
        { "one level past the bound", withExtraContent (nestedElements (8)), "nested more than 8" },
        { "a reference to an undefined entity", withDocumentType ("", "&undefined;"), "not defined: &undefined;" },
        { "an entity name holding elements", withExtraContent ("&<a>" + repeated ("<a>", 1000) + ";"), "ampersand" },
        { "a megabyte of ampersands", withExtraContent (std::string (1000000, '&')), "ampersand" },
        { "a reference to character 0", withDocumentType ("", "&#0;"), "does not allow: &#0;" },
        { "a reference to a surrogate", withDocumentType ("", "&#xD800;"), "does not allow" },
        { "a reference beyond Unicode", withDocumentType ("", "&#x110000;"), "does not allow" },
        { "digits and letters in a reference", withDocumentType ("", "&#1a;"), "does not allow" },
        { "an upper-case X in a character reference", withDocumentType ("", "&#X41;"), "does not allow: &#X41;" },
        // XML holds no control character other than white space, not even as a reference.
        { "a control character in the name", withDocumentType ("", "Take\x05 1"), "not well-formed" },
        { "a reference to a control character", withDocumentType ("", "Take&#5; 1"), "does not allow: &#5;" },
        { "processing instruction and text in an element",
          replaced (incomingText(), "<PARAM id=\"ratio\"", "<?note?>stray text<PARAM id=\"ratio\""),
          "processing instruction" },
        { "malformed UTF-8 in the preset name", replaced (incomingText(), "Incoming", "In\xff\xfe\xff" "coming"),
          "not UTF-8" },
        { "UTF-8 sequence cut short in a value", replaced (incomingText(), "value=\"-28.0\"", "value=\"-28.0\xe2\x82\""),
          "not UTF-8" },
        { "1,025 elements", withExtraContent (repeated ("<n/>", 1025 - 12)), "more than 1024 elements" },
        { "1,025 CDATA sections and elements", withExtraContent (repeated ("<![CDATA[x]]>", 1025 - 12)),
          "more than 1024 elements" },
        { "65 attributes on one element",
          withExtraContent (elementWithAttributes (65)), "more than 64 attributes" },
        { "257 references in one attribute", withDocumentType ("", repeated ("&amp;", 257)), "more than 256 references" },
        { "257 characters in one attribute that a save writes as references",
          withDocumentType ("", repeated (">", 100) + repeated ("`", 100) + repeated ("\xc3\xa9", 57)),
          "more than 256 references" },
        { "a repeated attribute, which a save would collapse",
          replaced (incomingText(), "<PARAM id=\"ratio\"", "<PARAM id=\"ratio\" id=\"quality\""),
          "repeats its attribute 'id'" },
        { "one byte more than a mebibyte", paddedTo (1048577), "larger than 1 MiB" },
        { "characters a save writes as references, taking its saved form past the bound",
          withExtraContent (repeated ("<n a=\"" + repeated (">", 256) + "\" b=\"" + repeated (">", 256) + "\"/>", 1000)),
          "its saved form would be larger than 1 MiB" },
        { "a saved form one byte past the room a save needs",
          savedFormPaddedTo (DocumentReader::maxTextBytes - DocumentReader::savedFormHeadroomBytes + 1),
          "its saved form would be larger than 1 MiB" },
        { "an unterminated comment", withExtraContent ("<!-- no end"), "not well-formed" },
        { "a tag without a name", withExtraContent ("< n/>"), "not well-formed" },
        { "an unquoted attribute value", withExtraContent ("<n a=b/>"), "not well-formed" },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        const auto outcome = offer (c.text);
        INFO ("refusal: " << outcome.refusal);
        CHECK_FALSE (outcome.chunkApplied);
        CHECK_FALSE (outcome.fileApplied);
        CHECK (outcome.refusal.contains (c.reason));
    }
}

TEST_CASE ("Texts at the reader's bounds are read whole", "[state][hostile]")
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* keptInState; // shows in the state saved after the load
    };

    const Case cases[] {
        { "an unknown child nested to the bound",
          withExtraContent ("<k>" + repeated ("<a>", 5) + "<deepest/>" + repeated ("</a>", 5) + "</k>"), "<deepest/>" },
        { "1,024 elements", withExtraContent (repeated ("<n/>", 1024 - 12)), "<n/>" },
        { "64 attributes on one element",
          withExtraContent (elementWithAttributes (64)), "a63=\"\"" },
        { "256 references in one attribute", withDocumentType ("", repeated ("&amp;", 256)), "&amp;&amp;" },
        { "256 characters in one attribute that a save writes as references",
          withDocumentType ("", repeated (">", 100) + repeated ("`", 100) + repeated ("\xc3\xa9", 56) + "'"),
          "&#233;'" },
        { "every predefined entity and character references in the name",
          withDocumentType ("", "Drums &amp; Bass &lt;&gt;&quot;&apos; &#65;&#x263A;&#x10FFFF;"),
          "Drums &amp; Bass &lt;&gt;&quot;" },
        { "text before an unknown child that has children", withExtraContent ("loose text<k><inner/></k>"),
          "<inner/>" },
        { "markup inside a comment and a CDATA section",
          withExtraContent ("<!-- <!DOCTYPE x> <a><a> &undefined; --><n><![CDATA[<!ENTITY a \"&a;\">]]></n>"), "<n/>" },
        { "exactly a mebibyte", paddedTo (1048576), "presetName=\"Incoming\"" },
        { "a saved form that leaves exactly the room a save needs",
          savedFormPaddedTo (DocumentReader::maxTextBytes - DocumentReader::savedFormHeadroomBytes), "<pad v=\"xx" },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        juce::String saved;
        const auto outcome = offer (c.text, &saved);
        INFO ("refusal: " << outcome.refusal);
        CHECK (outcome.chunkApplied);
        CHECK (outcome.fileApplied);
        CHECK (outcome.refusal.isEmpty());
        CHECK (saved.contains (c.keptInState));

        // What was read survives its own save.
        Corvalline reloaded;
        restoreChunk (reloaded, chunkHolding (saved.toStdString()));
        CHECK (stateText (reloaded) == saved);
    }
}
