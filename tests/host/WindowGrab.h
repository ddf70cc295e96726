#pragma once

#include <cstdint>
#include <vector>

// The pixels a window shows on the X display, as 0xAARRGGBB with full alpha,
// row by row; the window's own contents and those of the windows inside it,
// such as a hosted plug-in's. Empty when the window cannot be read.
std::vector<uint32_t> grabWindowPixels (unsigned long window, int width, int height);

// Lets Xlib report errors without ending the process, as a GUI application's
// handler does; a console program that opens windows needs one.
void keepRunningOnXErrors();
