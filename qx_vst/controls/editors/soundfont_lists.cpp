/*
 * Turns the channel table into its settings text and back, and builds the item lists and range
 * check for choosing a bank or patch. Writing and reading share one fixed layout, so a change in
 * FormatChannelSettings needs matching offsets in ParseChannelSettings. Nothing is kept between
 * calls; the list builders ask the bank afresh and accept a null one.
 */
#include "qx_vst/controls/editors/soundfont_lists.h"

#include <algorithm>

#include "qx_vst/engine/sampling/soundfont_bank.h"

namespace qx {

namespace {
std::wstring RightAligned(int32_t value, size_t width)
{
    std::wstring s = std::to_wstring(value);
    return s.size() < width ? std::wstring(width - s.size(), L' ') + s : s;
}

// The number in the `width` characters at `pos`, as far as the text has them.
int32_t NumberAt(const std::wstring& text, size_t pos, size_t width)
{
    if (pos >= text.size())
        return 0;
    const std::wstring field = text.substr(pos, width);
    int32_t v = 0;
    bool digits = false;
    for (wchar_t c : field)
    {
        if (c == L' ' && !digits)
            continue;
        // A comma, a sign or a space after the first digit ends the number, so the result is never
        // negative; the width of 3 used here keeps it at 999 or less.
        if (c < L'0' || c > L'9')
            break;
        v = v * 10 + (c - L'0');
        digits = true;
    }
    return v;
}
} // namespace

std::wstring FormatChannelSettings(const SoundfontChannelTable& table)
{
    std::wstring s;
    for (const SoundfontChannelEntry& e : table)
        s += L"," + RightAligned(e.bank, 3) + L" " + RightAligned(e.patch, 3) + L" " + (e.on ? L"1" : L"0");
    return s + L",";
}

bool ParseChannelSettings(const std::wstring& text, SoundfontChannelTable& table)
{
    if (text.size() < kSoundfontSettingsMinLength)
    {
        for (SoundfontChannelEntry& e : table)
            e = SoundfontChannelEntry{};
        table[9].bank = 128; // percussion
        return false;
    }
    size_t p = 1;
    uint8_t on = 1;
    for (SoundfontChannelEntry& e : table)
    {
        // Held before the narrowing cast: 300 becomes 128, while casting first would give 44.
        e.bank = (uint8_t)std::min(NumberAt(text, p, 3), 128);
        e.patch = (uint8_t)std::min(NumberAt(text, p + 4, 3), 127);
        const size_t next = p < text.size() ? text.find(L',', p) : std::wstring::npos;
        const size_t end = next == std::wstring::npos ? text.size() : next;
        // An entry takes ten characters with its comma: for p = 1 the patch starts at 5, the flag
        // is at 9, and the next entry starts at 11. Without a flag before the comma, the previous
        // channel's carries on.
        if (end > p + 8)
            on = text[p + 8] == L'1' ? 1 : 0;
        e.on = on;
        p = next == std::wstring::npos ? text.size() : next + 1;
    }
    return true;
}

std::wstring SoundfontBankList(const SoundfontBank* bank)
{
    if (!bank)
        return L"<none>";
    std::wstring list;
    for (int32_t b = 0; b <= 128; ++b)
    {
        if (bank->getPresetCount() == 0 || bank->isBankRomOnly(b))
            continue;
        if (!list.empty())
            list += L",";
        list += L"Bank " + RightAligned(b, 3) + L"=" + std::to_wstring(b);
    }
    return list.empty() ? L"Bank 0" : list;
}

std::wstring SoundfontPatchList(const SoundfontBank* bank, int32_t bankNumber)
{
    if (!bank)
        return L"<none>";
    std::wstring list;
    int32_t position = 0;
    for (int32_t p = 0; p <= 127; ++p)
    {
        if (bank->getPresetStatus(bankNumber, p) != 0)
            continue;
        if (!list.empty())
            list += L",";
        list += RightAligned(p + 1, 3) + L" - " + bank->getPresetName(bankNumber, p);
        // position does not catch up after a gap, so later items name their numbers too: patches
        // 0, 5 and 6 give "=5" and "=6".
        if (p != position)
            list += L"=" + std::to_wstring(p);
        ++position;
    }
    return list.empty() ? L"<none>" : list;
}

bool SoundfontCommandInRange(int32_t mode, int32_t value)
{
    switch (mode)
    {
    case 0: return value >= 0 && value <= 15;
    case 1: return value >= 0 && value <= 128;
    case 2: return value >= 0 && value <= 127;
    default: return false;
    }
}

} // namespace qx
