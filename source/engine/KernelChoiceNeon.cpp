// On 64-bit ARM every CPU has NEON, so there is one kernel set and nothing to detect.
#include "GainKernel.h"
#include "OversamplerKernel.h"

GainKernel chooseGainKernel() noexcept
{
    return neonGainKernel;
}

OversamplerKernel chooseOversamplerKernel() noexcept
{
    return neonOversamplerKernel;
}
