// The stored state document: chunk format, the all-or-nothing acceptance rule,
// and what a restore or load does to the live state.
#include "LevelMatchUnderWay.h"
#include "StateFixtures.h"

#include <clocale>
#include <cstdlib>
#include <functional>
#include <limits>

using namespace statefixtures;

namespace
{
// Each entry pairs a parameter id with the exact text expected in a saved document and the float
// it stands for.
struct DefaultValue
{
    const char* id;
    const char* text;
    float value;
};

// The defaults are listed in the same parameter order as the codec's values. Each saved text
// carries one decimal place, as in "-18.0".
const DefaultValue defaults[] {
    { "threshold", "-18.0", -18.0f },
    { "ratio", "2.0", 2.0f },
    { "attack", "30.0", 30.0f },
    { "release", "300.0", 300.0f },
    { "makeup", "0.0", 0.0f },
    { "mix", "100.0", 100.0f },
    { "hpf", "80.0", 80.0f },
    { "link", "100.0", 100.0f },
    { "auto", "0.0", 0.0f },
    { "quality", "1.0", 1.0f },
    { "bypass", "0.0", 0.0f },
};

// This reads four bytes at the offset as little-endian, whatever the host's byte order. The caller
// must make sure the offset plus four is within the block.
juce::uint32 readLittleEndian32 (const juce::MemoryBlock& chunk, size_t offset)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (chunk.getData()) + offset);
}

using DocumentEdit = std::function<void (juce::XmlElement&)>;

// The edit runs later on an XmlElement. The captured id and text pointers must stay valid until
// then.
DocumentEdit setValue (const char* id, const char* text)
{
    return [=] (juce::XmlElement& document) { paramElement (document, id).setAttribute ("value", text); };
}

DocumentEdit setRootAttribute (const char* name, const char* text)
{
    return [=] (juce::XmlElement& document) { document.setAttribute (name, text); };
}

DocumentEdit removeRootAttribute (const char* name)
{
    return [=] (juce::XmlElement& document) { document.removeAttribute (name); };
}

// Applies a document through one of the two readers, the host chunk or a preset
// file, and tells whether it was taken.
enum class Reader
{
    hostChunk,
    presetFile
};

// The chunk path has no result to read, so it judges by whether the state text changed. A document
// equal to the current state would therefore count as not taken. The callers pass incoming
// documents that differ from the defaults.
bool applyThrough (Reader reader, Corvalline& processor, const juce::XmlElement& document)
{
    if (reader == Reader::hostChunk)
    {
        const auto before = stateText (processor);
        restoreChunk (processor, chunkOf (document));
        return stateText (processor) != before;
    }

    StateScratchFolder scratch;
    const auto file = scratch.file ("Document.corvalline");
    // XmlElement::writeTo must succeed, or the load below would be reading a file that does not
    // exist.
    REQUIRE (document.writeTo (file));
    return processor.loadPresetFromFile (file);
}

// Switches the process locale to one whose decimal separator is a comma while
// it lives. When the system has none installed, one is compiled into a scratch
// folder with localedef (from Debian's "locales" data).
class ScopedCommaLocale
{
public:
    // setlocale with nullptr only queries the current locale. The name is copied into a
    // std::string because later setlocale calls may overwrite the buffer it points to.
    ScopedCommaLocale() : previous (std::setlocale (LC_ALL, nullptr))
    {
        if (selectCommaLocale())
            return;

        // The compiled locale is placed under this object's own scratch folder. The scratch member
        // is already constructed by the time the body runs.
        const auto folder = scratch.file ("locales");

        if (folder.createDirectory() && compileGermanLocale (folder))
        {
            // LOCPATH is set only around the second selection, so lookups made after this
            // constructor search the normal paths again.
            setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
            selectCommaLocale();
            unsetenv ("LOCPATH");
        }
    }

    ~ScopedCommaLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    bool isActive() const { return active; }

private:
    // The names are tried in order, and the first one that loads with a comma as its decimal point
    // wins. "return active = true" sets the flag and returns true in one step. On failure the
    // previous locale is put back, so a name that loaded with a point does not stay in force.
    bool selectCommaLocale()
    {
        for (const auto* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" })
            if (std::setlocale (LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',')
                return active = true;

        std::setlocale (LC_ALL, previous.c_str());
        return false;
    }

    // This runs localedef to build de_DE in UTF-8 into the folder. It counts as success only if
    // the process starts, ends within 60000 ms and exits with code 0.
    static bool compileGermanLocale (const juce::File& folder)
    {
        juce::ChildProcess localedef;
        const juce::StringArray command { "localedef", "-i", "de_DE", "-f", "UTF-8",
                                          folder.getChildFile ("de_DE.UTF-8").getFullPathName() };
        return localedef.start (command) && localedef.waitForProcessToFinish (60000)
               && localedef.getExitCode() == 0;
    }

    std::string previous;
    StateScratchFolder scratch;
    // The flag stays false unless a comma locale was actually selected. The tests use it to decide
    // whether to skip.
    bool active = false;
};
} // namespace

TEST_CASE ("A new instance saves the default document in the framework's chunk format", "[state]")
{
    Corvalline processor;
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    REQUIRE (chunk.getSize() > 9);
    CHECK (juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()), 4) == "VC2!");
    // 0x21324356 is the magic bytes read little-endian: 'V' (0x56) is the lowest byte, then 'C'
    // (0x43), '2' (0x32) and '!' (0x21).
    CHECK (readLittleEndian32 (chunk, 0) == 0x21324356u);
    CHECK (readLittleEndian32 (chunk, 4) == chunk.getSize() - 9);
    CHECK (chunk[chunk.getSize() - 1] == 0);

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8,
                                              (int) chunk.getSize() - 9);
    CHECK (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    CHECK (! text.containsAnyOf ("\r\n"));

    const auto document = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    REQUIRE (document != nullptr);
    CHECK (document->getTagName() == "CorvallineState");
    CHECK (document->getStringAttribute ("presetName") == "Init / Gentle Glue");
    CHECK (document->getStringAttribute ("schema") == "1");
    // The document has 11 children, one PARAM per parameter and nothing extra.
    CHECK (document->getNumChildElements() == 11);

    for (const auto& expected : defaults)
    {
        INFO (expected.id);
        auto& param = paramElement (*document, expected.id);
        CHECK (param.getTagName() == "PARAM");
        CHECK (param.getStringAttribute ("value") == expected.text);
    }

    // The other instance is first moved away from the defaults with the incoming document, and the
    // REQUIRE confirms the two instances differ. That way the final equality proves the default
    // chunk was actually restored.
    SECTION ("and restoring it into another instance reproduces every parameter")
    {
        Corvalline other;
        restoreChunk (other, chunkOf (*incomingDocument()));
        REQUIRE (plainValues (other) != plainValues (processor));

        restoreChunk (other, chunk);
        CHECK (plainValues (other) == plainValues (processor));
        CHECK (other.getCurrentPresetName() == "Init / Gentle Glue");
    }
}

TEST_CASE ("A refused document changes nothing, through either reader", "[state]")
{
    struct Case
    {
        const char* name;
        DocumentEdit edit;
    };

    // The tag name and the id are matched case-sensitively, so "corvallinestate" and "HPF" are
    // refused. A trailing space, a comma, inf, nan, an empty text and a float overflow all count
    // as not a number.
    const Case refused[] {
        { "schema 2", setRootAttribute ("schema", "2") },
        { "no schema", removeRootAttribute ("schema") },
        { "another root type", [] (juce::XmlElement& d) { d.setTagName ("OtherState"); } },
        { "root type in other case", [] (juce::XmlElement& d) { d.setTagName ("corvallinestate"); } },
        { "missing bypass child",
          [] (juce::XmlElement& d) { d.removeChildElement (&paramElement (d, "bypass"), true); } },
        { "PARAM without a value", [] (juce::XmlElement& d) { paramElement (d, "mix").removeAttribute ("value"); } },
        { "id in other case", [] (juce::XmlElement& d) { paramElement (d, "hpf").setAttribute ("id", "HPF"); } },
        { "threshold -61", setValue ("threshold", "-61") },
        { "threshold abc", setValue ("threshold", "abc") },
        { "threshold -18dB", setValue ("threshold", "-18dB") },
        { "threshold inf", setValue ("threshold", "inf") },
        { "threshold nan", setValue ("threshold", "nan") },
        { "threshold empty", setValue ("threshold", "") },
        { "threshold with a trailing space", setValue ("threshold", "-18 ") },
        { "threshold with a decimal comma", setValue ("threshold", "-18,5") },
        { "ratio below its range", setValue ("ratio", "0.99") },
        { "release overflowing a float", setValue ("release", "1e39") },
        { "quality 3.5", setValue ("quality", "3.5") },
        { "quality -1", setValue ("quality", "-1") },
        { "auto 2", setValue ("auto", "2") },
    };

    // GENERATE runs the whole test once per reader.
    const auto reader = GENERATE (Reader::hostChunk, Reader::presetFile);

    for (const auto& c : refused)
    {
        INFO (c.name << (reader == Reader::hostChunk ? " (host chunk)" : " (preset file)"));
        Corvalline processor;
        // A level match is started first so the test can show that a refusal leaves it running. An
        // accepted host chunk cancels it instead.
        REQUIRE (startLevelMatch (processor));
        const auto before = stateText (processor);

        auto document = incomingDocument();
        c.edit (*document);

        CHECK_FALSE (applyThrough (reader, processor, *document));
        CHECK (stateText (processor) == before);
        CHECK (levelMatchUnderWay (processor));
        // The codec on its own must refuse the same edited document, which ties the processor's
        // behaviour to decodeTree.
        CHECK_FALSE (StateCodec::decodeTree (juce::ValueTree::fromXml (*document)).accepted());
    }
}

TEST_CASE ("Every parameter takes the bounds of its range and refuses the nearest value beyond", "[state][ranges]")
{
    struct Range
    {
        const char* id;
        float bottom, top;
    };

    const Range ranges[] {
        { "threshold", -60.0f, 0.0f },
        { "ratio", 1.0f, 20.0f },
        { "attack", 0.1f, 100.0f },
        { "release", 20.0f, 2000.0f },
        { "makeup", -18.0f, 24.0f },
        { "mix", 0.0f, 100.0f },
        { "hpf", 0.0f, 400.0f },
        { "link", 0.0f, 100.0f },
        { "auto", 0.0f, 1.0f },
        { "quality", 0.0f, 3.0f },
        { "bypass", 0.0f, 1.0f },
    };

    // The bounds as written above; the values beyond with enough digits to name the float exactly.
    const auto boundText = [] (float value) { return juce::String::formatted ("%g", (double) value); };
    // %g gives the short bound text, as in "0.1". %.9g gives enough digits to name any float. For
    // example, the float after 100 is 100.0000076, which is written as "100.000008".
    const auto beyondText = [] (float value) { return juce::String::formatted ("%.9g", (double) value); };

    // The next float beyond a bound; beyond 0 the smallest normal one.
    const auto beyond = [] (float bound, float direction) {
        // Beyond a bound of 0, nextafter gives a denormal. That is replaced by the smallest normal
        // float of the same sign, about 1.18e-38, used for example above threshold's top or below
        // mix's bottom.
        const float next = std::nextafter (bound, direction * std::numeric_limits<float>::infinity());
        return std::isnormal (next) ? next : direction * std::numeric_limits<float>::min();
    };

    const auto reader = GENERATE (Reader::hostChunk, Reader::presetFile);

    for (const auto& r : ranges)
        for (const float direction : { -1.0f, 1.0f })
        {
            const float bound = direction < 0.0f ? r.bottom : r.top;
            const auto outside = beyondText (beyond (bound, direction));
            INFO (r.id << " " << outside << (reader == Reader::hostChunk ? " (host chunk)" : " (preset file)"));

            // Each bound and direction starts from a fresh document and processor.
            auto document = incomingDocument();
            Corvalline processor;
            const auto before = stateText (processor);

            // The edit runs within the same full expression, so the pointer from the temporary
            // String is still valid when it is used.
            setValue (r.id, outside.toRawUTF8()) (*document);
            CHECK_FALSE (applyThrough (reader, processor, *document));
            CHECK (stateText (processor) == before);

            setValue (r.id, boundText (bound).toRawUTF8()) (*document);
            CHECK (applyThrough (reader, processor, *document));
            // Exact equality holds because the short bound text parses back to the same float as
            // the listed bound.
            CHECK (plainValue (processor, r.id) == bound);
        }
}

TEST_CASE ("A damaged host chunk changes nothing", "[state]")
{
    const auto valid = chunkOf (*incomingDocument());

    // Each case damages its own copy, so the valid chunk stays intact for the next case.
    const auto damaged = [&] (std::function<void (juce::MemoryBlock&)> damage) {
        auto chunk = valid;
        damage (chunk);
        return chunk;
    };

    // The length is written at offset 4 in little-endian order, whatever the host's byte order.
    const auto storeLength = [] (juce::MemoryBlock& chunk, juce::uint32 length) {
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
        chunk.copyFrom (&littleEndian, 4, 4);
    };

    // Eight bytes is the header with no text. Changing byte 3 spoils only the magic. 0x80000100
    // has its top bit set, so it would be negative if read as a signed 32-bit number.
    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "8 bytes", damaged ([] (juce::MemoryBlock& c) { c.setSize (8); }) },
        { "wrong magic number", damaged ([] (juce::MemoryBlock& c) { c[3] = 'X'; }) },
        { "zero length", damaged ([&] (juce::MemoryBlock& c) { storeLength (c, 0); }) },
        { "length with its top bit set", damaged ([&] (juce::MemoryBlock& c) { storeLength (c, 0x80000100u); }) },
        { "text cut short", damaged ([] (juce::MemoryBlock& c) { c.setSize (c.getSize() / 2); }) },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& [name, chunk] : cases)
    {
        INFO (name);
        Corvalline processor;
        const auto before = stateText (processor);
        restoreChunk (processor, chunk);
        CHECK (stateText (processor) == before);
    }

    Corvalline processor;
    const auto before = stateText (processor);
    // Valid bytes passed with a negative size must still change nothing.
    processor.setStateInformation (valid.getData(), -1);
    CHECK (stateText (processor) == before);
}

TEST_CASE ("Accepted documents apply every stored value", "[state]")
{
    struct Case
    {
        const char* name;
        DocumentEdit edit;
        const char* id;
        float expected;
    };

    // A leading space is accepted, although a trailing one is refused. "-2.45e1" is -24.5. "0x1p3"
    // is 1 times 2 to the 3rd, which is 8. "2.004" falls between steps and lands on 2.
    const Case accepted[] {
        { "threshold with a leading space", setValue ("threshold", " -18"), "threshold", -18.0f },
        { "threshold with an exponent", setValue ("threshold", "-2.45e1"), "threshold", -24.5f },
        { "quality 3", setValue ("quality", "3"), "quality", 3.0f },
        { "auto 1", setValue ("auto", "1"), "auto", 1.0f },
        { "auto 0", setValue ("auto", "0"), "auto", 0.0f },
        { "range bounds", setValue ("makeup", "24"), "makeup", 24.0f },
        // The C library reads hexadecimal numbers; the value applied must be the
        // one that was checked, not the framework's own reading of the text (0).
        { "hexadecimal attack", setValue ("attack", "0x1p3"), "attack", 8.0f },
        { "a value between steps is snapped", setValue ("ratio", "2.004"), "ratio", 2.0f },
    };

    const auto reader = GENERATE (Reader::hostChunk, Reader::presetFile);

    for (const auto& c : accepted)
    {
        INFO (c.name << (reader == Reader::hostChunk ? " (host chunk)" : " (preset file)"));
        Corvalline processor;
        auto document = incomingDocument();
        c.edit (*document);

        CHECK (applyThrough (reader, processor, *document));
        CHECK (plainValue (processor, c.id) == Approx (c.expected).margin (1.0e-5));
        // The incoming document's untouched mix value of 35 is applied along with the edited one,
        // which shows the whole document was taken.
        CHECK (plainValue (processor, "mix") == 35.0f);
        CHECK (processor.getCurrentPresetName() == "Incoming");
    }
}

TEST_CASE ("A document without a preset name is accepted and shown as Custom", "[state]")
{
    const auto reader = GENERATE (Reader::hostChunk, Reader::presetFile);
    Corvalline processor;
    auto document = incomingDocument();
    document->removeAttribute ("presetName");

    CHECK (applyThrough (reader, processor, *document));
    CHECK (processor.getCurrentPresetName() == "Custom");
    // The preset name falls back to "Custom", while the values still come from the incoming
    // document.
    CHECK (plainValue (processor, "threshold") == -28.0f);
}

TEST_CASE ("Extra attributes and children survive into the next saved document", "[state]")
{
    Corvalline processor;
    auto document = incomingDocument();
    document->setAttribute ("savedBy", "a later version");
    paramElement (*document, "ratio").setAttribute ("note", "kept");
    document->createNewChildElement ("Notes")->setAttribute ("text", "vocal take 3");
    restoreChunk (processor, chunkOf (*document));

    // Changing ratio after the restore makes the saved document carry the new value. The extra
    // note attribute stays on that same element.
    processor.setParameterPlain ("ratio", 3.0f);
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

    REQUIRE (saved != nullptr);
    CHECK (saved->getStringAttribute ("savedBy") == "a later version");
    CHECK (paramElement (*saved, "ratio").getStringAttribute ("note") == "kept");
    CHECK (paramElement (*saved, "ratio").getDoubleAttribute ("value") == 3.0);
    REQUIRE (saved->getChildByName ("Notes") != nullptr);
    CHECK (saved->getChildByName ("Notes")->getStringAttribute ("text") == "vocal take 3");
}

TEST_CASE ("Stored numbers use a decimal point whatever the process locale is", "[state][locale]")
{
    ScopedCommaLocale commaLocale;

    if (! commaLocale.isActive())
    {
        WARN ("No locale with a decimal comma could be selected or built (is localedef and "
              "Debian's 'locales' package installed?); the locale case is skipped.");
        return;
    }

    // The locale really is in force: the plain C conversion stops at the point.
    char* end = nullptr;
    const char* half = "0.5";
    std::strtof (half, &end);
    // Under the comma locale, strtof stops after the "0" of "0.5", so end is one character past
    // the start.
    REQUIRE (end == half + 1);

    Corvalline processor;
    auto document = incomingDocument();
    paramElement (*document, "threshold").setAttribute ("value", "-18.5");
    // The codec reads the point form correctly even though the C library now expects a comma.
    CHECK (StateCodec::decodeTree (juce::ValueTree::fromXml (*document)).accepted());
    restoreChunk (processor, chunkOf (*document));
    CHECK (plainValue (processor, "threshold") == Approx (-18.5f).margin (1.0e-5));

    paramElement (*document, "threshold").setAttribute ("value", "-20,5");
    // The comma form is still refused, so the reading does not follow the process locale.
    CHECK_FALSE (StateCodec::decodeTree (juce::ValueTree::fromXml (*document)).accepted());
}

TEST_CASE ("A restored host chunk cancels a level match under way on the old settings", "[state]")
{
    Corvalline processor;
    REQUIRE (startLevelMatch (processor));

    restoreChunk (processor, chunkOf (*incomingDocument()));

    CHECK (processor.getCurrentPresetName() == "Incoming");
    CHECK_FALSE (levelMatchUnderWay (processor));
}

TEST_CASE ("One plain-value rule for stored values and typed settings", "[state][values][locale]")
{
    using Refusal = PlainValueCheck::Refusal;
    struct Case
    {
        const char* text;
        Refusal refusal;
        float value;
    };
    // An out-of-range text reports the number it parsed, while a text that is not a number reports
    // 0. "-0x14" reads as -20. "-1e40" overflows a float and counts as not a number. "0.5" is
    // above threshold's top of 0.
    const Case cases[] { { "-20.5", Refusal::none, -20.5f },
                         { " -20.5", Refusal::none, -20.5f },
                         { "-0x14", Refusal::none, -20.0f },
                         { "-2.05e1", Refusal::none, -20.5f },
                         { "-20,5", Refusal::notANumber, 0.0f },
                         { "-20.5 ", Refusal::notANumber, 0.0f },
                         { "", Refusal::notANumber, 0.0f },
                         { "-inf", Refusal::notANumber, 0.0f },
                         { "nan", Refusal::notANumber, 0.0f },
                         { "-1e40", Refusal::notANumber, 0.0f },
                         { "-60.1", Refusal::outsideRange, -60.1f },
                         { "0.5", Refusal::outsideRange, 0.5f } };

    Corvalline processor;
    // The threshold parameter is looked up once and checked directly, without any stored document.
    const auto& threshold = *processor.findParameter ("threshold");

    // The same cases run twice with the same expectations: first under the starting locale, then
    // under a comma locale.
    const auto checkAll = [&] {
        for (const auto& c : cases)
        {
            INFO ("'" << c.text << "'");
            const auto check = checkPlainValue (threshold, c.text);
            CHECK (check.refusal == c.refusal);
            CHECK (check.value == c.value);
        }
    };

    checkAll();

    // A process locale with a decimal comma changes nothing.
    ScopedCommaLocale commaLocale;

    if (! commaLocale.isActive())
    {
        WARN ("No locale with a decimal comma could be selected or built; the locale case is skipped.");
        return;
    }

    checkAll();
}
