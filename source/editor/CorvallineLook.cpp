#include "CorvallineLook.h"

CorvallineLook::CorvallineLook() = default;
