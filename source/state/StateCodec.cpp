#include "StateCodec.h"

#include "state/BoundedXmlReader.h"
#include "state/SafeFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace StateCodec
{
namespace
{
const juce::Identifier parameterIdProperty ("id");
const juce::Identifier parameterValueProperty ("value");

constexpr juce::int64 maxPresetFileBytes = (juce::int64) BoundedXmlReader::maxTextBytes;

// The parameters whose ranges stored values are checked against, made once
// from the same definitions as the processor's.
const juce::RangedAudioParameter& parameterAt (size_t index)
{
    static const auto parameters = createParameters();
    return *parameters[index];
}

// The children of the root that carry a parameter's ID, whatever their type:
// the framework takes the parameter's value from the last of them.
juce::Array<juce::ValueTree> childrenCarrying (const juce::ValueTree& tree, const juce::String& id)
{
    juce::Array<juce::ValueTree> children;

    for (const auto& child : tree)
        if (child.getProperty (parameterIdProperty).toString() == id)
            children.add (child);

    return children;
}

Decoded refused (const juce::String& reason)
{
    Decoded decoded;
    decoded.refusal = reason;
    return decoded;
}

juce::String describeRefusedValue (const PlainValueCheck& check, const juce::RangedAudioParameter& parameter,
                                   const juce::String& text)
{
    const auto about = "its value '" + text + "' for '" + parameter.getParameterID() + "'";

    if (check.refusal == PlainValueCheck::Refusal::notANumber)
        return about + " is not a number";

    const auto& range = parameter.getNormalisableRange();
    return about + " is outside its range " + juce::String (range.start) + " to " + juce::String (range.end);
}

// The single acceptance rule for stored documents: the right root and schema,
// and every parameter present as one finite number inside its range. The first
// failing test gives the reason.
//
// The framework reads stored values with its own number parser, which knows
// fewer forms than the C library (hexadecimal ones read as 0), so in an
// accepted tree a value it would read differently is replaced by the number
// that was validated. The tree must be the codec's own.
Decoded validate (juce::ValueTree tree)
{
    if (! tree.isValid())
        return refused ("it holds no document");

    if (tree.getType().toString() != stateType)
        return refused ("its root element is <" + tree.getType().toString() + ">, not <" + stateType + ">");

    if ((int) tree.getProperty (schemaProperty, 0) != schemaVersion)
        return refused ("its schema '" + tree.getProperty (schemaProperty).toString() + "' is not "
                        + juce::String (schemaVersion));

    Decoded decoded;

    for (size_t i = 0; i < decoded.values.size(); ++i)
    {
        const juce::String id (ParameterIds::all[i]);
        const auto children = childrenCarrying (tree, id);

        // Only one value is checked, so it must be the only one.
        if (children.size() > 1)
            return refused ("it has more than one value for '" + id + "'");

        auto child = children.isEmpty() ? juce::ValueTree() : children.getFirst();

        if (! child.hasProperty (parameterValueProperty))
            return refused ("it has no value for '" + id + "'");

        const auto text = child.getProperty (parameterValueProperty).toString();
        const auto check = checkPlainValue (parameterAt (i), text);

        if (! check.accepted())
            return refused (describeRefusedValue (check, parameterAt (i), text));

        if ((float) child.getProperty (parameterValueProperty) != check.value)
            child.setProperty (parameterValueProperty, check.value, nullptr);

        decoded.values[i] = check.value;
    }

    decoded.tree = tree;
    return decoded;
}

Decoded validateRead (const BoundedXmlReader::Result& read)
{
    if (! read.document.isValid())
        return refused (read.refusal);

    return validate (read.document);
}

// A host chunk in the framework's wrapper (magic number, length, UTF-8 text),
// unwrapped here rather than by the framework's helper so that its text goes
// through the bounded XML reader. The stored length is cut to the bytes present.
BoundedXmlReader::Result readChunkDocument (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 chunkMagic = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != chunkMagic)
        return { {}, "it is not a state chunk" };

    const auto storedLength = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    // A length with its top bit set is negative to the framework's wrapper.
    if (storedLength == 0 || storedLength > 0x7fffffffu)
        return { {}, "it holds no text" };

    const auto* text = static_cast<const char*> (data) + 8;
    return BoundedXmlReader::read (text, juce::jmin ((size_t) sizeInBytes - 8, (size_t) storedLength));
}

juce::String describeRefusal (SafeFile::Refusal refusal)
{
    switch (refusal)
    {
        case SafeFile::Refusal::none: break;
        case SafeFile::Refusal::missing: return "no such file";
        case SafeFile::Refusal::notRegular: return "it is not a regular file";
        case SafeFile::Refusal::tooLarge: return "it is larger than 1 MiB";
        case SafeFile::Refusal::unreadable: return "it cannot be opened";
    }

    return {};
}

// Reads a preset file's text, never more than the size limit allows, and only
// from a regular file: a FIFO or a device is refused rather than waited on.
BoundedXmlReader::Result readPresetDocument (const juce::File& file)
{
    const auto contents = SafeFile::read (file, (size_t) maxPresetFileBytes);

    if (contents.refusal != SafeFile::Refusal::none)
        return { {}, describeRefusal (contents.refusal) };

    const auto& bytes = contents.bytes;
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();

    // UTF-16 (with its byte-order mark) is converted; a UTF-8 byte-order mark is skipped.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
    {
        const auto text = juce::String::createStringFromData (data, (int) size);
        return BoundedXmlReader::read (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return BoundedXmlReader::read (data + 3, size - 3);

    return BoundedXmlReader::read (data, size);
}

// A preset name as a save can store it: XML holds no control characters
// other than white space, and no non-characters, not even as references.
juce::String storableName (const juce::String& name)
{
    juce::String storable;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        const auto xmlHolds = c >= 0x20 ? (c < 0xd800 || (c > 0xdfff && c < 0xfffe) || c > 0xffff)
                                        : (c == '\t' || c == '\n' || c == '\r');
        storable += xmlHolds ? (juce::juce_wchar) c : (juce::juce_wchar) 0xfffd;
    }

    return storable;
}

// What a save writes, in the order tried until the reader takes one: the whole
// state, then only what is the product's own. Unknown content that a loaded
// document brought along can take a save past a bound once the values and
// the name have grown; it is dropped rather than the user's settings.
std::vector<juce::ValueTree> documentsToSave (const juce::ValueTree& state)
{
    if (! state.isValid())
        return {};

    auto whole = state.createCopy();

    if (whole.hasProperty (presetNameProperty))
        whole.setProperty (presetNameProperty, storableName (whole[presetNameProperty]), nullptr);

    juce::ValueTree own (whole.getType());

    for (const auto& property : { juce::Identifier (presetNameProperty), juce::Identifier (schemaProperty) })
        if (whole.hasProperty (property))
            own.setProperty (property, whole[property], nullptr);

    for (const auto* id : ParameterIds::all)
    {
        for (const auto& child : childrenCarrying (whole, id))
        {
            juce::ValueTree parameter (child.getType());
            parameter.setProperty (parameterIdProperty, id, nullptr);

            if (child.hasProperty (parameterValueProperty))
                parameter.setProperty (parameterValueProperty, child[parameterValueProperty], nullptr);

            own.appendChild (parameter, nullptr);
        }
    }

    return { whole, own };
}
} // namespace

Decoded decodeChunk (const void* data, int sizeInBytes)
{
    return validateRead (readChunkDocument (data, sizeInBytes));
}

Decoded decodePresetFile (const juce::File& file)
{
    return validateRead (readPresetDocument (file));
}

Decoded decodeTree (const juce::ValueTree& tree)
{
    return validate (tree.createCopy());
}

juce::MemoryBlock encodeChunk (const juce::ValueTree& state)
{
    for (const auto& document : documentsToSave (state))
    {
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*document.createXml(), chunk);

        if (readChunkDocument (chunk.getData(), (int) chunk.getSize()).document.isValid())
            return chunk;
    }

    return {};
}

juce::String writePresetFile (const juce::ValueTree& state, const std::string& path)
{
    for (const auto& document : documentsToSave (state))
    {
        const auto xml = document.createXml();
        const auto text = xml->toString();

        // Written only as the reader takes it, beside the target and then put in place.
        if (BoundedXmlReader::read (text.toRawUTF8(), text.getNumBytesAsUTF8()).document.isValid())
        {
            SafeFile::Replacement replacement (path);
            replacement.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            return replacement.commit();
        }
    }

    return "the settings cannot be written as a document that loads again";
}

bool writePresetFile (const juce::ValueTree& state, const juce::File& file)
{
    return writePresetFile (state, file.getFullPathName().toStdString()).isEmpty();
}
} // namespace StateCodec
