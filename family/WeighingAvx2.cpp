// The stereo K-weighting loop built for AVX2 (this file alone is compiled with -mavx2, see
// CMakeLists.txt): the pipelined arrangement of WeighingLoop.h on four lanes of doubles, one
// 256-bit register. IoStage.cpp calls it only where the processor has AVX2.

#if defined(__x86_64__) || defined(_M_X64)
 #include "family/WeighingLoop.h"

namespace family
{
namespace weighing
{
double stereoLoopAvx2 (const float* x0, const float* x1, int n, const Sections& c, double (&states)[2][4], double* squares) noexcept
{
    // The pipeline fills with the first four samples and empties with two; shorter blocks take
    // the pair form, which gives the same results.
    if (n < 4)
        return stereoLoop (x0, x1, n, c, states, squares);
    return pipelinedStereoLoop<Doubles4> (x0, x1, n, c, states, squares);
}
} // namespace weighing
} // namespace family
#endif
