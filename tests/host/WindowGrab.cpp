// Kept apart from JUCE's headers, with which Xlib's macros clash.
#include "WindowGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::vector<uint32_t> grabWindowPixels (unsigned long window, int width, int height)
{
    std::vector<uint32_t> pixels;
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return pixels;

    XSync (display, False);

    // Read from the screen where the window lies, as a person would see it.
    int x = 0, y = 0;
    Window child = 0;
    const auto root = DefaultRootWindow (display);
    XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child);

    if (XImage* image = XGetImage (display, root, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) width * (size_t) height);

        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back (0xff000000u | ((uint32_t) XGetPixel (image, column, row) & 0xffffffu));

        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return pixels;
}

void keepRunningOnXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
