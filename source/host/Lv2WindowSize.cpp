#include "Lv2WindowSize.h"

#include <X11/Xlib.h>

namespace
{
struct Geometry
{
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

bool readGeometry (Display* display, Window window, Geometry& g)
{
    Window root = 0;
    unsigned border = 0, depth = 0;
    return XGetGeometry (display, window, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth) != 0;
}
} // namespace

// A connection of its own: the window's X connection belongs to JUCE's copy inside this module.
WindowSizeAnnouncer::WindowSizeAnnouncer (unsigned long windowToAnnounce, unsigned long hostWindowToWatch)
    : display (windowToAnnounce != 0 && hostWindowToWatch != 0 ? XOpenDisplay (nullptr) : nullptr),
      window (windowToAnnounce),
      hostWindow (hostWindowToWatch)
{
}

WindowSizeAnnouncer::~WindowSizeAnnouncer()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

void WindowSizeAnnouncer::afterIdle()
{
    if (display == nullptr || announcementsLeft == 0)
        return;

    Geometry ours, host;

    if (! readGeometry (display, window, ours) || ! readGeometry (display, hostWindow, host))
        return;

    // Once the host's window holds ours, the host sees every later change as it happens.
    if (host.width >= ours.width && host.height >= ours.height)
    {
        announcementsLeft = 0;
        return;
    }

    --announcementsLeft;
    XMoveWindow (display, window, ours.x + 1, ours.y);
    XMoveWindow (display, window, ours.x, ours.y);
    XFlush (display);
}
