// The state codec on its own, without a processor: what it accepts and the
// values it gives, why it refuses, and the stored forms it writes.
#include "state/StateCodec.h"
#include "ScratchFolder.h"

#include <catch2/catch.hpp>

#include <functional>

namespace
{
// A valid document whose values all differ from the defaults, with its PARAM
// children out of order, since they are found by id.
const char* const validDocumentText = R"(<?xml version="1.0" encoding="UTF-8"?>
<CorvallineState presetName="Warm Bus" schema="1">
  <PARAM id="bypass" value="1"/>
  <PARAM id="threshold" value="-20.5"/>
  <PARAM id="ratio" value="3.25"/>
  <PARAM id="attack" value="12.5"/>
  <PARAM id="release" value="450"/>
  <PARAM id="makeup" value="-0x3"/>
  <PARAM id="mix" value="62.5"/>
  <PARAM id="hpf" value="120"/>
  <PARAM id="link" value="75"/>
  <PARAM id="auto" value="1"/>
  <PARAM id="quality" value="2.5"/>
</CorvallineState>)";

// In the order of ParameterIds::all. The hexadecimal output gain and the
// quality between two steps are taken as the numbers they are.
const StateCodec::PlainValues validDocumentValues { -20.5f, 3.25f, 12.5f, 450.0f, -3.0f, 62.5f,
                                                    120.0f, 75.0f, 1.0f, 2.5f, 1.0f };

// Each call parses the text afresh, so every test and every case gets its own tree that it can
// edit without touching the others.
juce::ValueTree validDocument()
{
    return juce::ValueTree::fromXml (validDocumentText);
}

// This finds the first child whose id property matches, whatever its element type. The REQUIRE
// stops the test when there is none, so callers always get a valid child to read or edit.
juce::ValueTree paramChild (juce::ValueTree& tree, const char* id)
{
    auto child = tree.getChildWithProperty ("id", id);
    REQUIRE (child.isValid());
    return child;
}

// Each document goes through all three ways in: as a tree, in a host chunk and
// in a preset file. They must agree.
std::vector<StateCodec::Decoded> decodeEveryWay (const juce::ValueTree& tree)
{
    // The results come back in a fixed order: tree, host chunk, preset file.
    std::vector<StateCodec::Decoded> results;
    results.push_back (StateCodec::decodeTree (tree));

    // The chunk path is a full round trip: the tree is encoded, then the bytes are decoded with
    // the block's size passed as an int.
    const auto chunk = StateCodec::encodeChunk (tree);
    results.push_back (StateCodec::decodeChunk (chunk.getData(), (int) chunk.getSize()));

    // The preset file is written into this scratch folder and read back before the folder object
    // goes out of scope at the end of the call.
    ScratchFolder scratch ("corvalline-codec-test-");
    const auto file = scratch.file ("Document.corvalline");
    // A failed write stops the test here, so it never goes on to decode a file that was not
    // written.
    REQUIRE (StateCodec::writePresetFile (tree, file));
    results.push_back (StateCodec::decodePresetFile (file));
    return results;
}

// The tree is taken by value because paramChild needs a non-const handle. A ValueTree copy is a
// shared handle, so the lookup still reads the caller's data. The value comes back as text so that
// tests can compare the exact written form.
juce::String valueOf (juce::ValueTree tree, const char* id)
{
    return paramChild (tree, id).getProperty ("value").toString();
}
} // namespace

TEST_CASE ("An accepted document gives its eleven values and the tree to install", "[state][codec]")
{
    const auto document = validDocument();

    for (const auto& decoded : decodeEveryWay (document))
    {
        REQUIRE (decoded.accepted());
        CHECK (decoded.refusal.isEmpty());
        CHECK (decoded.values == validDocumentValues);
        // The preset name comes from the root attribute read through the codec's own property
        // name.
        CHECK (decoded.tree.getProperty (StateCodec::presetNameProperty).toString() == "Warm Bus");

        // The framework would read the hexadecimal text as 0: the tree holds the
        // validated number instead. Texts it reads alike are left as written.
        CHECK (valueOf (decoded.tree, "makeup") == "-3.0");
        // "-20.5" reads the same either way, so its text is kept unchanged.
        CHECK (valueOf (decoded.tree, "threshold") == "-20.5");
    }

    // Decoding a tree leaves the caller's tree as it was.
    CHECK (valueOf (document, "makeup") == "-0x3");
}

// Each case edits a fresh valid document. Then all three ways in must refuse it with exactly the
// expected reason text.
TEST_CASE ("A refused document gives the first failing test as its reason", "[state][codec]")
{
    using Edit = std::function<void (juce::ValueTree&)>;
    // This builds an Edit that captures the id and text pointers by value. Every call here passes
    // string literals, so the pointers stay valid until the edit runs.
    const auto setValue = [] (const char* id, const char* text) -> Edit { return [=] (juce::ValueTree& tree) { paramChild (tree, id).setProperty ("value", text, nullptr); }; };

    struct Case
    {
        const char* name;
        Edit edit;
        const char* reason;
    };

    // The first case replaces the tree with a copy of its first child, which is the bypass PARAM.
    // That is why the reason names <PARAM>. A missing schema is reported as an empty value, ''.
    const Case cases[] {
        { "another root type",
          [] (juce::ValueTree& tree) { tree = tree.getChild (0).createCopy(); },
          "its root element is <PARAM>, not <CorvallineState>" },
        { "schema 2", [] (juce::ValueTree& tree) { tree.setProperty ("schema", 2, nullptr); }, "its schema '2' is not 1" },
        { "no schema", [] (juce::ValueTree& tree) { tree.removeProperty ("schema", nullptr); }, "its schema '' is not 1" },
        { "no bypass child", [] (juce::ValueTree& tree) { tree.removeChild (paramChild (tree, "bypass"), nullptr); },
          "it has no value for 'bypass'" },
        { "a mix child without a value",
          [] (juce::ValueTree& tree) { paramChild (tree, "mix").removeProperty ("value", nullptr); },
          "it has no value for 'mix'" },
        // The framework would take the value of the last child that carries the ID.
        { "a second auto release child, holding no number",
          [] (juce::ValueTree& tree) { tree.appendChild (juce::ValueTree::fromXml (R"(<PARAM id="auto" value="nan"/>)"), nullptr); },
          "it has more than one value for 'auto'" },
        { "an unknown child carrying the threshold's ID",
          [] (juce::ValueTree& tree) { tree.appendChild (juce::ValueTree::fromXml (R"(<Notes id="threshold" value="-61"/>)"), nullptr); },
          "it has more than one value for 'threshold'" },
        { "a word for the threshold", setValue ("threshold", "abc"), "its value 'abc' for 'threshold' is not a number" },
        { "a unit after the threshold", setValue ("threshold", "-18dB"), "its value '-18dB' for 'threshold' is not a number" },
        { "a threshold below its range", setValue ("threshold", "-61"),
          "its value '-61' for 'threshold' is outside its range -60 to 0" },
        { "quality past its last choice", setValue ("quality", "3.5"),
          "its value '3.5' for 'quality' is outside its range 0 to 3" },
        { "auto release of 2", setValue ("auto", "2"), "its value '2' for 'auto' is outside its range 0 to 1" },
        { "two bad values: the first in parameter order counts",
          [] (juce::ValueTree& tree) {
              // link is edited first, but ratio comes earlier in parameter order (second against
              // eighth). So the reason names ratio and its range 1 to 20.
              paramChild (tree, "link").setProperty ("value", "x", nullptr);
              paramChild (tree, "ratio").setProperty ("value", "0.5", nullptr);
          },
          "its value '0.5' for 'ratio' is outside its range 1 to 20" },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        // A fresh document for each case keeps the edits from piling up across cases.
        auto document = validDocument();
        c.edit (document);

        for (const auto& decoded : decodeEveryWay (document))
        {
            CHECK_FALSE (decoded.accepted());
            CHECK (decoded.refusal == c.reason);
        }
    }

    // A default-constructed, invalid tree has a reason of its own, separate from the content
    // checks.
    CHECK (StateCodec::decodeTree (juce::ValueTree()).refusal == "it holds no document");
}

TEST_CASE ("Unknown attributes and children survive a chunk and a preset file", "[state][codec]")
{
    auto document = validDocument();
    // The '&' here and the '<' below must be escaped in the chunk and file text, then restored on
    // reading.
    document.setProperty ("colour", "teal & grey", nullptr);
    juce::ValueTree note ("Note");
    note.setProperty ("text", "mixed <loud>", nullptr);
    note.appendChild (juce::ValueTree ("Inner"), nullptr);
    document.appendChild (note, nullptr);

    for (const auto& decoded : decodeEveryWay (document))
    {
        REQUIRE (decoded.accepted());
        // The decoded tree's XML is shown on failure, so a lost part can be seen.
        INFO (decoded.tree.toXmlString());
        CHECK (decoded.tree.getProperty ("colour").toString() == "teal & grey");
        CHECK (decoded.tree.getChildWithName ("Note").getProperty ("text").toString() == "mixed <loud>");
        CHECK (decoded.tree.getChildWithName ("Note").getChildWithName ("Inner").isValid());
        // The counts match: 11 PARAM children plus the Note. So nothing was dropped or added on
        // the way through.
        CHECK (decoded.tree.getNumChildren() == document.getNumChildren());
    }
}

TEST_CASE ("The stored forms are the framework's chunk and its default XML file", "[state][codec]")
{
    const auto document = validDocument();

    SECTION ("chunk: magic number, length, the text on one line, a zero byte")
    {
        const auto chunk = StateCodec::encodeChunk (document);
        const auto* bytes = static_cast<const char*> (chunk.getData());
        // The chunk must be more than 9 bytes, leaving at least one text byte after the 8-byte
        // header and before the trailing zero. This also guards the indexing below.
        REQUIRE (chunk.getSize() > 9);

        CHECK (juce::String (bytes, 4) == "VC2!");
        // The length field counts only the text. For example, a 500-byte chunk holds 4 magic
        // bytes, 4 length bytes, 491 text bytes and 1 zero byte.
        CHECK (juce::ByteOrder::littleEndianInt (bytes + 4) == chunk.getSize() - 9);
        CHECK (bytes[chunk.getSize() - 1] == 0);

        const auto text = juce::String::fromUTF8 (bytes + 8, (int) chunk.getSize() - 9);
        // The declaration and the root element share one line, separated by a single space.
        CHECK (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <CorvallineState presetName="Warm Bus")"));
        CHECK_FALSE (text.containsAnyOf ("\r\n"));

        // Hosts and older versions read it with the framework's own helper.
        const auto read = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        REQUIRE (read != nullptr);
        // isEquivalentTo compares properties and children, so the framework's reader sees the same
        // document that was encoded.
        CHECK (juce::ValueTree::fromXml (*read).isEquivalentTo (document));
    }

    SECTION ("preset file: declaration, lines ended by CR LF")
    {
        ScratchFolder scratch ("corvalline-codec-test-");
        const auto file = scratch.file ("Warm Bus.corvalline");
        REQUIRE (StateCodec::writePresetFile (document, file));

        const auto text = file.loadFileAsString();
        // The declaration is followed by an empty line, which gives two CR LF pairs before the
        // root.
        CHECK (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<CorvallineState"));
        CHECK (text.contains ("<PARAM id=\"threshold\" value=\"-20.5\"/>\r\n"));
        // Once every CR LF pair is removed, no lone CR or LF remains. So every line break in the
        // file is a full pair.
        CHECK_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n"));
    }
}
