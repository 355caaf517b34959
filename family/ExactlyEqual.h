#pragma once

namespace family
{
// A deliberate exact comparison of floating-point values: a unity gain that skips work, a rate
// that has not changed, a zero that means nothing was added. Spelled out so that -Wfloat-equal
// keeps watching the comparisons that are not meant to be exact.
template <typename T>
constexpr bool exactlyEqual (T a, T b) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wfloat-equal"
#endif
    return a == b;
#if defined(__GNUC__) || defined(__clang__)
 #pragma GCC diagnostic pop
#endif
}
} // namespace family
