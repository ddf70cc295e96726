#pragma once

#include "processor/Corvalline.h"

// A level match asked for and not yet ended, as a click on MATCH LEVEL leaves it
// until audio arrives. A finished match is handed on within a timer tick, so a
// match under way is what a state or preset load can meet.
inline bool startLevelMatch (Corvalline& processor)
{
    return processor.requestLevelMatch();
}

inline bool levelMatchUnderWay (const Corvalline& processor)
{
    const auto status = processor.getLevelMatchStatus();
    return status.requested || status.state == LevelMatchState::measuring;
}
