#pragma once

#include "processor/Corvalline.h"

#include <catch2/catch.hpp>

#include <array>
#include <cmath>

// Counts the gestures and value changes that reach the host for one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++valueChanges; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, valueChanges = 0;
};

// Drives one processor the way a host does: sample rate and block size first,
// then prepareToPlay, then blocks of a steady sine. The sine's period of 64
// samples makes every block of 64 samples or more peak at exactly `amplitude`.
class ProcessorHarness
{
public:
    static constexpr int sinePeriod = 64;

    explicit ProcessorHarness (double sampleRateToUse = 48000.0, int blockSizeToUse = 512)
        : rate (sampleRateToUse), blockSize (blockSizeToUse), block (2, blockSizeToUse)
    {
    }

    void set (const char* id, float plainValue) { processor.setParameterPlain (id, plainValue); }

    // 1x, ratio 1, output 0 dB, mix 100 %: the output is exactly the delayed input.
    void useIdentitySettings()
    {
        set (ParameterIds::oversampling, 0.0f);
        set (ParameterIds::ratio, 1.0f);
        set (ParameterIds::output, 0.0f);
        set (ParameterIds::mix, 100.0f);
    }

    void prepare()
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    // One block of the sine (0 gives silence); `hostBypass` uses the host's bypassed call.
    void process (float amplitude, bool hostBypass = false)
    {
        for (int i = 0; i < blockSize; ++i, ++position)
        {
            const auto phase = juce::MathConstants<double>::twoPi * (double) (position % sinePeriod) / sinePeriod;
            const auto value = amplitude * (float) std::sin (phase);
            block.setSample (0, i, value * channelShares[0]);
            block.setSample (1, i, value * channelShares[1]);
        }

        processBuffer (block, hostBypass);
    }

    void process (int numBlocks, float amplitude)
    {
        for (int i = 0; i < numBlocks; ++i)
            process (amplitude);
    }

    void processBuffer (juce::AudioBuffer<float>& buffer, bool hostBypass = false)
    {
        if (hostBypass)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }

    // Processes sine blocks until a running measurement ends; returns how many.
    int blocksUntilMeasurementEnds (float amplitude, int limit = 100000)
    {
        for (int n = 1; n <= limit; ++n)
        {
            process (amplitude);

            if (matchState() != LevelMatchState::measuring)
                return n;
        }

        return -1;
    }

    // Requests a measurement and runs it to its end; returns the number of blocks.
    int measure (float amplitude)
    {
        REQUIRE (processor.requestLevelMatch());
        return blocksUntilMeasurementEnds (amplitude);
    }

    LevelMatchState matchState() const { return processor.getLevelMatchStatus().state; }
    float outputDb() const { return processor.getParameterPlain (ParameterIds::output); }

    Corvalline processor;
    // Each channel's share of the sine ({ 0, 1 }: the right channel alone).
    std::array<float, 2> channelShares { 1.0f, 1.0f };
    const double rate;
    const int blockSize;

private:
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    juce::int64 position = 0;
};
