#include "EditorTypeface.h"

#include <BinaryData.h>

EditorTypeface::EditorTypeface()
    : regular (juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSans_ttf, BinaryData::DejaVuSans_ttfSize)),
      bold (juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSansBold_ttf,
                                                     BinaryData::DejaVuSansBold_ttfSize))
{
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    // Typefaces already looked up came from the system's fonts.
    juce::Typeface::clearTypefaceCache();
}

EditorTypeface::~EditorTypeface()
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr EditorTypeface::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return font.isBold() ? bold : regular;

    return LookAndFeel_V4::getTypefaceForFont (font);
}
