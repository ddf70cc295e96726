#pragma once

// The per-sample gain computation of one oversampling path and the engine's
// output mix, in two builds on x86-64: a baseline one for every CPU and one for
// CPUs with AVX2 and FMA; on 64-bit ARM in one NEON build. They sit behind
// plain functions so that no inline code is shared between files compiled for
// different instruction sets. This header has no inline code.

// Parameter targets and coefficients for one chunk at the path's rate.
struct GainKernelSettings
{
    float thresholdDb, ratio, stereoLink;
    float smoothing, attack, release, autoRelease, slowRise, slowFall, sidechainHpf; // sidechainHpf: the filter's coefficient
    bool sidechainHpfOff, autoReleaseOn;
};

// Signal state of one path carried from chunk to chunk (channel 1 unused in mono).
struct GainKernelState
{
    float envelopeDb[2], slowEnvelopeDb[2], sidechainHpfLastInput[2], sidechainHpfLastOutput[2];
    float smoothedThresholdDb, smoothedRatio, smoothedStereoLink;
};

// Compresses numChannels (1 or 2) channels of numSamples samples in place and
// returns the largest gain reduction in dB among them. Never allocates.
using CompressFunction = float (*) (float* const* channels, int numChannels, int numSamples,
                                    const GainKernelSettings& settings, GainKernelState& state) noexcept;

// The mix amount, output gain and wet share (1 - bypass) for a chunk: one
// value each, or one per sample while any of them ramps.
struct MixAmounts
{
    const float* mix;
    const float* gain;
    const float* wet;
    bool perSample;
};

// Levels of a chunk: the peaks keep the larger of their previous value and the
// chunk's; the energies are the chunk's, per channel.
struct MixLevels
{
    float inputPeak, outputPeak;
    double dryEnergy[2], outputEnergy[2];
};

// Replaces the input in io with out = (1 - w) dry + w (n g wet + (1 - n) dry),
// in exactly that order of operations, for numChannels (1 or 2) channels, and
// measures the input's and the output's peaks and the dry and output energies.
// Never allocates.
using MixFunction = void (*) (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                              int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept;

struct CompressAndMixKernel
{
    CompressFunction compress;
    MixFunction mix;
    const char* name;
};

#if defined(__aarch64__)
float compressWithNeon (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept;

void mixWithNeon (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                  int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept;

constexpr CompressAndMixKernel neonCompressAndMixKernel { compressWithNeon, mixWithNeon, "NEON" };

// The kernel every CPU of this architecture runs.
constexpr CompressAndMixKernel baselineCompressAndMixKernel = neonCompressAndMixKernel;
#else
float compressWithSse2 (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept;

float compressWithAvx2 (float* const* channels, int numChannels, int numSamples,
                        const GainKernelSettings& settings, GainKernelState& state) noexcept;

void mixWithSse2 (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                  int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept;

void mixWithAvx2 (float* const* io, const float* const* dry, const float* const* wet, int numChannels,
                  int numSamples, const MixAmounts& amounts, MixLevels& levels) noexcept;

constexpr CompressAndMixKernel sse2CompressAndMixKernel { compressWithSse2, mixWithSse2, "SSE2" };
constexpr CompressAndMixKernel avx2CompressAndMixKernel { compressWithAvx2, mixWithAvx2, "AVX2+FMA" };

// The kernel every CPU of this architecture runs.
constexpr CompressAndMixKernel baselineCompressAndMixKernel = sse2CompressAndMixKernel;
#endif
