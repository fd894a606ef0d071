#pragma once
// The texts of the SoundFont panel control: the channel settings text kept
// after the file name in its value, the item lists of its "Bank" and
// "Patch" plugs, and the range of its popup commands. GUI thread only.
#include <array>
#include <cstdint>
#include <string>

namespace qx {

class SoundfontBank;

struct SoundfontChannelEntry
{
    uint8_t patch = 0;
    uint8_t bank = 0;
    uint8_t on = 1;
};
using SoundfontChannelTable = std::array<SoundfontChannelEntry, 16>;

// The settings text is read only from this length on; a shorter one means
// the defaults.
constexpr size_t kSoundfontSettingsMinLength = 128;

// ",bbb ppp o" for each of the 16 channels (numbers right-aligned in 3),
// then a final ",".
std::wstring FormatChannelSettings(const SoundfontChannelTable& table);
// Reads a settings text into the table. A text shorter than 128 characters
// gives every channel bank 0, patch 0, on, and channel 10 bank 128 (answer
// false). Only the characters present are read: a field cut short or not a
// number reads 0, banks above 128 and patches above 127 are held there, and
// channels after the text's end keep the last flag read.
bool ParseChannelSettings(const std::wstring& text, SoundfontChannelTable& table);

// "Bank   0=0,Bank 128=128" for the banks 0..128 with a playable preset;
// "Bank 0" when there is none; "<none>" without a bank.
std::wstring SoundfontBankList(const SoundfontBank* bank);
// "  1 - Piano,  2 - Bright,  6 - Organ=5" for the playable patches of the
// bank (an item after a gap names its number); "<none>" without a bank or
// without any playable patch.
std::wstring SoundfontPatchList(const SoundfontBank* bank, int32_t bankNumber);

// Popup and plug commands by menu mode: 0 channel 0..15, 1 bank 0..128,
// 2 patch 0..127; any other mode takes nothing.
bool SoundfontCommandInRange(int32_t mode, int32_t value);

} // namespace qx
