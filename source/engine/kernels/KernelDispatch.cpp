#include "KernelDispatch.h"

#include <cstdlib>
#include <cstring>

namespace
{
bool avx2KernelsChosen() noexcept
{
    const char* forced = std::getenv ("CORVALLINE_KERNEL");

    if (forced != nullptr && std::strcmp (forced, "sse2") == 0)
        return false;

    return cpuRunsAvx2Kernel();
}
} // namespace

bool cpuRunsAvx2Kernel() noexcept
{
    // Unlike a bare CPUID test, these also require the OS to save the AVX registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

CompressAndMixKernel chooseCompressAndMixKernel() noexcept
{
    return avx2KernelsChosen() ? avx2CompressAndMixKernel : sse2CompressAndMixKernel;
}

OversamplerKernel chooseOversamplerKernel() noexcept
{
    return avx2KernelsChosen() ? avx2OversamplerKernel : sse2OversamplerKernel;
}
