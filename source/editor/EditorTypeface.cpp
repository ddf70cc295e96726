#include "EditorTypeface.h"

#include <BinaryData.h>

namespace
{
// GDI takes a typeface by family and weight, and both embedded faces carry the
// family name "DejaVu Sans": one loaded from memory is the regular weight there,
// so the bold one is asked for by name and weight, among the fonts the embedded
// faces added to the process.
juce::Typeface::Ptr boldFaceOf (juce::Typeface::Ptr embeddedBold)
{
#if JUCE_WINDOWS
    return juce::Typeface::createSystemTypefaceFor (juce::Font (embeddedBold->getName(), "Bold", 12.0f));
#else
    return embeddedBold;
#endif
}
} // namespace

EditorTypeface::EditorTypeface()
    : regular (juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSans_ttf, BinaryData::DejaVuSans_ttfSize)),
      embeddedBold (juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSansBold_ttf,
                                                             BinaryData::DejaVuSansBold_ttfSize)),
      bold (boldFaceOf (embeddedBold))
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
