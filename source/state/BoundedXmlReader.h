#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// The one reader of stored documents, for host chunks and preset files alike.
// A single streaming parse by expat builds the state tree from its events, and
// every bound below is enforced inside those events: the parse stops at the
// first one a text breaks, with the reason. No other parser sees the text.
namespace BoundedXmlReader
{
// The largest text read, in bytes of UTF-8.
constexpr std::size_t maxTextBytes = 1048576;

// The deepest element nesting read. Our documents nest two deep (the root and
// its PARAM children); the bound leaves room for an unknown child or two.
constexpr int maxNestingDepth = 8;

// Our documents have twelve elements, at most three attributes on each, and a
// reference or two in a preset name. The bounds keep the tree, and the time
// to check and save it, small whatever a text holds.
constexpr int maxElements = 1024; // elements and CDATA sections
constexpr int maxAttributesPerElement = 64;
constexpr int maxReferencesPerAttribute = 256;

// Element and attribute names become the framework's identifiers, which live
// in a process-wide pool that grows with every new name and is cleaned up in
// quadratic time. Our documents use six names.
constexpr int maxDistinctNames = 128;
constexpr std::size_t maxNameBytes = 64;

struct Result
{
    juce::ValueTree document; // invalid when refused
    juce::String refusal;     // why, when refused
};

// Reads UTF-8 text as an XML document, or refuses it. A document is taken
// only if its saved form, the text a host chunk then holds, reads as well.
Result read (const char* utf8, std::size_t numBytes);
} // namespace BoundedXmlReader
