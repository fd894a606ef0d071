#pragma once
// The scrambling of the packed project, shared by the runtime (descramble)
// and the packer (scramble). Both must use these constants; changing one
// makes every packed plug-in unreadable. docs/resource.md has the layout.
//
// The walk visits bytes from the start: each visited byte is XORed with
// kMask, and bit kStepBit of the byte as stored (scrambled) picks the step to
// the next visited byte. Bytes that are stepped over stay as they are. This
// only keeps the project from being read as plain text; it is no protection.
#include <cstddef>
#include <cstdint>

namespace qx::resource {

// The project's resource in the library's directory.
inline constexpr char kProjectResourceType[] = "QX1";
inline constexpr uint32_t kProjectResourceId = 165;

inline constexpr uint8_t kScrambleMask = 0xA7;
inline constexpr uint8_t kScrambleStepBit = 0x10;
inline constexpr size_t kScrambleStepIfSet = 1;
inline constexpr size_t kScrambleStepIfClear = 3;

inline void Descramble(uint8_t* bytes, size_t length)
{
    size_t i = 0;
    while (i < length)
    {
        const uint8_t stored = bytes[i];
        bytes[i] = static_cast<uint8_t>(stored ^ kScrambleMask);
        i += (stored & kScrambleStepBit) ? kScrambleStepIfSet : kScrambleStepIfClear;
    }
}

inline void Scramble(uint8_t* bytes, size_t length)
{
    size_t i = 0;
    while (i < length)
    {
        const uint8_t stored = static_cast<uint8_t>(bytes[i] ^ kScrambleMask);
        bytes[i] = stored;
        i += (stored & kScrambleStepBit) ? kScrambleStepIfSet : kScrambleStepIfClear;
    }
}

} // namespace qx::resource
