// Read before JUCE's VST3 wrapper on Windows (source/CMakeLists.txt), whose
// factory function works, renamed, behind the module's own (host/Vst3Entry.cpp).
// The VST3 SDK marks that function dllexport, and the linker exports whatever
// an object file marks, whatever a .def file or --exclude-symbols says: JUCE's
// renamed factory would stand in the module's export table beside ours. So the
// SDK's platform header is read first, here, and its export mark taken back
// before the wrapper declares or defines the function. JUCE's InitDll and
// ExitDll are marked on their own and stay exported.
#pragma once

#include <pluginterfaces/base/fplatform.h>

#undef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL
