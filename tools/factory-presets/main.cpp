// Writes the factory presets as files that hosts list in their own preset
// browsers, each holding exactly the state the plug-in saves once that preset
// is applied to a new instance:
//   corvalline-factory-presets vst3 FOLDER   one .vstpreset file per preset
//   corvalline-factory-presets lv2 BUNDLE    presets.ttl, announced in manifest.ttl
#include "processor/Corvalline.h"

#include <iostream>

namespace
{
// The processor's state with one factory preset applied to a new instance.
juce::MemoryBlock processorStateWithPreset (int index)
{
    Corvalline processor;
    processor.applyFactoryPreset (index);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// JUCE's VST3 wrapper saves the processor's state followed by a trailer for
// its private data. That data exists only for processors without their own
// bypass parameter; this one has one, so the trailer is empty.
juce::MemoryBlock vst3ComponentState (const juce::MemoryBlock& processorState)
{
    juce::MemoryOutputStream out;
    out << processorState;
    out.writeInt64 (0);
    out.writeInt64 (0);
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

// The wrapper's audio-processor class ID, built from the plug-in's
// manufacturer and plug-in codes, as the preset file format writes it.
juce::String vst3ComponentClassId()
{
    const auto hex = [] (juce::uint32 value) { return juce::String::toHexString (value).paddedLeft ('0', 8); };
    return (hex (0xABCDEF01u) + hex (0x9182FAEBu) + hex ((juce::uint32) JucePlugin_ManufacturerCode)
            + hex ((juce::uint32) JucePlugin_PluginCode))
        .toUpperCase();
}

void writeChunkEntry (juce::MemoryOutputStream& out, const char* id, juce::int64 offset, juce::int64 size)
{
    out.write (id, 4);
    out.writeInt64 (offset);
    out.writeInt64 (size);
}

// A VST3 preset file as the SDK's preset writer produces it for this plug-in:
// header, component state, the edit controller's state (empty, the wrapper's
// controller keeps none) and the chunk list. Numbers are little-endian.
juce::MemoryBlock vstPresetFile (const juce::MemoryBlock& componentState)
{
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    const auto componentSize = (juce::int64) componentState.getSize();
    const auto listOffset = headerSize + componentSize;

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out << vst3ComponentClassId();
    out.writeInt64 (listOffset);
    out << componentState;
    out.write ("List", 4);
    out.writeInt (2);
    writeChunkEntry (out, "Comp", headerSize, componentSize);
    writeChunkEntry (out, "Cont", listOffset, 0);
    return out.getMemoryBlock();
}

// "Mix Bus / Firm Glue" -> "Mix Bus - Firm Glue": a preset's name as a file name.
juce::String presetFileName (const juce::String& presetName)
{
    return juce::File::createLegalFileName (presetName.replace (" / ", " - ").replaceCharacter ('/', '-'));
}

bool writeVst3Presets (const juce::File& folder)
{
    if (! folder.createDirectory())
        return false;

    // Files of presets that were renamed or removed must not linger.
    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile();

    const auto& presets = getFactoryPresets();

    for (int i = 0; i < (int) presets.size(); ++i)
    {
        const auto file = folder.getChildFile (presetFileName (presets[(size_t) i].name) + ".vstpreset");
        const auto bytes = vstPresetFile (vst3ComponentState (processorStateWithPreset (i)));

        if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
            return false;
    }

    return true;
}

// "Mix Bus / Open & Cohesive", the second preset -> ".../presets/02-mix-bus-open-cohesive":
// numbered in menu order, so that two names that read alike never share a URI.
juce::String lv2PresetUri (int index, const juce::String& name)
{
    juce::String slug;

    for (const auto c : name.toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : "-");

    while (slug.contains ("--"))
        slug = slug.replace ("--", "-");

    return juce::String (JucePlugin_LV2URI) + "/presets/" + juce::String (index + 1).paddedLeft ('0', 2) + "-"
           + slug.trimCharactersAtStart ("-").trimCharactersAtEnd ("-");
}

juce::String turtleString (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// JUCE's LV2 wrapper restores its whole state from one string property, in
// the form its store function writes: the framework's own base64 encoding.
juce::String lv2PresetsTtl()
{
    juce::String ttl ("@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                      "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                      "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                      "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n");
    const auto& presets = getFactoryPresets();

    for (int i = 0; i < (int) presets.size(); ++i)
    {
        const auto& name = presets[(size_t) i].name;
        ttl << "\n<" << lv2PresetUri (i, name) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" JucePlugin_LV2URI "> ;\n"
            << "\trdfs:label " << turtleString (name) << " ;\n"
            << "\tstate:state [\n"
            << "\t\t<" JucePlugin_LV2URI ":StateString> "
            << turtleString (processorStateWithPreset (i).toBase64Encoding()) << "\n"
            << "\t] .\n";
    }

    return ttl;
}

// The manifest's statements are separated by blank lines. Every preset
// statement is replaced by one per factory preset: the single entry that the
// wrapper announces for the host program interface changes nothing when
// applied, so a host would list an entry that does nothing.
juce::String manifestWithPresets (const juce::String& manifest)
{
    juce::String result, statement;

    const auto keepUnlessPreset = [&] {
        if (statement.isNotEmpty() && ! statement.contains ("pset:Preset") && ! statement.contains ("presets#Preset"))
            result << statement << "\n";

        statement.clear();
    };

    for (const auto& line : juce::StringArray::fromLines (manifest))
    {
        if (line.trim().isEmpty())
            keepUnlessPreset();
        else
            statement << line << "\n";
    }

    keepUnlessPreset();

    const auto& presets = getFactoryPresets();

    for (int i = 0; i < (int) presets.size(); ++i)
        result << "<" << lv2PresetUri (i, presets[(size_t) i].name) << ">\n"
               << "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
               << "\t<http://lv2plug.in/ns/lv2core#appliesTo> <" JucePlugin_LV2URI "> ;\n"
               << "\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <presets.ttl> .\n\n";

    return result;
}

bool writeLv2Presets (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");

    if (! manifest.existsAsFile())
        return false;

    return bundle.getChildFile ("presets.ttl").replaceWithText (lv2PresetsTtl())
           && manifest.replaceWithText (manifestWithPresets (manifest.loadFileAsString()));
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc != 3)
    {
        std::cerr << "usage: corvalline-factory-presets vst3 FOLDER | lv2 BUNDLE\n";
        return 2;
    }

    const juce::String kind (argv[1]);
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    const bool written = kind == "vst3"  ? writeVst3Presets (target)
                         : kind == "lv2" ? writeLv2Presets (target)
                                         : false;

    if (! written)
    {
        std::cerr << "corvalline-factory-presets: could not write the " << kind << " presets to "
                  << target.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
