#pragma once

#include <juce_core/juce_core.h>

// The desktop's scale for the stand-alone program where the framework finds none: it
// reads the desktop's own setting, not the GDK_SCALE variable or the X resource
// Xft.dpi that GTK and Qt programs follow.
namespace DesktopScale
{
// GDK_SCALE when it is a whole factor, otherwise Xft.dpi over 96 in quarter steps,
// otherwise 1; between 1 and 4. `frameworkScale` is the scale the framework already
// applies to the screen: when it is not 1, that is the desktop's scale, and this adds none.
float fromSettings (const juce::String& gdkScale, const juce::String& xResources, float frameworkScale);

// The same from this process's environment, X resources and main screen.
float current();
} // namespace DesktopScale
