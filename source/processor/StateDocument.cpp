// The state document: host chunks, user preset files and factory presets.
#include "Corvalline.h"

#include <array>
#include <optional>

namespace
{
using StoredValues = std::array<float, ParameterIds::all.size()>;

const juce::Identifier parameterIdProperty ("id");
const juce::Identifier parameterValueProperty ("value");

juce::ValueTree findParameterChild (const juce::ValueTree& tree, const char* id)
{
    return tree.getChildWithProperty (parameterIdProperty, juce::String (id));
}

// The single acceptance rule for stored documents: the right root and schema, and
// every parameter present as one finite number inside its range. Nothing otherwise.
std::optional<StoredValues> readStoredValues (const juce::AudioProcessorValueTreeState& apvts,
                                              const juce::ValueTree& tree)
{
    if (! tree.isValid() || tree.getType().toString() != Corvalline::stateType)
        return {};

    if ((int) tree.getProperty (Corvalline::schemaProperty, 0) != Corvalline::schemaVersion)
        return {};

    StoredValues values {};

    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto* id = ParameterIds::all[i];
        const auto child = findParameterChild (tree, id);

        if (! child.isValid() || ! child.hasProperty (parameterValueProperty))
            return {};

        const auto check = checkPlainValue (*apvts.getParameter (id),
                                            child.getProperty (parameterValueProperty).toString());

        if (! check.accepted())
            return {};

        values[i] = check.value;
    }

    return values;
}

// Replaces the whole state with a document that passes the acceptance rule.
// The framework reads stored values with its own number parser, which knows
// fewer forms than the C library (hexadecimal ones read as 0), so a value it
// would read differently is replaced by the number that was validated.
bool applyStateDocument (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree tree)
{
    const auto values = readStoredValues (apvts, tree);

    if (! values)
        return false;

    for (size_t i = 0; i < values->size(); ++i)
    {
        auto child = findParameterChild (tree, ParameterIds::all[i]);

        if ((float) child.getProperty (parameterValueProperty) != (*values)[i])
            child.setProperty (parameterValueProperty, (*values)[i], nullptr);
    }

    apvts.replaceState (tree);
    return true;
}

// A host chunk in the framework's wrapper (magic number, length, UTF-8 text),
// unwrapped here rather than by the framework's helper so that its text goes
// through the document reader. The stored length is cut to the bytes present.
DocumentReader::Result readChunkDocument (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 chunkMagic = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != chunkMagic)
        return { nullptr, "it is not a state chunk" };

    const auto storedLength = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    // A length with its top bit set is negative to the framework's wrapper.
    if (storedLength == 0 || storedLength > 0x7fffffffu)
        return { nullptr, "it holds no text" };

    const auto* text = static_cast<const char*> (data) + 8;
    return DocumentReader::read (text, juce::jmin ((size_t) sizeInBytes - 8, (size_t) storedLength));
}
} // namespace

juce::ValueTree Corvalline::copyStateTree()
{
    const juce::ScopedLock lock (stateLock);
    return apvts.copyState();
}

bool Corvalline::isValidStateTree (const juce::ValueTree& tree) const
{
    return readStoredValues (apvts, tree).has_value();
}

void Corvalline::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();

    if (const auto xml = copyStateTree().createXml())
        copyXmlToBinary (*xml, destData);
}

void Corvalline::setStateInformation (const void* data, int sizeInBytes)
{
    if (const auto read = readChunkDocument (data, sizeInBytes); read.document != nullptr)
    {
        const juce::ScopedLock lock (stateLock);

        if (applyStateDocument (apvts, juce::ValueTree::fromXml (*read.document)))
            metering.cancelMatch();
    }

    announceParametersToLv2Host();
}

bool Corvalline::savePresetToFile (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    auto tree = copyStateTree();
    tree.setProperty (presetNameProperty, name, nullptr);

    const auto xml = tree.createXml();

    // A file the reader would refuse is not written: it could never be loaded.
    if (xml == nullptr || (size_t) xml->toString().getNumBytesAsUTF8() > DocumentReader::maxTextBytes
        || ! xml->writeTo (file))
        return false;

    setPresetName (name);
    return true;
}

// Reads a preset file's text, never more than the size limit allows: a file
// that grows after its size was checked, or a device that never ends, is
// refused rather than read without bound.
DocumentReader::Result Corvalline::readPresetDocument (const juce::File& file)
{
    if (! file.existsAsFile())
        return { nullptr, "no such file" };

    if (file.getSize() > maxPresetFileBytes)
        return { nullptr, "it is larger than 1 MiB" };

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return { nullptr, "it cannot be opened" };

    juce::MemoryBlock bytes;

    if (in.readIntoMemoryBlock (bytes, maxPresetFileBytes + 1) > maxPresetFileBytes)
        return { nullptr, "it is larger than 1 MiB" };

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();

    // UTF-16 (with its byte-order mark) is converted; a UTF-8 byte-order mark is skipped.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
    {
        const auto text = juce::String::createStringFromData (data, (int) size);
        return DocumentReader::read (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return DocumentReader::read (data + 3, size - 3);

    return DocumentReader::read (data, size);
}

bool Corvalline::loadPresetFromFile (const juce::File& file)
{
    const auto read = readPresetDocument (file);

    if (read.document == nullptr)
        return false;

    {
        const juce::ScopedLock lock (stateLock);

        if (! applyStateDocument (apvts, juce::ValueTree::fromXml (*read.document)))
            return false;
    }

    metering.cancelMatch();
    return true;
}

juce::String Corvalline::getCurrentPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    return apvts.state.getProperty (presetNameProperty, "Custom").toString();
}

void Corvalline::setPresetName (const juce::String& name)
{
    const juce::ScopedLock lock (stateLock);
    apvts.state.setProperty (presetNameProperty, name, nullptr);
}

void Corvalline::applyFactoryPreset (int index)
{
    const auto& presets = getFactoryPresets();

    if (index < 0 || index >= (int) presets.size())
        return;

    const auto& preset = presets[(size_t) index];
    namespace id = ParameterIds;

    setParameterPlain (id::threshold, preset.thresholdDb);
    setParameterPlain (id::ratio, preset.ratio);
    setParameterPlain (id::attack, preset.attackMs);
    setParameterPlain (id::release, preset.releaseMs);
    setParameterPlain (id::makeup, preset.makeupDb);
    setParameterPlain (id::mix, preset.mixPercent);
    setParameterPlain (id::hpf, preset.hpfHz);
    setParameterPlain (id::link, preset.linkPercent);
    setParameterPlain (id::autoRelease, preset.autoRelease ? 1.0f : 0.0f);

    setPresetName (preset.name);
    metering.cancelMatch();
}
