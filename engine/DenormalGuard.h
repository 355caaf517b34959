#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
 #include <xmmintrin.h>
 #define THRACK_SSE_CSR 1
#endif

namespace thrack
{
// Flush denormal results to zero and treat denormal inputs as zero while the engine runs; the
// caller's mode comes back on every exit.
struct DenormalGuard
{
#if defined(THRACK_SSE_CSR)
    unsigned int saved;
    DenormalGuard() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); } // FTZ | DAZ
    ~DenormalGuard() { _mm_setcsr (saved); }
#elif defined(__aarch64__)
    std::uint64_t saved;
    DenormalGuard() noexcept
    {
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushing = saved | (std::uint64_t (1) << 24); // FZ
        asm volatile ("msr fpcr, %0" : : "r"(flushing));
    }
    ~DenormalGuard() { asm volatile ("msr fpcr, %0" : : "r"(saved)); }
#else
    DenormalGuard() noexcept {}
#endif
    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;
};
} // namespace thrack
