// User preset files: writing, naming, the size limit and what a load resets.
#include "LevelMatchUnderWay.h"
#include "StateFixtures.h"

using namespace statefixtures;

namespace
{
// A valid preset file of exactly the given size: the document is padded with
// white space after its root element.
juce::File writePaddedPreset (const StateScratchFolder& scratch, juce::int64 size)
{
    const auto text = incomingDocument()->toString();
    const auto bytes = (juce::int64) text.getNumBytesAsUTF8();
    REQUIRE (bytes < size);

    const auto file = scratch.file ("Padded.corvalline");
    juce::FileOutputStream out (file);
    REQUIRE (out.openedOk());
    out.writeText (text, false, false, nullptr);
    out.writeRepeatedByte (' ', (size_t) (size - bytes));
    out.flush();
    return file;
}
} // namespace

TEST_CASE ("Preset files are read up to exactly one mebibyte", "[state][file]")
{
    StateScratchFolder scratch;
    Corvalline processor;

    SECTION ("1,048,576 bytes are parsed")
    {
        const auto file = writePaddedPreset (scratch, 1048576);
        REQUIRE (file.getSize() == 1048576);
        CHECK (processor.loadPresetFromFile (file));
        CHECK (processor.getCurrentPresetName() == "Incoming");
    }

    SECTION ("1,048,577 bytes are refused")
    {
        const auto file = writePaddedPreset (scratch, 1048577);
        REQUIRE (file.getSize() == 1048577);
        const auto before = stateText (processor);
        CHECK_FALSE (processor.loadPresetFromFile (file));
        CHECK (stateText (processor) == before);
    }
}

TEST_CASE ("Files that cannot be read as a preset are refused", "[state][file]")
{
    StateScratchFolder scratch;
    Corvalline processor;
    const auto before = stateText (processor);

    const auto empty = scratch.file ("Empty.corvalline");
    REQUIRE (empty.create());
    const auto malformed = scratch.file ("Malformed.corvalline");
    REQUIRE (malformed.replaceWithText ("<CorvallineState schema=\"1\"><PARAM id="));

    for (const auto& file : { scratch.file ("Missing.corvalline"), empty, malformed, scratch.folder })
    {
        INFO (file.getFileName());
        CHECK_FALSE (processor.loadPresetFromFile (file));
        CHECK (stateText (processor) == before);
    }

    // A file whose size says nothing about its content must not be read without end.
    const juce::File endless ("/dev/zero");

    if (endless.exists())
        CHECK_FALSE (processor.loadPresetFromFile (endless));
}

TEST_CASE ("A preset file cannot pull in other files through its document type", "[state][file]")
{
    StateScratchFolder scratch;
    REQUIRE (scratch.file ("private.dtd").replaceWithText ("<!ENTITY secret \"private text\">"));

    auto document = incomingDocument();
    document->setAttribute ("presetName", "&secret;");
    auto text = document->toString (juce::XmlElement::TextFormat().withoutHeader());
    text = text.replace ("&amp;secret;", "&secret;");

    const auto file = scratch.file ("Linked.corvalline");
    REQUIRE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<!DOCTYPE CorvallineState SYSTEM \"private.dtd\">\n"
                                   + text));

    Corvalline processor;
    processor.loadPresetFromFile (file);
    CHECK_FALSE (processor.getCurrentPresetName().contains ("private text"));
}

TEST_CASE ("Saving as Warm Bus names the state, and the name survives a rename", "[state][file]")
{
    StateScratchFolder scratch;
    Corvalline processor;
    processor.applyFactoryPreset (3);
    processor.setParameterPlain ("mix", 80.0f);
    const auto saved = plainValues (processor);

    const auto file = scratch.file ("Warm Bus.corvalline");
    REQUIRE (processor.savePresetToFile (file));
    CHECK (processor.getCurrentPresetName() == "Warm Bus");
    CHECK (plainValues (processor) == saved);

    const auto text = file.loadFileAsString();
    CHECK (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<CorvallineState"));
    const auto written = juce::parseXML (text);
    REQUIRE (written != nullptr);
    CHECK (written->getStringAttribute ("presetName") == "Warm Bus");
    CHECK (written->getStringAttribute ("schema") == "1");

    const auto renamed = scratch.file ("Other.corvalline");
    REQUIRE (file.moveFileTo (renamed));
    processor.applyFactoryPreset (10);
    REQUIRE (processor.getCurrentPresetName() == "Room / Excitement");

    CHECK (processor.loadPresetFromFile (renamed));
    CHECK (processor.getCurrentPresetName() == "Warm Bus");
    CHECK (plainValues (processor) == saved);
}

TEST_CASE ("Saving to a target that cannot be written returns false and changes nothing", "[state][file]")
{
    StateScratchFolder scratch;
    const auto notAFolder = scratch.file ("plain-file");
    REQUIRE (notAFolder.replaceWithText ("keep me"));

    const auto occupiedFolder = scratch.file ("Occupied.corvalline");
    REQUIRE (occupiedFolder.createDirectory());
    REQUIRE (occupiedFolder.getChildFile ("inside").replaceWithText ("keep me too"));

    for (const auto& target : { notAFolder.getChildFile ("Warm Bus.corvalline"), occupiedFolder })
    {
        INFO (target.getFullPathName());
        Corvalline processor;
        processor.applyFactoryPreset (5);
        const auto before = stateText (processor);

        CHECK_FALSE (processor.savePresetToFile (target));
        CHECK (stateText (processor) == before);
        CHECK (processor.getCurrentPresetName() == "Vocals / Steady Lead");
    }

    CHECK (notAFolder.loadFileAsString() == "keep me");
    CHECK (occupiedFolder.getChildFile ("inside").loadFileAsString() == "keep me too");
    CHECK (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 2);
}

TEST_CASE ("A state whose preset file would be too large to read back is saved without its unknown content", "[state][file]")
{
    // A preset file wraps long attribute lists and indents each new line past
    // the element's name, so these unknown children, within the bound on one
    // line, grow past it as a file.
    auto document = incomingDocument();
    auto* wide = document->createNewChildElement (juce::String::repeatedString ("w", 60));

    for (int i = 0; i < 64; ++i)
        wide->setAttribute ("a" + juce::String (i), juce::String::repeatedString ("v", 60));

    for (int i = 1; i < 200; ++i)
        document->addChildElement (new juce::XmlElement (*wide));

    REQUIRE (document->toString().getNumBytesAsUTF8() > BoundedXmlReader::maxTextBytes);

    Corvalline processor;
    restoreChunk (processor, chunkOf (*document));
    REQUIRE (processor.getCurrentPresetName() == "Incoming");
    const auto values = plainValues (processor);

    StateScratchFolder scratch;
    const auto file = scratch.file ("Too Wide.corvalline");
    REQUIRE (processor.savePresetToFile (file));
    CHECK (processor.getCurrentPresetName() == "Too Wide");
    CHECK (stateText (processor).contains (wide->getTagName()));

    Corvalline reloaded;
    REQUIRE (reloaded.loadPresetFromFile (file));
    CHECK (plainValues (reloaded) == values);
    CHECK (reloaded.getCurrentPresetName() == "Too Wide");
    CHECK_FALSE (stateText (reloaded).contains (wide->getTagName()));
}

TEST_CASE ("Loading a preset cancels a level match under way, but a refused one does not", "[state][file]")
{
    StateScratchFolder scratch;
    const auto valid = scratch.file ("Valid.corvalline");
    REQUIRE (incomingDocument()->writeTo (valid));
    auto broken = incomingDocument();
    broken->setAttribute ("schema", 2);
    const auto refused = scratch.file ("Refused.corvalline");
    REQUIRE (broken->writeTo (refused));

    Corvalline processor;
    REQUIRE (startLevelMatch (processor));

    CHECK_FALSE (processor.loadPresetFromFile (refused));
    CHECK (levelMatchUnderWay (processor));

    CHECK (processor.loadPresetFromFile (valid));
    CHECK_FALSE (levelMatchUnderWay (processor));
}
