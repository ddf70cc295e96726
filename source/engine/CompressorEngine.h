#pragma once

#include "DelayRing.h"
#include "EngineParams.h"
#include "OversamplingPath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The real-time signal path: four oversampling paths that share one latency, a
// crossfaded switch between them, the delay-aligned dry/wet mix, output gain and
// a smooth bypass. Knows nothing of the plug-in around it.
class CompressorEngine
{
public:
    static constexpr int numPaths = 4;
    static constexpr int chunkSize = OversamplingPath::maxChunkSize;
    static_assert (chunkSize <= StereoDelayRing::window, "the mix reads the delayed chunks in place");

    // Builds everything for the rate and channel count (1 or 2). May allocate.
    void prepare (double newSampleRate, int channels, const EngineParams& params);

    // Processes channels 0..numChannels-1 of the buffer in place. Never allocates.
    void process (juce::AudioBuffer<float>& buffer, const EngineParams& params) noexcept;

    int getLatencySamples() const noexcept { return totalLatency; }
    int getNumChannels() const noexcept { return numChannels; }
    int getCurrentPath() const noexcept { return currentPath; }
    bool isSwitchingModes() const noexcept { return incomingPath >= 0; }
    int getFadeLength() const noexcept { return fadeLength; }
    const OversamplingPath& getPath (int index) const noexcept { return paths[(size_t) index]; }
    // The compress-and-mix kernel chosen for this CPU in prepare.
    const char* getCompressAndMixKernelName() const noexcept { return paths[0].getCompressAndMixKernelName(); }

    // Results of the last process call, for metering and level matching.
    float getBlockGainReductionDb() const noexcept { return blockGainReductionDb; }
    float getBlockInputPeak() const noexcept { return blockInputPeak; }
    float getBlockOutputPeak() const noexcept { return blockOutputPeak; }
    double getBlockDryEnergy() const noexcept { return blockDryEnergy; }
    double getBlockOutputEnergy() const noexcept { return blockOutputEnergy; }

private:
    void setSmootherTargets (const EngineParams& params) noexcept;
    float outputGainFor (float outputDb) noexcept;
    void resetBlockResults() noexcept;
    void startModeSwitchIfNeeded (int requestedPath) noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer, int pos, int length, const EngineParams& params) noexcept;
    bool crossfadeIncoming (float* const* wet, const float* const* incoming, int length) noexcept;
    void mixAndMeasure (float* const* out, const float* const* dry, const float* const* wet, int length) noexcept;

    // The fields every block uses first, the paths' and the dry delay's
    // buffers behind them.
    float blockGainReductionDb = 0.0f;
    float blockInputPeak = 0.0f;
    float blockOutputPeak = 0.0f;
    double blockDryEnergy = 0.0;
    double blockOutputEnergy = 0.0;
    CompressAndMixKernel kernel = baselineCompressAndMixKernel;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetSmoother;
    // The output control's last setting and its gain factor.
    float lastOutputDb = 0.0f;
    float outputGain = 1.0f;
    double sampleRate = 48000.0;
    int numChannels = 2;
    int totalLatency = 0;
    int currentPath = 0;
    int incomingPath = -1;
    int fadeDelayLeft = 0;
    int fadeCounter = 0;
    int fadeLength = 1200;
    bool prepared = false;
    std::array<OversamplingPath, numPaths> paths;
    StereoDelayRing dryDelay;
};
