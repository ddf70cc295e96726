// On 64-bit ARM every CPU has NEON, so there is one kernel set and nothing to detect.
#include "KernelDispatch.h"

CompressAndMixKernel chooseCompressAndMixKernel() noexcept
{
    return neonCompressAndMixKernel;
}

OversamplerKernel chooseOversamplerKernel() noexcept
{
    return neonOversamplerKernel;
}
