#pragma once

// The filtering of the half-band oversampler, in the same builds as the gain
// kernels (SSE2 for every x86-64 CPU, AVX2+FMA where it runs; NEON on 64-bit
// ARM) behind plain functions. This header has no inline code.
//
// Every line below is a linear buffer whose pointer marks the block's first
// new sample: its history lies in front of it (negative indices) and room for
// whole vectors beyond the block lies behind it. A block's work runs to whole
// vectors past its end, into that room; only its real samples become history.

constexpr int maxOversamplerStages = 3;

// Samples every line must hold behind a block's end for the kernels' whole vectors.
constexpr int oversamplerLineRoom = 128;

// Samples every line must hold in front of its history: the kernels may load a
// whole vector that starts there, though they use only its samples from the
// history on.
constexpr int oversamplerLineLead = 8;

// The taps a stage uses. A half-band filter of 4 M + 3 taps has M + 1 distinct
// even taps on each side of its centre tap of 0.5, and zeros in between.
struct HalfBandTaps
{
    const float* up;      // the up filter's even taps, doubled: the zero-stuffing gain of 2
    const float* down;    // the down filter's even taps
    float downCentre;     // the down filter's centre tap
    int upHalf, downHalf; // M of each filter
};

// One channel's lines. Stage s runs at 2^s times the base rate on its input side.
struct OversamplerLines
{
    float* up[maxOversamplerStages];   // each up stage's input; history 2 M + 1
    float* top;                        // the signal at the highest rate
    float* even[maxOversamplerStages]; // each down stage's input, split into its even
    float* odd[maxOversamplerStages];  // and odd samples; histories 2 M + 1 and M + 1
    float* base;                       // the down-sampled signal before the delay; history thiranLag
    float* delayed;                    // the same after the delay; history thiranLag
};

// The integer-latency delay is a first-order Thiran all-pass,
// y[n] = x[n - 1] + alpha (x[n] - y[n - 1]), substituted into itself until
// each output depends on the one thiranLag samples back: a whole vector of
// outputs then needs only earlier vectors, and every output has the same formula
// wherever a block starts.
constexpr int thiranLag = 8;

// Everything a kernel works on.
struct OversamplerJob
{
    HalfBandTaps stages[maxOversamplerStages];
    OversamplerLines lines[2];
    int numChannels; // 1 or 2
    int numStages;
    bool fractionalDelay;            // whether the Thiran all-pass rounds the latency up to whole samples
    float thiranTaps[thiranLag + 1]; // y[n] = sum of thiranTaps[j] x[n - j]
    float thiranFeedback;            //        + thiranFeedback y[n - thiranLag]
};

// Up-samples n samples of each input channel into lines[c].top (n * 2^stages samples).
using UpsampleFunction = void (*) (OversamplerJob& job, const float* const* input, int n) noexcept;

// Down-samples the top lines (n * 2^stages samples, after the gain engine) into
// n samples of each output channel.
using DownsampleFunction = void (*) (OversamplerJob& job, float* const* output, int n) noexcept;

struct OversamplerKernel
{
    UpsampleFunction up;
    DownsampleFunction down;
    const char* name;
};

#if defined(__aarch64__)
void upsampleWithNeon (OversamplerJob& job, const float* const* input, int n) noexcept;
void downsampleWithNeon (OversamplerJob& job, float* const* output, int n) noexcept;

constexpr OversamplerKernel neonOversamplerKernel { upsampleWithNeon, downsampleWithNeon, "NEON" };

// The kernel every CPU of this architecture runs; it gives the scalar filters' results to the bit.
constexpr OversamplerKernel baselineOversamplerKernel = neonOversamplerKernel;
#else
void upsampleWithSse2 (OversamplerJob& job, const float* const* input, int n) noexcept;
void downsampleWithSse2 (OversamplerJob& job, float* const* output, int n) noexcept;
void upsampleWithAvx2 (OversamplerJob& job, const float* const* input, int n) noexcept;
void downsampleWithAvx2 (OversamplerJob& job, float* const* output, int n) noexcept;

constexpr OversamplerKernel sse2OversamplerKernel { upsampleWithSse2, downsampleWithSse2, "SSE2" };
constexpr OversamplerKernel avx2OversamplerKernel { upsampleWithAvx2, downsampleWithAvx2, "AVX2+FMA" };

// The kernel every CPU of this architecture runs; it gives the scalar filters' results to the bit.
constexpr OversamplerKernel baselineOversamplerKernel = sse2OversamplerKernel;
#endif
