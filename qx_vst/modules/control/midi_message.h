#pragma once
// Which MIDI messages the MIDI modules trust: a status byte first, at least
// the bytes its status calls for, and data bytes below 128 among them.
// Anything else is dropped whole, as the MIDI filter drops notes cut short.
#include <cstdint>

namespace qx {

// Bytes a message of this status needs; 1 for SysEx and undefined system
// statuses (whatever follows is theirs); 0 without a status byte.
inline int32_t MidiMessageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0)
    {
        const int32_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status)
    {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
    }
}

inline bool IsWholeMidiMessage(int32_t size, const uint8_t* bytes)
{
    if (size < 1 || !bytes)
        return false;
    const int32_t needed = MidiMessageLength(bytes[0]);
    if (needed == 0 || size < needed)
        return false;
    for (int32_t k = 1; k < needed; ++k)
        if (bytes[k] >= 0x80)
            return false;
    return true;
}

} // namespace qx
