// A module that exports the LV2 entry points and, as a careless build would,
// two names besides: a function and a process-wide unique variable.
#include <array>
#include <cstdint>

extern "C" __attribute__ ((visibility ("default"))) const void* lv2_descriptor (uint32_t) { return nullptr; }
extern "C" __attribute__ ((visibility ("default"))) const void* lv2ui_descriptor (uint32_t) { return nullptr; }

namespace BinaryData
{
const char* getNamedResource (const char*, int& size)
{
    size = 0;
    return nullptr;
}
} // namespace BinaryData

inline std::array<int, 4> parameterTable { 1, 2, 3, 4 };

int* plantedTable() { return parameterTable.data(); }
