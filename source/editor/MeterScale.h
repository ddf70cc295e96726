#pragma once

// The gain-reduction meter's scale: a segment per third of a decibel, 60 of them
// for 20 dB.
namespace MeterScale
{
constexpr int segments = 60;
constexpr float segmentsPerDb = 3.0f;

// Segment i is lit above i thirds of a decibel, so the lit ones are always the first few.
inline int litSegments (float reductionDb)
{
    int lit = 0;

    while (lit < segments && reductionDb > (float) lit / segmentsPerDb)
        ++lit;

    return lit;
}
} // namespace MeterScale
