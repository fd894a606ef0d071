/*
 * Packs text into four-byte codes and back, and holds small integer helpers for time, byte order
 * and flag words.
 */
#include "qx_vst/engine/text/text_util_codes.h"

#include "qx_vst/platform/archive/text_encoding.h"


namespace qx {

int32_t WStringToFourCC(const std::wstring& text)
{
    // The four added spaces make units[0] to units[3] exist even for an empty text; longer text is
    // cut by the loop.
    const std::u16string units = ToUtf16(text + L"    ");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v * 256 + (uint32_t)units[i];
    return (int32_t)v;
}

std::wstring FourCCToString(int32_t code)
{
    std::wstring out;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const uint8_t b = (uint8_t)((uint32_t)code >> shift);
        if (b == 0)
            break;
        out.push_back((wchar_t)b);
    }
    return out;
}

int64_t MillisecondsToSamples(int32_t ms, int32_t rate)
{
    const int64_t m = ms, r = rate;
    // 1500 ms at 44100 gives 44100 + 500 * 44100 / 1000 = 66150.
    return (m / 1000) * r + (m % 1000) * r / 1000;
}

void SwapBytes32(uint32_t* words, int32_t count)
{
    if (!words)
        return;
    for (int32_t i = 0; i < count; ++i)
        words[i] = __builtin_bswap32(words[i]);
}

bool SetFlagBits(uint32_t& flags, uint32_t mask, bool set)
{
    const uint32_t before = flags;
    if (set)
        flags |= mask;
    else
        flags &= ~mask;
    return flags == before;
}

} // namespace qx
