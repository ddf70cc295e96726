#pragma once

// The per-sample gain computation of one oversampling path, in two builds: a
// baseline one for every x86-64 CPU and one for CPUs with AVX2 and FMA. Both
// sit behind plain functions so that no inline code is shared between files
// compiled for different instruction sets. This header has no inline code.

// Parameter targets and coefficients for one chunk at the path's rate.
struct GainKernelSettings
{
    float thresholdDb, ratio, link;
    float smoothing, attack, release, autoRelease, slowRise, slowFall, highPass;
    bool filterOff, autoReleaseOn;
};

// Signal state of one path carried from chunk to chunk (channel 1 unused in mono).
struct GainKernelState
{
    float envelopeDb[2], slowEnvelopeDb[2], hpfLastInput[2], hpfLastOutput[2];
    float smoothedThresholdDb, smoothedRatio, smoothedLink;
};

// Compresses numChannels (1 or 2) channels of numSamples samples in place and
// returns the largest gain reduction in dB among them. Never allocates.
using GainKernelFunction = float (*) (float* const* channels, int numChannels, int numSamples,
                                      const GainKernelSettings& settings, GainKernelState& state) noexcept;

struct GainKernel
{
    GainKernelFunction process;
    const char* name;
};

float compressWithSse2 (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept;

float compressWithAvx2 (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept;

constexpr GainKernel sse2GainKernel { compressWithSse2, "SSE2" };
constexpr GainKernel avx2GainKernel { compressWithAvx2, "AVX2+FMA" };

// True where the CPU and the operating system can run the AVX2+FMA kernel.
bool cpuRunsAvx2Kernel() noexcept;

// The kernel for this CPU: AVX2+FMA where the CPU and the operating system
// support it, else SSE2. The environment variable CORVALLINE_GAIN_KERNEL=sse2
// forces the baseline, for testing and measuring it on any machine; it does so
// for the oversampler's kernel as well, which is chosen the same way.
GainKernel chooseGainKernel() noexcept;
