#pragma once

// One block's worth of parameter values, copied from the parameter tree at the
// start of every audio block. Levels and times in their own units, mix and link
// as fractions 0..1, quality as the oversampling mode index 0..3 (1x, 2x, 4x, 8x).
struct EngineParams
{
    float thresholdDb = -18.0f;
    float ratio = 2.0f;
    float attackMs = 30.0f;
    float releaseMs = 300.0f;
    float makeupDb = 0.0f;
    float mix = 1.0f;
    float hpfHz = 80.0f;
    float link = 1.0f;
    bool autoRelease = false;
    bool bypass = false;
    int quality = 1;
};
