#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// DejaVu Sans, carried in the plug-in, as the sans-serif typeface of all text the
// plug-in draws while one of its windows is open, so that the window looks the
// same on every system whatever fonts it has. The framework asks only the
// default look and feel for typefaces, so this one is the default while it
// exists; it draws everything else as the framework's own default does. Open
// windows share one (juce::SharedResourcePointer).
class EditorTypeface : public juce::LookAndFeel_V4
{
public:
    EditorTypeface();
    ~EditorTypeface() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

private:
    // The embedded faces; while they exist, Windows also lists them among the
    // process's fonts.
    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr embeddedBold;
    juce::Typeface::Ptr bold;

    JUCE_DECLARE_NON_COPYABLE (EditorTypeface)
};
