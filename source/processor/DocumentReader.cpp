#include "DocumentReader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace DocumentReader
{
namespace
{
// One pass over the text in the shape the framework's reader walks it: markup
// between elements, start tags with their attributes, end tags. It tracks the
// nesting as that reader recurses and refuses, before any tree is built,
// whatever our own documents never hold. Well-formedness beyond that is left
// to the framework's reader.
class Screen
{
public:
    Screen (const char* textToScreen, std::size_t numBytes) : text (textToScreen), end (textToScreen + numBytes) {}

    // The reason the text is refused, or nothing.
    std::optional<juce::String> run()
    {
        while (pos < end && *pos != 0)
        {
            if (*pos == '<')
            {
                if (auto refusal = markup())
                    return refusal;
            }
            else if (*pos == '&')
            {
                if (auto refusal = reference())
                    return refusal;
            }
            else
            {
                if (! isSpace (*pos))
                    seenContent = true;

                ++pos;
            }
        }

        return {};
    }

private:
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // ASCII letters, digits and "_-:.", and any byte of a non-ASCII character.
    static bool isNameChar (char c)
    {
        return (unsigned char) c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
               || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool startsWith (const char* prefix) const
    {
        const auto length = std::strlen (prefix);
        return (std::size_t) (end - pos) >= length && std::memcmp (pos, prefix, length) == 0;
    }

    // Moves past the next occurrence of the terminator; false if there is none.
    bool skipPast (const char* terminator)
    {
        const auto length = std::strlen (terminator);

        for (auto* p = pos; p + length <= end && *p != 0; ++p)
        {
            if (std::memcmp (p, terminator, length) == 0)
            {
                pos = p + length;
                return true;
            }
        }

        return false;
    }

    void skipSpace()
    {
        while (pos < end && isSpace (*pos))
            ++pos;
    }

    bool skipName()
    {
        const auto* start = pos;

        while (pos < end && isNameChar (*pos))
            ++pos;

        return pos != start;
    }

    static juce::String malformed() { return "it is not well-formed XML"; }

    std::optional<juce::String> markup()
    {
        if (startsWith ("<!--"))
            return skipPast ("-->") ? std::nullopt : std::optional<juce::String> (malformed());

        if (startsWith ("<![CDATA["))
        {
            if (auto refusal = countElement())
                return refusal;

            return skipPast ("]]>") ? std::nullopt : std::optional<juce::String> (malformed());
        }

        if (startsWith ("<!"))
            return "it declares a document type or entities";

        if (startsWith ("<?"))
            return declaration();

        seenContent = true;

        if (startsWith ("</"))
        {
            depth = juce::jmax (0, depth - 1);
            return skipPast (">") ? std::nullopt : std::optional<juce::String> (malformed());
        }

        return startTag();
    }

    // Only the XML declaration, first in the text: the framework's reader
    // loops forever on a processing instruction followed by text in an element.
    std::optional<juce::String> declaration()
    {
        if (seenContent)
            return "it holds a processing instruction after its XML declaration";

        seenContent = true;
        return skipPast ("?>") ? std::nullopt : std::optional<juce::String> (malformed());
    }

    std::optional<juce::String> countElement()
    {
        if (++elements > maxElements)
            return "it has more than " + juce::String (maxElements) + " elements";

        return {};
    }

    std::optional<juce::String> startTag()
    {
        ++pos;

        if (! skipName())
            return malformed();

        if (depth + 1 > maxNestingDepth)
            return "its elements are nested more than " + juce::String (maxNestingDepth) + " levels deep";

        if (auto refusal = countElement())
            return refusal;

        std::vector<std::string_view> attributeNames;

        for (;;)
        {
            skipSpace();

            if (startsWith ("/>"))
            {
                pos += 2;
                return {};
            }

            if (startsWith (">"))
            {
                ++pos;
                ++depth;
                return {};
            }

            if ((int) attributeNames.size() == maxAttributesPerElement)
                return "an element has more than " + juce::String (maxAttributesPerElement) + " attributes";

            if (auto refusal = attribute (attributeNames))
                return refusal;
        }
    }

    // The framework's reader keeps every copy of a repeated attribute, and its
    // writer only the last, so such a document would change on its way
    // through a save.
    std::optional<juce::String> attribute (std::vector<std::string_view>& namesSoFar)
    {
        const auto* start = pos;

        if (! skipName())
            return malformed();

        const std::string_view name (start, (size_t) (pos - start));

        if (std::find (namesSoFar.begin(), namesSoFar.end(), name) != namesSoFar.end())
            return "an element repeats its attribute '" + juce::String::fromUTF8 (start, (int) name.size()) + "'";

        namesSoFar.push_back (name);

        skipSpace();

        if (! startsWith ("="))
            return malformed();

        ++pos;
        skipSpace();

        if (pos == end || (*pos != '"' && *pos != '\''))
            return malformed();

        const auto quote = *pos++;

        for (int references = 0; pos < end && *pos != 0 && *pos != quote;)
        {
            if (*pos == '&')
            {
                if (++references > maxReferencesPerAttribute)
                    return "an attribute holds more than " + juce::String (maxReferencesPerAttribute) + " references";

                if (auto refusal = reference())
                    return refusal;
            }
            else
            {
                ++pos;
            }
        }

        if (pos == end || *pos != quote)
            return malformed();

        ++pos;
        return {};
    }

    // A reference must be to one of XML's five predefined entities or to a
    // character: without a document type nothing else is defined, and the
    // framework's reader would turn an unknown name into elements or text, or
    // search for its end once per ampersand.
    std::optional<juce::String> reference()
    {
        const auto* start = ++pos;

        while (pos < end && pos - start <= 16 && *pos != ';' && *pos != 0)
            ++pos;

        if (pos == end || *pos != ';')
            return "it holds an ampersand that starts no entity or character reference";

        const auto name = juce::String::fromUTF8 (start, (int) (pos - start));
        ++pos;

        for (const auto* predefined : { "amp", "quot", "apos", "lt", "gt" })
            if (name.equalsIgnoreCase (predefined))
                return {};

        if (name.startsWithChar ('#'))
        {
            if (isAllowedCharacterReference (name))
                return {};

            return "it holds a character reference that XML does not allow: &" + name + ";";
        }

        return "it refers to an entity that is not defined: &" + name + ";";
    }

    // "#" with decimal digits or "#x" with hexadecimal ones, naming a
    // character that UTF-8 can hold and that does not end the text.
    static bool isAllowedCharacterReference (const juce::String& name)
    {
        const bool hexadecimal = name[1] == 'x' || name[1] == 'X';
        const auto digits = name.substring (hexadecimal ? 2 : 1);

        if (digits.isEmpty() || digits.length() > (hexadecimal ? 8 : 10)
            || ! digits.containsOnly (hexadecimal ? "0123456789abcdefABCDEF" : "0123456789"))
            return false;

        const auto code = hexadecimal ? (juce::int64) (juce::uint32) digits.getHexValue32() : digits.getLargeIntValue();

        // Control characters are allowed: the framework's writer stores them as
        // references, and a saved document must read back.
        return (code >= 1 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0x10ffff);
    }

    const char* const text;
    const char* const end;
    const char* pos = text;
    int depth = 0;
    int elements = 0;
    bool seenContent = false;
};

// A saved state keeps elements and attributes, never text.
void removeText (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeText (*child);
}

// A document is taken only if the text a save then writes reads back. The
// framework's writer spells out as references characters that the document
// held as they are, so its saved form can grow past a bound that the document
// itself kept. The saved form must also leave room for the stored numbers and
// preset name that a save writes anew.
std::optional<juce::String> refusalOfSavedForm (const juce::XmlElement& document)
{
    // Without text, too: the framework's one-line writer fails on an element
    // with children that follows text.
    juce::XmlElement elements (document);
    removeText (elements);
    const auto saved = elements.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto numBytes = saved.getNumBytesAsUTF8();

    if (numBytes > maxTextBytes - savedFormHeadroomBytes)
        return "its saved form would be larger than 1 MiB";

    if (auto refusal = Screen (saved.toRawUTF8(), numBytes).run())
        return "its saved form would be refused: " + *refusal;

    return {};
}
} // namespace

Result read (const char* utf8, std::size_t numBytes)
{
    if (numBytes > maxTextBytes)
        return { nullptr, "it is larger than 1 MiB" };

    // Malformed UTF-8 makes the framework's string and XML code read past
    // the end of the text.
    if (! juce::CharPointer_UTF8::isValidString (utf8, (int) numBytes))
        return { nullptr, "it is not UTF-8 text" };

    if (auto refusal = Screen (utf8, numBytes).run())
        return { nullptr, *refusal };

    // The text itself is parsed, never a file: the reader cannot follow a
    // reference to other files.
    juce::XmlDocument parser (juce::String::fromUTF8 (utf8, (int) numBytes));
    auto document = parser.getDocumentElement();

    if (document == nullptr)
    {
        const auto error = parser.getLastParseError();
        return { nullptr, "it is not well-formed XML" + (error.isEmpty() ? juce::String() : " (" + error + ")") };
    }

    if (auto refusal = refusalOfSavedForm (*document))
        return { nullptr, *refusal };

    return { std::move (document), {} };
}
} // namespace DocumentReader
