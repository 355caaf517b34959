// The engine's fast loops built for AVX2 (this file alone is compiled with -mavx2, see
// engine/CMakeLists.txt; Builds.h). An engine runs them only where the processor has AVX2.

#include "engine/fast/Builds.h"

#if defined(THRACK_HAS_AVX2_BUILD)
 #define THRACK_BUILD avx2
 #include "engine/fast/BuildEntries.h"
#endif
