#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's six colours. Translucent variants are derived with withAlpha()
// where they are used, never stored here.
namespace Palette
{
inline const juce::Colour background { 0xffe9e6de };
inline const juce::Colour paper { 0xfff5f2e9 };
inline const juce::Colour ink { 0xff233c3b };
inline const juce::Colour muted { 0xff6e7770 };
inline const juce::Colour line { 0xffcdcfc5 };
inline const juce::Colour accent { 0xffc36a41 };
} // namespace Palette
