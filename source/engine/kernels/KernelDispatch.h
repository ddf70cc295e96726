#pragma once

// Picks the kernels this CPU runs, once, when an engine is prepared.

#include "CompressAndMixKernel.h"
#include "OversamplerKernel.h"

#if ! defined(__aarch64__)
// True where the CPU and the operating system can run the AVX2+FMA kernels.
bool cpuRunsAvx2Kernel() noexcept;
#endif

// The kernels for this CPU: AVX2+FMA where the CPU and the operating system
// support it, else SSE2. The environment variable CORVALLINE_KERNEL=sse2
// forces the baseline of both, for testing and measuring it on any machine.
// On 64-bit ARM: the NEON kernels, the only ones.
CompressAndMixKernel chooseCompressAndMixKernel() noexcept;
OversamplerKernel chooseOversamplerKernel() noexcept;
