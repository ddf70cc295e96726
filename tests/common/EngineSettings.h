#pragma once

#include "engine/EngineParams.h"

// Moderate bus compression, every field set, for tests and measurements of
// the engine alone: they see none of the plug-in's parameter defaults, and
// change only what they are about.
inline EngineParams moderateEngineSettings()
{
    EngineParams p;
    p.thresholdDb = -18.0f;
    p.ratio = 2.0f;
    p.attackMs = 30.0f;
    p.releaseMs = 300.0f;
    p.outputDb = 0.0f;
    p.mix = 1.0f;
    p.sidechainHpfHz = 80.0f;
    p.stereoLink = 1.0f;
    p.autoRelease = false;
    p.bypass = false;
    p.oversampling = 1;
    return p;
}
