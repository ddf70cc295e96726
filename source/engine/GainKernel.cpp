#include "GainKernel.h"

#include <cstdlib>
#include <cstring>

GainKernel chooseGainKernel() noexcept
{
    const char* forced = std::getenv ("CORVALLINE_GAIN_KERNEL");

    if (forced != nullptr && std::strcmp (forced, "sse2") == 0)
        return { compressWithSse2, "SSE2" };

    // Unlike a bare CPUID test, these also require the OS to save the AVX registers.
    __builtin_cpu_init();

    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return { compressWithAvx2, "AVX2+FMA" };

    return { compressWithSse2, "SSE2" };
}
