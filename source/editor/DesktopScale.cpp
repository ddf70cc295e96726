/*
 * Works out a window scale from desktop settings the framework does not apply itself. current
 * gathers three inputs (GDK_SCALE from the environment, the X server's resource string and the
 * primary display's scale) and passes them to fromSettings, which alone decides the result from
 * plain values. On platforms other than Linux and BSD the resource string is always empty, so
 * there only GDK_SCALE can raise the scale.
 */
#include "DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace DesktopScale
{
namespace
{
constexpr float largestScale = 4.0f;
constexpr float baseDpi = 96.0f;

// Gives the value on the first line whose trimmed text starts with "Xft.dpi:", so "Xft.dpi:\t144"
// gives 144. With no such line, or no number after the colon, it gives 0, which fromSettings
// treats as no setting.
float xftDpi (const juce::String& xResources)
{
    for (const auto& line : juce::StringArray::fromLines (xResources))
        if (line.trim().startsWith ("Xft.dpi:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getFloatValue();

    return 0.0f;
}

// The X server's resource string, read through the X library the framework has loaded.
juce::String xResources()
{
#if JUCE_LINUX || JUCE_BSD
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so nothing new
    // is loaded; that handle still counts as a reference, which the dlclose below releases.
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

    if (x11 == nullptr)
        return {};

    using OpenDisplay = void* (*) (const char*);
    using ResourceString = char* (*) (void*);
    using CloseDisplay = int (*) (void*);
    const auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto resources = reinterpret_cast<ResourceString> (dlsym (x11, "XResourceManagerString"));
    const auto close = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    juce::String text;

    if (open != nullptr && resources != nullptr && close != nullptr)
    {
        if (auto* display = open (nullptr))
        {
            if (const char* string = resources (display))
                text = juce::String::fromUTF8 (string, (int) strnlen (string, 1 << 16));

            close (display);
        }
    }

    dlclose (x11);
    return text;
#else
    return {};
#endif
}
} // namespace

float fromSettings (const juce::String& gdkScale, const juce::String& resources, float frameworkScale)
{
    // A framework scale such as 2 already enlarges the window, so any factor added here would
    // scale it twice.
    if (frameworkScale != 1.0f)
        return 1.0f;

    const auto gdk = gdkScale.trim();

    // Only a whole number of at least 1 counts: "2" gives 2, "6" is capped at 4, and "1.5" or "0"
    // fall through to Xft.dpi.
    if (gdk.isNotEmpty() && gdk.containsOnly ("0123456789") && gdk.getIntValue() >= 1)
        return juce::jmin (largestScale, (float) gdk.getIntValue());

    const float dpi = xftDpi (resources);

    // Rounded to quarter steps: 144 dpi gives 1.5, and 110 dpi gives 4.58 quarters, rounded to 5,
    // so 1.25.
    if (dpi > baseDpi)
        return juce::jmin (largestScale, std::round (dpi / baseDpi * 4.0f) / 4.0f);

    return 1.0f;
}

float current()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const float frameworkScale = display != nullptr ? (float) display->scale : 1.0f;
    return fromSettings (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}), xResources(), frameworkScale);
}
} // namespace DesktopScale
