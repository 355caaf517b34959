// The engine's fast loops built for the baseline instruction set of the target (Builds.h).

#define THRACK_BUILD baseline
#include "engine/fast/BuildEntries.h"
