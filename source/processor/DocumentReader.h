#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The one reader of stored documents, for host chunks and preset files alike.
// The framework's XML reader recurses once per nesting level and per entity,
// follows document types to other files, and has inputs it never finishes, so
// every text is screened in one linear pass before it reaches that reader:
// anything our own documents never contain is refused, with the reason.
namespace DocumentReader
{
// The largest text read, in bytes of UTF-8.
constexpr std::size_t maxTextBytes = 1048576;

// The deepest element nesting read. Our documents nest two deep (the root and
// its PARAM children); the bound leaves room for an unknown child or two, and
// keeps the reader's recursion far from the end of any thread's stack.
constexpr int maxNestingDepth = 8;

// Bounds that keep reading time linear in the size of the text. The framework
// searches attribute lists one by one, grows an attribute's value by copying
// it for each reference in it, and keeps every new element or attribute name
// in a sorted table; our documents have twelve elements, at most three
// attributes on each, and a reference or two in a preset name.
constexpr int maxElements = 1024;              // elements and CDATA sections
constexpr int maxAttributesPerElement = 64;
constexpr int maxReferencesPerAttribute = 256;

// Room kept between a document's saved form and the size bound for what a save
// writes anew: eleven stored numbers in full and a preset name of up to 255
// characters, each written as a reference.
constexpr std::size_t savedFormHeadroomBytes = 4096;

struct Result
{
    std::unique_ptr<juce::XmlElement> document; // nothing when refused
    juce::String refusal;                       // why, when refused
};

// Reads UTF-8 text as an XML document, or refuses it.
Result read (const char* utf8, std::size_t numBytes);
} // namespace DocumentReader
