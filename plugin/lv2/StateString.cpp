#include "plugin/lv2/StateString.h"

namespace lv2state
{
namespace
{
constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr size_t largestBlock = 16u << 20;

int digitOf (char c) noexcept
{
    for (int i = 0; i < 64; ++i)
        if (alphabet[i] == c)
            return i;
    return -1;
}
} // namespace

juce::String encode (const juce::MemoryBlock& block)
{
    return block.toBase64Encoding();
}

std::optional<juce::MemoryBlock> decode (const char* text, size_t length)
{
    if (text == nullptr)
        return std::nullopt;
    // The framework's decoder reads the size with a signed conversion and allocates it before it
    // looks at the characters: "-1." or "4294967295." ask for gigabytes. Everything is checked here
    // first, and the bits are taken here too.
    size_t i = 0, size = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        size = size * 10 + (size_t) (text[i] - '0');
        if (size > largestBlock)
            return std::nullopt;
    }
    if (i == 0 || i >= length || text[i] != '.')
        return std::nullopt;
    const char* chars = text + i + 1;
    size_t numChars = length - i - 1;
    while (numChars > 0 && chars[numChars - 1] == '\0')
        --numChars;
    if (numChars * 6 < size * 8)
        return std::nullopt;

    juce::MemoryBlock block (size, true);
    auto* bytes = static_cast<unsigned char*> (block.getData());
    size_t bit = 0;
    for (size_t k = 0; k < numChars; ++k)
    {
        const int digit = digitOf (chars[k]);
        if (digit < 0)
            return std::nullopt;
        for (int b = 0; b < 6; ++b, ++bit)
            if (bit < size * 8 && ((digit >> b) & 1) != 0)
                bytes[bit >> 3] = (unsigned char) (bytes[bit >> 3] | (1u << (bit & 7)));
    }
    return block;
}
} // namespace lv2state
