// Hostile texts through both readers of the state document, the host chunk and
// the preset file: each is refused with its reason, in bounded time, changes
// nothing, and the process survives it. Texts at the reader's bounds are still
// read whole, and whatever was read is saved so that it loads again.
#include "HangGuard.h"
#include "LevelMatchUnderWay.h"
#include "StateFixtures.h"

#include <string>

using namespace statefixtures;

namespace
{
std::string repeated (const std::string& text, int times)
{
    std::string result;
    // Reserving the full length up front keeps the 100,000-copy and megabyte-sized texts from
    // reallocating as they grow; a count of zero gives an empty string.
    result.reserve (text.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// The incoming document on one line, as a host chunk holds it.
std::string incomingText()
{
    // The helpers below find their anchors by exact substring, such as "<CorvallineState " and
    // presetName="Incoming", so they depend on this one-line serialisation of the incoming
    // document.
    return incomingDocument()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

// Only the first occurrence is replaced. The REQUIRE fails the test when the anchor is missing, so
// a change to the incoming document cannot silently turn a hostile case into an unchanged valid
// text.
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
    // An empty document type leaves the text as it was, so the cases that pass "" change only the
    // preset name.
    const auto text = replaced (incomingText(), "<CorvallineState ", documentType + "<CorvallineState ");
    // The name goes into the attribute verbatim, so references, raw bytes and control characters
    // reach the reader exactly as written.
    return replaced (text, "presetName=\"Incoming\"", "presetName=\"" + presetName + "\"");
}

// The valid incoming document with more content after its PARAM children.
std::string withExtraContent (const std::string& content)
{
    // The content lands just before the closing root tag, which makes it a child of the root;
    // nesting depth therefore counts the root as one level.
    return replaced (incomingText(), "</CorvallineState>", content + "</CorvallineState>");
}

// Builds one empty element with count empty attributes named a0 to a(count-1). For example, 64
// attributes end with a63="", which the bounds test looks for after a save.
std::string elementWithAttributes (int count)
{
    std::string element = "<n";

    for (int i = 0; i < count; ++i)
        element += " a" + std::to_string (i) + "=\"\"";

    return element + "/>";
}

// Empty elements, each with a name of its own.
std::string elementsNamedApart (int count)
{
    // Names run e0, e1, and so on, so each element adds one distinct name to those the incoming
    // document already uses.
    std::string elements;

    for (int i = 0; i < count; ++i)
        elements += "<e" + std::to_string (i) + "/>";

    return elements;
}

std::string nestedElements (int levels)
{
    // All openings come first, then all closings. Inside the root, 8 levels make 9 in total, one
    // past the bound of 8.
    return repeated ("<a>", levels) + repeated ("</a>", levels);
}

// A valid document padded with white space after its root to exactly this size.
std::string paddedTo (size_t size)
{
    auto text = incomingText();
    // White space after the root is allowed, and the size counts the whole text. So 1048576 lands
    // exactly on the byte bound and 1048577 lands one byte past it.
    REQUIRE (text.size() <= size);
    return text + std::string (size - text.size(), ' ');
}

// A valid document without its XML declaration, with an unknown child whose
// attribute pads the document's saved form, which a host chunk holds with the
// declaration, to exactly this size.
std::string savedFormPaddedTo (size_t size)
{
    // The padding is made of plain x characters, which a save writes as themselves. Each x
    // therefore adds exactly one byte to the saved form. Everything before the root is dropped.
    const auto withPadding = [] (size_t padding) {
        const auto text = withExtraContent ("<pad v=\"" + std::string (padding, 'x') + "\"/>");
        return text.substr (text.find ("<CorvallineState"));
    };

    const auto unpadded = withPadding (0);
    // The reader's own document is written out on one line and measured in UTF-8 bytes. This gives
    // the saved size that the padding has to make up.
    const auto read = BoundedXmlReader::read (unpadded.data(), unpadded.size());
    REQUIRE (read.document.isValid());
    const auto savedSize = read.document.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).getNumBytesAsUTF8();
    REQUIRE (savedSize <= size);
    // Example: if the unpadded saved form is 900 bytes and size is 1048576, the padding is 1047676
    // x characters, so the saved form is exactly 1048576 bytes.
    return withPadding (size - savedSize);
}

// Frames the text as a host chunk: two 32-bit words, a fixed marker and the text length, then the
// text and its terminating null.
juce::MemoryBlock chunkHolding (const std::string& text)
{
    juce::MemoryBlock chunk;
    // swapIfBigEndian stores both words little-endian on any host. The length word counts the text
    // without its terminator.
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                  juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size()) };
    chunk.append (header, sizeof (header));
    // The +1 copies the null byte that c_str supplies, so the chunk ends with a terminator the
    // length word does not count.
    chunk.append (text.c_str(), text.size() + 1);
    return chunk;
}

struct Outcome
{
    // Judged by whether the saved state text changed, since the chunk route reports no result of
    // its own here.
    bool chunkApplied;
    bool fileApplied;
    // Taken from decoding the preset file. The bounds test expects it to be empty when the text is
    // accepted.
    juce::String refusal;
};

// Offers the text to a new instance through both readers; an instance that
// took it saves a state other than the one it had. The state after the preset
// file, and the host chunk it saves, are handed back on request.
Outcome offer (const std::string& text, juce::String* savedAfterFile = nullptr,
               juce::MemoryBlock* chunkAfterFile = nullptr)
{
    Outcome outcome;
    {
        // This scope destroys the chunk-route instance before the file route begins, so the two
        // routes share no state.
        Corvalline processor;
        const auto before = stateText (processor);
        restoreChunk (processor, chunkHolding (text));
        outcome.chunkApplied = stateText (processor) != before;
    }

    StateScratchFolder scratch;
    const auto file = scratch.file ("Offered.corvalline");
    // Writes the exact bytes, with no terminator, unlike the chunk route.
    REQUIRE (file.replaceWithData (text.data(), text.size()));

    Corvalline processor;
    // A level match is started first so that a refused load can be shown to leave it running.
    REQUIRE (startLevelMatch (processor));
    const auto before = stateText (processor);
    outcome.fileApplied = processor.loadPresetFromFile (file);
    // The load reports only a bool, so the same file is decoded again to get the refusal text.
    outcome.refusal = StateCodec::decodePresetFile (file).refusal;

    if (! outcome.fileApplied)
    {
        // A refusal must leave both the saved state and the running level match untouched.
        CHECK (stateText (processor) == before);
        CHECK (levelMatchUnderWay (processor));
    }

    // Captured after the load so the bounds test can see what was read and reload it.
    if (savedAfterFile != nullptr)
        *savedAfterFile = stateText (processor);

    if (chunkAfterFile != nullptr)
        processor.getStateInformation (*chunkAfterFile);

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

    const auto entityLevel = [] (int level) {
        const auto name = "e" + std::to_string (level);
        const auto previous = "&e" + std::to_string (level - 1) + ";";
        // Each level is ten references to the level below. Nine levels over the three characters
        // of e0 would expand to 10^9 copies, 3,000,000,000 characters, if an entity were ever
        // expanded.
        return "<!ENTITY " + name + " \"" + repeated (previous, 10) + "\">";
    };
    std::string nineLevels = "<!ENTITY e0 \"lol\">";

    for (int level = 1; level <= 9; ++level)
        nineLevels += entityLevel (level);

    // Each reason is a substring of the refusal text. Counts such as 1025 - 12 and 129 - 6
    // subtract what the incoming document already brings, so the total matches the count named in
    // the case.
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
        { "malformed UTF-8 in the preset name", replaced (incomingText(), "Incoming", "In\xff\xfe\xff"
                                                                                      "coming"),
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
        { "a saved form one byte past the bound", savedFormPaddedTo (BoundedXmlReader::maxTextBytes + 1),
          "its saved form would be larger than 1 MiB" },
        { "129 distinct names", withExtraContent (elementsNamedApart (129 - 6)),
          "more than 128 distinct element and attribute names" },
        { "a name of 65 bytes", withExtraContent ("<" + std::string (65, 'n') + "/>"), "name longer than 64 bytes" },
        { "an attribute name of 65 bytes", withExtraContent ("<n " + std::string (65, 'a') + "=\"\"/>"),
          "name longer than 64 bytes" },
        { "an unterminated comment", withExtraContent ("<!-- no end"), "not well-formed" },
        { "a tag without a name", withExtraContent ("< n/>"), "not well-formed" },
        { "an unquoted attribute value", withExtraContent ("<n a=b/>"), "not well-formed" },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        // Held across the offer, which is where a runaway parse would spend its time.
        const HangGuard guard (c.name);
        const auto outcome = offer (c.text);
        INFO ("refusal: " << outcome.refusal);
        // Both routes must refuse, and the file route's refusal must name the expected reason.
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
        // Shows that the part at the bound was read and kept, not skipped.
        std::string keptInState; // shows in the state saved after the load
    };

    // Nesting example: root, k, five a and deepest make 8 levels, exactly the bound, while the
    // first test's root plus eight a makes 9 and is refused.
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
        { "128 distinct names", withExtraContent (elementsNamedApart (128 - 6)), "<e121/>" },
        { "names of 64 bytes",
          withExtraContent ("<" + std::string (64, 'n') + " " + std::string (64, 'a') + "=\"\"/>"),
          std::string (64, 'a') + "=\"\"" },
        { "a comment opened as <!--> runs to the next -->",
          withExtraContent ("<!--><?pi?>text" + repeated ("<a>", 100) + "--><n/>"), "<n/>" },
        { "exactly a mebibyte", paddedTo (1048576), "presetName=\"Incoming\"" },
        { "a saved form exactly at the bound", savedFormPaddedTo (BoundedXmlReader::maxTextBytes), "<pad v=\"xx" },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        juce::String saved;
        juce::MemoryBlock savedChunk;
        const auto outcome = offer (c.text, &saved, &savedChunk);
        INFO ("refusal: " << outcome.refusal);
        // Every case here must be accepted by both routes with no refusal.
        CHECK (outcome.chunkApplied);
        CHECK (outcome.fileApplied);
        CHECK (outcome.refusal.isEmpty());
        CHECK (saved.contains (c.keptInState.c_str()));

        // What was read survives its own save.
        Corvalline reloaded;
        // Reloading the chunk saved after the file load must reproduce the same state text, so a
        // save of what was read stays within the bounds.
        restoreChunk (reloaded, savedChunk);
        CHECK (stateText (reloaded) == saved);
    }
}

TEST_CASE ("Comments and instructions at their shortest hide nothing from the reader", "[state][hostile]")
{
    // Each form with and without text after it, inside the root, in front of
    // a processing instruction followed by text or of 40,000 nested elements.
    // The parse sees the form as XML defines it: "<!---->" is a whole comment,
    // "<!-->" opens one that this text never closes, "<?x?>" is an instruction
    // and "<?>" is none.
    struct Form
    {
        const char* text;
        const char* reasonBeforeInstruction;
        const char* reasonBeforeNesting;
    };

    // The second and third fields give the expected reason when the form comes before an
    // instruction with text and before 40,000 nested openings. An unclosed "<!-->" swallows
    // everything after it, so both cases become malformed.
    const Form forms[] {
        { "<!---->", "processing instruction", "nested more than 8" },
        { "<!-->", "not well-formed", "not well-formed" },
        { "<?x?>", "processing instruction", "processing instruction" },
        { "<?>", "not well-formed", "not well-formed" },
    };

    for (const auto& form : forms)
    {
        // Each const char* is converted to a std::string, so "" and "stray text" concatenate like
        // any other string.
        for (const std::string after : { "", "stray text" })
        {
            for (const auto& [hidden, reason] : { std::pair (std::string ("<?pi?>text"), form.reasonBeforeInstruction),
                                                  std::pair (repeated ("<a>", 40000), form.reasonBeforeNesting) })
            {
                // The first nine characters, "<?pi?>tex" or "<a><a><a>", tell the two hidden parts
                // apart in the case name.
                const auto name = std::string (form.text) + after + " before " + hidden.substr (0, 9);
                INFO (name);
                const HangGuard guard (name);
                // The form goes inside the root, just before the first PARAM, so the incoming
                // document's own content follows whatever the form hides.
                const auto text = replaced (incomingText(), "<PARAM id=\"ratio\"",
                                            form.text + after + hidden + "<PARAM id=\"ratio\"");
                const auto outcome = offer (text);
                INFO ("refusal: " << outcome.refusal);
                CHECK_FALSE (outcome.chunkApplied);
                CHECK_FALSE (outcome.fileApplied);
                CHECK (outcome.refusal.contains (reason));
            }
        }
    }
}

TEST_CASE ("A save of a document near the size bound, with moved values and a long name, loads again", "[state][hostile]")
{
    struct Document
    {
        const char* name;
        std::string text;
        bool chunkKeepsEverything;
    };

    // What a save writes anew, the values and the name, takes the first past
    // the bound; the indented lines of a preset file take the second.
    const Document documents[] {
        { "a saved form at the bound", savedFormPaddedTo (BoundedXmlReader::maxTextBytes), false },
        { "a thousand unknown children",
          withExtraContent (repeated ("<n a=\"" + std::string (1030, 'x') + "\" b=\"\"/>", 1000)), true },
    };

    // 200 characters, each written as a reference.
    const auto name = juce::String::repeatedString ("&<>\"", 50);
    REQUIRE (name.length() == 200);

    for (const auto& document : documents)
    {
        INFO (document.name);
        Corvalline loaded;
        restoreChunk (loaded, chunkHolding (document.text));
        // Confirms the chunk was taken before anything is changed.
        REQUIRE (loaded.getCurrentPresetName() == "Incoming");

        // Values whose stored text is as long as it gets.
        for (const auto* id : ParameterIds::all)
        {
            auto* parameter = loaded.findParameter (id);
            // Converting from the normalised range gives each parameter the same relative position
            // within its own range.
            loaded.setParameterPlain (id, parameter->convertFrom0to1 (0.3183099f));
        }

        StateScratchFolder scratch;
        const auto file = scratch.file (name + ".corvalline");
        REQUIRE (loaded.savePresetToFile (file));
        // The save takes the preset name from the file name, so the 200-character name is now part
        // of the state.
        REQUIRE (loaded.getCurrentPresetName() == name);

        juce::MemoryBlock chunk;
        loaded.getStateInformation (chunk);
        Corvalline fromChunk;
        restoreChunk (fromChunk, chunk);

        Corvalline fromFile;
        REQUIRE (fromFile.loadPresetFromFile (file));

        for (auto* reloaded : { &fromChunk, &fromFile })
        {
            // Values and name must survive both the chunk and the file route for both documents.
            CHECK (plainValues (*reloaded) == plainValues (loaded));
            CHECK (reloaded->getCurrentPresetName() == name);
        }

        // Only the second document's chunk brings back the whole state text; for the first, the
        // chunk reload differs from the loaded state.
        CHECK ((stateText (fromChunk) == stateText (loaded)) == document.chunkKeepsEverything);
        // Neither file brings back the unknown <n> children.
        CHECK_FALSE (stateText (fromFile).contains ("<n a="));
    }
}

TEST_CASE ("A preset name that XML cannot hold is saved with replacement characters, and loads again", "[state]")
{
    Corvalline processor;
    // A non-default value lets the reload show that the parameters came through as well as the
    // name.
    processor.setParameterPlain (ParameterIds::threshold, -31.5f);

    StateScratchFolder scratch;
    // The file name carries two control characters, 0x05 and 0x1f, which XML cannot hold even as
    // references.
    const auto file = scratch.file ("Take\x05\x1f 1.corvalline");
    REQUIRE (processor.savePresetToFile (file));

    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    Corvalline fromChunk;
    restoreChunk (fromChunk, chunk);

    Corvalline fromFile;
    REQUIRE (fromFile.loadPresetFromFile (file));

    for (auto* reloaded : { &fromChunk, &fromFile })
    {
        CHECK (plainValue (*reloaded, ParameterIds::threshold) == -31.5f);
        // Each of the two control characters comes back as one U+FFFD replacement character,
        // written here as its UTF-8 bytes.
        CHECK (reloaded->getCurrentPresetName() == juce::String::fromUTF8 ("Take\xef\xbf\xbd\xef\xbf\xbd 1"));
    }
}
