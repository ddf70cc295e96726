#pragma once

struct _XDisplay;

// A host on JUCE's LV2 hosting embeds our window in a window of its own that
// starts at 1 x 1 and takes its size only from our window's ConfigureNotify
// events that come after the host has taken our window in. Our window gets its
// size while it is made; a host that is slow to handle its X events (a loaded
// machine) takes the window in after that, and then shows it through a 1 x 1
// hole: the user sees a black window. While the host's window is smaller than
// ours, each idle call moves our window by a pixel and back, which the host
// sees as a ConfigureNotify. (A synthetic ConfigureNotify sent to our window
// does not reach that host's handler.)
class WindowSizeAnnouncer
{
public:
    WindowSizeAnnouncer (unsigned long window, unsigned long hostWindow);
    ~WindowSizeAnnouncer();

    WindowSizeAnnouncer (const WindowSizeAnnouncer&) = delete;
    WindowSizeAnnouncer& operator= (const WindowSizeAnnouncer&) = delete;

    void afterIdle();

private:
    // A host that keeps its window smaller on purpose is not told forever.
    static constexpr int maxAnnouncements = 120;

    _XDisplay* display = nullptr;
    unsigned long window;
    unsigned long hostWindow;
    int announcementsLeft = maxAnnouncements;
};
