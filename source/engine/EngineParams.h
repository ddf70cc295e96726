#pragma once

// One block's worth of parameter values, copied from the parameter tree at the
// start of every audio block. Levels and times in their own units, mix and stereo
// link as fractions 0..1, oversampling as the mode index 0..3 (1x, 2x, 4x, 8x).
// The processor fills in every field from its parameter table, which holds the
// plug-in's defaults; the zeros here only keep a snapshot from holding garbage.
struct EngineParams
{
    // The sidechain high-pass filter is off below this cutoff.
    static constexpr float sidechainHpfOffBelowHz = 10.0f;

    float thresholdDb = 0.0f;
    float ratio = 0.0f;
    float attackMs = 0.0f;
    float releaseMs = 0.0f;
    float outputDb = 0.0f;
    float mix = 0.0f;
    float sidechainHpfHz = 0.0f;
    float stereoLink = 0.0f;
    bool autoRelease = false;
    bool bypass = false;
    int oversampling = 0;
};
