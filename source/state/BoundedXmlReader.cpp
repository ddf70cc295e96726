#include "BoundedXmlReader.h"

// The library is built with its document-type support, which declares the
// protection against entity expansion.
#define XML_DTD 1
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace BoundedXmlReader
{
namespace
{
constexpr std::string_view predefinedEntities[] { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" };

// Where a reference, or what starts as one, lies around a position that the
// parser named: its text up to its ';', or only its '&' when it has none.
std::optional<std::string_view> referenceAround (std::string_view text, std::size_t position)
{
    constexpr std::size_t reach = 32; // longer than any valid reference
    const auto isStop = [] (char c) { return c == '<' || c == '>' || c == '"' || c == '\'' || c == ';' || c == ' '
                                             || c == '\t' || c == '\r' || c == '\n'; };

    if (text.empty())
        return {};

    // Back from the position, which may be the character that broke it, over
    // what a reference can hold.
    auto start = std::min (position, text.size() - 1);

    while (text[start] != '&')
    {
        if (start == 0 || position - start >= reach)
            return {};

        --start;

        if (text[start] != '&' && isStop (text[start]))
            return {};
    }

    for (auto end = start + 1; end < text.size() && end - start < reach; ++end)
    {
        if (text[end] == ';')
            return text.substr (start, end - start + 1);

        if (isStop (text[end]) || text[end] == '&')
            break;
    }

    return text.substr (start, 1);
}

// The first reference from a position on that names none of XML's five
// predefined entities. The parser names the reference itself in content, and
// the start of its tag in an attribute.
std::optional<std::string_view> undefinedReferenceFrom (std::string_view text, std::size_t position)
{
    for (auto at = text.find ('&', position); at != std::string_view::npos; at = text.find ('&', at + 1))
    {
        const auto reference = referenceAround (text, at);

        if (reference && reference->back() == ';' && (*reference)[1] != '#'
            && std::find (std::begin (predefinedEntities), std::end (predefinedEntities), *reference)
                   == std::end (predefinedEntities))
            return reference;
    }

    return {};
}

// The XML name that starts at a position.
std::string_view nameAt (std::string_view text, std::size_t position)
{
    auto end = position;

    while (end < text.size() && std::strchr (" \t\r\n=/>", text[end]) == nullptr)
        ++end;

    return text.substr (position, end - position);
}

juce::String fromUtf8 (std::string_view text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

juce::String malformed (XML_Error error, XML_Size line)
{
    // The parser's own words, without its "not well-formed" where it has one.
    const juce::String words (XML_ErrorString (error));
    const auto detail = words.startsWith ("not well-formed (") ? words.fromFirstOccurrenceOf ("(", false, false)
                                                                     .upToLastOccurrenceOf (")", false, false)
                                                               : words;
    return "it is not well-formed XML (" + detail + ", line " + juce::String (line) + ")";
}

// The reason for a parse that the parser itself ended, in the words our own
// refusals use wherever one applies.
juce::String describeParseError (std::string_view text, XML_Error error, std::size_t position, XML_Size line)
{
    if (! juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
        return "it is not UTF-8 text";

    if (error == XML_ERROR_DUPLICATE_ATTRIBUTE)
        return "an element repeats its attribute '" + fromUtf8 (nameAt (text, position)) + "'";

    const auto reference = referenceAround (text, position);
    const auto isCharacterReference = reference && reference->size() > 2 && (*reference)[1] == '#';

    if (error == XML_ERROR_UNDEFINED_ENTITY)
        if (const auto undefined = undefinedReferenceFrom (text, position))
            return "it refers to an entity that is not defined: " + fromUtf8 (*undefined);

    if ((error == XML_ERROR_BAD_CHAR_REF || error == XML_ERROR_INVALID_TOKEN) && isCharacterReference
        && reference->back() == ';')
        return "it holds a character reference that XML does not allow: " + fromUtf8 (*reference);

    if (error == XML_ERROR_INVALID_TOKEN && reference)
        return "it holds an ampersand that starts no entity or character reference";

    // A declaration where only content may stand.
    if (error == XML_ERROR_INVALID_TOKEN && position >= 2 && text.substr (position - 2, 2) == "<!")
        return "it declares a document type or entities";

    return malformed (error, line);
}

// One parse of a text into a state tree. Every bound is checked in the event
// that could break it, and the parse stops there.
class TreeBuilder
{
public:
    explicit TreeBuilder (std::string_view textToRead) : text (textToRead), parser (XML_ParserCreate ("UTF-8"))
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetStartCdataSectionHandler (parser, startCdataSection);
        XML_SetProcessingInstructionHandler (parser, processingInstruction);
        XML_SetStartDoctypeDeclHandler (parser, startDocumentType);

        // Nothing outside the text is ever read, and no entity is expanded
        // without bound should a declaration get past the handler above.
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetBillionLaughsAttackProtectionMaximumAmplification (parser, 2.0f);
        XML_SetBillionLaughsAttackProtectionActivationThreshold (parser, 65536);
    }

    ~TreeBuilder() { XML_ParserFree (parser); }

    Result run()
    {
        if (parser == nullptr)
            return { {}, "there is not enough memory to read it" };

        if (XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE) == XML_STATUS_OK)
            return { root, {} };

        if (refusal.isEmpty())
            refusal = describeParseError (text, XML_GetErrorCode (parser), currentPosition(),
                                          XML_GetCurrentLineNumber (parser));

        return { {}, refusal };
    }

private:
    // Where the current event starts in the text.
    std::size_t currentPosition() const
    {
        return (std::size_t) juce::jlimit ((XML_Index) 0, (XML_Index) text.size(), XML_GetCurrentByteIndex (parser));
    }

    static TreeBuilder& of (void* userData) { return *static_cast<TreeBuilder*> (userData); }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        of (userData).open (name, attributes);
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& builder = of (userData);

        if (builder.refusal.isEmpty())
            builder.openElements.pop_back();
    }

    static void XMLCALL startCdataSection (void* userData) { of (userData).countElement(); }

    // Only the XML declaration, which the parser takes itself, may stand
    // outside the elements: a document of ours holds no other instruction.
    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        of (userData).refuse ("it holds a processing instruction after its XML declaration");
    }

    static void XMLCALL startDocumentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (userData).refuse ("it declares a document type or entities");
    }

    void refuse (const juce::String& reason)
    {
        if (refusal.isEmpty())
            refusal = reason;

        XML_StopParser (parser, XML_FALSE);
    }

    bool countElement()
    {
        if (++elements <= maxElements)
            return true;

        refuse ("it has more than " + juce::String (maxElements) + " elements");
        return false;
    }

    // The framework's identifier for a name, made once per distinct name, or
    // nothing when the name breaks a bound.
    std::optional<juce::Identifier> identifierFor (const char* name)
    {
        const std::string_view key (name);

        if (key.size() > maxNameBytes)
        {
            refuse ("it has an element or attribute name longer than " + juce::String ((int) maxNameBytes) + " bytes");
            return {};
        }

        if (const auto found = identifiers.find (key); found != identifiers.end())
            return found->second;

        if ((int) identifiers.size() == maxDistinctNames)
        {
            refuse ("it has more than " + juce::String (maxDistinctNames) + " distinct element and attribute names");
            return {};
        }

        return identifiers.emplace (std::string (key), juce::Identifier (name)).first->second;
    }

    void open (const char* name, const char** attributes)
    {
        if (refusal.isNotEmpty())
            return;

        if ((int) openElements.size() == maxNestingDepth)
            return refuse ("its elements are nested more than " + juce::String (maxNestingDepth) + " levels deep");

        if (! countElement())
            return;

        const auto type = identifierFor (name);

        if (! type)
            return;

        juce::ValueTree element (*type);

        for (int i = 0; attributes[i] != nullptr; i += 2)
        {
            if (i / 2 == maxAttributesPerElement)
                return refuse ("an element has more than " + juce::String (maxAttributesPerElement) + " attributes");

            const auto attributeName = identifierFor (attributes[i]);

            if (! attributeName)
                return;

            element.setProperty (*attributeName, juce::String::fromUTF8 (attributes[i + 1]), nullptr);
        }

        if (mostReferencesInAnAttribute() > maxReferencesPerAttribute)
            return refuse ("an attribute holds more than " + juce::String (maxReferencesPerAttribute) + " references");

        if (openElements.empty())
            root = element;
        else
            openElements.back().appendChild (element, nullptr);

        openElements.push_back (element);
    }

    // Counted in the start tag as written, which the parser has just accepted:
    // there every '&' in a quoted value starts a reference.
    int mostReferencesInAnAttribute() const
    {
        const auto tag = text.substr (currentPosition(), (std::size_t) std::max (0, XML_GetCurrentByteCount (parser)));
        char quote = 0;
        int references = 0, most = 0;

        for (const auto c : tag)
        {
            if (quote == 0 && (c == '"' || c == '\''))
            {
                quote = c;
                references = 0;
            }
            else if (c == quote)
            {
                quote = 0;
            }
            else if (quote != 0 && c == '&')
            {
                most = std::max (most, ++references);
            }
        }

        return most;
    }

    const std::string_view text;
    const XML_Parser parser;
    juce::ValueTree root;
    std::vector<juce::ValueTree> openElements;
    std::map<std::string, juce::Identifier, std::less<>> identifiers;
    int elements = 0;
    juce::String refusal;
};

// Our documents never hold a zero byte; the framework's readers took the text
// to end at the first one, and so does this reader.
std::string_view textUpToZero (const char* utf8, std::size_t numBytes)
{
    const auto* zero = static_cast<const char*> (std::memchr (utf8, 0, numBytes));
    return { utf8, zero == nullptr ? numBytes : (std::size_t) (zero - utf8) };
}

Result parse (std::string_view text) { return TreeBuilder (text).run(); }

// A document is taken only if the text that a save of it writes reads too:
// the framework's writer spells out as references characters that the
// document held as they are, and puts the XML declaration in front, so that
// text can break a bound that the document itself kept. A save whose values
// or name have grown since leaves out unknown content where it must (see the
// state codec).
std::optional<juce::String> refusalOfSavedForm (const juce::ValueTree& document)
{
    const auto saved = document.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
    const auto numBytes = saved.getNumBytesAsUTF8();

    if (numBytes > maxTextBytes)
        return "its saved form would be larger than 1 MiB";

    if (auto reread = parse ({ saved.toRawUTF8(), numBytes }); reread.refusal.isNotEmpty())
        return "its saved form would be refused: " + reread.refusal;

    return {};
}
} // namespace

Result read (const char* utf8, std::size_t numBytes)
{
    if (numBytes > maxTextBytes)
        return { {}, "it is larger than 1 MiB" };

    auto result = parse (textUpToZero (utf8, numBytes));

    if (result.refusal.isNotEmpty())
        return result;

    if (auto refusal = refusalOfSavedForm (result.document))
        return { {}, *refusal };

    return result;
}
} // namespace BoundedXmlReader
