// The built LV2's window in a host that takes it in late, as a host on JUCE's
// LV2 hosting does when it is slow to handle its X events: the host watches our
// window only after the window has its size, and must still hear of it.
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>

#include "Lv2TestHost.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
int idle (const LV2UI_Descriptor& ui, LV2UI_Handle handle)
{
    const auto* interface = static_cast<const LV2UI_Idle_Interface*> (ui.extension_data (LV2_UI__idleInterface));
    REQUIRE (interface != nullptr);
    return interface->idle (handle);
}
} // namespace

TEST_CASE ("Our LV2 window tells a host that takes it in after it has its size how large it is")
{
    Display* display = XOpenDisplay (nullptr);
    REQUIRE (display != nullptr);
    // Xlib reports errors without ending the process, as in a GUI host.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    void* module = dlopen (CORVALLINE_LV2_BUNDLE "/libCorvalline.so", RTLD_NOW | RTLD_LOCAL);
    INFO (dlerror());
    REQUIRE (module != nullptr);

    using PluginEntry = const LV2_Descriptor* (*) (uint32_t);
    using UiEntry = const LV2UI_Descriptor* (*) (uint32_t);
    const auto* plugin = reinterpret_cast<PluginEntry> (dlsym (module, "lv2_descriptor")) (0);
    const auto* ui = reinterpret_cast<UiEntry> (dlsym (module, "lv2ui_descriptor")) (0);
    REQUIRE (plugin != nullptr);
    REQUIRE (ui != nullptr);

    UridMap urids;
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature* pluginFeatures[] { &mapFeature, nullptr };
    LV2_Handle instance = plugin->instantiate (plugin, 48000.0, CORVALLINE_LV2_BUNDLE "/", pluginFeatures);
    REQUIRE (instance != nullptr);

    // The host's window for ours starts at 1 x 1, as JUCE's does.
    const auto hostWindow = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow (display, hostWindow);
    XSync (display, False);

    const LV2_Feature parentFeature { LV2_UI__parent, (void*) (uintptr_t) hostWindow };
    const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, instance };
    const LV2_Feature* uiFeatures[] { &mapFeature, &parentFeature, &instanceFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle window = ui->instantiate (
        ui, plugin->URI, CORVALLINE_LV2_BUNDLE "/", [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
        nullptr, &widget, uiFeatures);
    REQUIRE (window != nullptr);
    const auto ourWindow = (Window) (uintptr_t) widget;

    // Our window gets its size; only then does the host start to watch it.
    idle (*ui, window);
    XSync (display, False);
    XWindowAttributes attributes {};
    REQUIRE (XGetWindowAttributes (display, ourWindow, &attributes) != 0);
    CHECK (attributes.width == 1000);
    CHECK (attributes.height == 650);
    XSelectInput (display, ourWindow, StructureNotifyMask);
    XSync (display, False);

    bool heard = false;

    for (int call = 0; call < 10 && ! heard; ++call)
    {
        idle (*ui, window);
        XSync (display, False);

        XEvent event;
        while (XCheckTypedWindowEvent (display, ourWindow, ConfigureNotify, &event))
            heard = heard || (event.xconfigure.width == attributes.width && event.xconfigure.height == attributes.height);
    }

    CHECK (heard);

    // Once the host's window holds ours, the window stays where it is.
    XResizeWindow (display, hostWindow, (unsigned) attributes.width, (unsigned) attributes.height);
    XSync (display, False);
    idle (*ui, window);
    XSync (display, False);
    XEvent event;
    while (XCheckTypedWindowEvent (display, ourWindow, ConfigureNotify, &event)) {}

    for (int call = 0; call < 5; ++call)
        idle (*ui, window);

    XSync (display, False);
    CHECK_FALSE (XCheckTypedWindowEvent (display, ourWindow, ConfigureNotify, &event));

    ui->cleanup (window);
    plugin->cleanup (instance);
    XDestroyWindow (display, hostWindow);
    XCloseDisplay (display);
}
