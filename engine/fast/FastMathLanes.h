#pragma once

// The lane formulas of log10 and 10^x (FastMath.h) in the registers of this build: four floats to a
// register in the baseline build, eight in the AVX2 build (BuildBaseline.cpp, BuildAvx2.cpp). The
// operations on each lane are the same in both, so are the results.

#include "engine/FastMath.h"
#include "engine/Lanes.h"

namespace thrack
{
namespace fastmath
{
namespace stretch_loops
{
using F4 = Floats4;
using I4 = Ints4;
using F8 = Floats8;
using I8 = Ints8;

// The registers of the build this is compiled for: eight floats in the AVX2 build, four elsewhere.
#if defined(__AVX2__)
typedef F8 BuildFloats;
typedef I8 BuildInts;
#else
typedef F4 BuildFloats;
typedef I4 BuildInts;
#endif
} // namespace stretch_loops
} // namespace fastmath
} // namespace thrack
