#include "GainKernel.h"

#include <cstdlib>
#include <cstring>

bool cpuRunsAvx2Kernel() noexcept
{
    // Unlike a bare CPUID test, these also require the OS to save the AVX registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

GainKernel chooseGainKernel() noexcept
{
    const char* forced = std::getenv ("CORVALLINE_GAIN_KERNEL");

    if (forced != nullptr && std::strcmp (forced, "sse2") == 0)
        return sse2GainKernel;

    return cpuRunsAvx2Kernel() ? avx2GainKernel : sse2GainKernel;
}
