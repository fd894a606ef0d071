#pragma once
// Codes shared by plugs, parameters and both module interfaces.
#include <cstdint>
#include <limits>

namespace qx {

enum EPlugDataType : int32_t
{
    DT_ENUM = 0,
    DT_TEXT = 1,
    DT_MIDI = 2,
    DT_DOUBLE = 3,
    DT_BOOL = 4,
    DT_FSAMPLE = 5, // audio-rate stream, one float per sample, 1.0 = 10 V
    DT_FLOAT = 6,
    DT_INT = 8,
    DT_BLOB = 10,
};

// Stored projects, host chunks and module libraries of both interfaces carry these codes.
static_assert(DT_ENUM == 0);
static_assert(DT_TEXT == 1);
static_assert(DT_MIDI == 2);
static_assert(DT_DOUBLE == 3);
static_assert(DT_BOOL == 4);
static_assert(DT_FSAMPLE == 5);
static_assert(DT_FLOAT == 6);
static_assert(DT_INT == 8);
static_assert(DT_BLOB == 10);

enum EDirection : int32_t
{
    DR_IN = 0,
    DR_OUT = 1,
};

enum EStreamState : int32_t
{
    ST_STOP = 0,
    ST_STATIC = 1,
    ST_RUN = 2,
};

// Module flags: the flags word of every EventProcessor.
enum ModuleFlags : uint32_t
{
    UGF_VOICE_COMBINER = 0x2,
    UGF_POLYPHONIC = 0x4,
    UGF_POLY_UP_DONE = 0x8,
    UGF_POLY_DOWN_DONE = 0x10,
    UGF_VOICE_CONTROLLER = 0x20,
    UGF_NO_POLYPHONY = 0x40,
    UGF_SUSPENDED = 0x80,
    UGF_OPEN = 0x100,
    UGF_NEVER_SUSPEND = 0x200,
    UGF_VOICE_MUTE_DEFAULT_ON = 0x400,
    UGF_AUTOMATOR = 0x2000,
    UGF_FULL_VOICE_SET = 0x100000,
    UGF_VOICE_MUTE = 0x200000,
    UGF_DEFAULT_SETTER = 0x400000,
};

// Plug flags.
enum PlugFlags : uint32_t
{
    PF_POLYPHONIC_INPUT = 0x2,
    PF_POLYPHONIC_REACHED = 0x4,
    PF_ADDER_INPUT = 0x10,
    PF_VALUE_CHANGED = 0x20,
    PF_OWNS_STORAGE = 0x40,
    PF_PARAMETER = 0x80,
    PF_HOST_CONTROL = 0x100,
    PF_OLD_SDK_FLAG = 0x200,
    // A container plug that carries a signal across the boundary.
    PF_BOUNDARY = 0x1000,
};

constexpr int64_t kTimeNever = std::numeric_limits<int64_t>::max();

// Handle of the audio master on the DSP side and of the application on the GUI side.
constexpr int32_t kMasterHandle = -4;
// First run-time handle; later ones count down.
constexpr int32_t kFirstRuntimeHandle = -20;

// Big-endian four-character code: first character in the most significant byte.
constexpr int32_t FourCC(const char (&s)[5])
{
    return (int32_t)(((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) |
                     ((uint32_t)(uint8_t)s[2] << 8) | (uint32_t)(uint8_t)s[3]);
}
constexpr int32_t FourCC(const char (&s)[4])
{
    return (int32_t)(((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) |
                     ((uint32_t)(uint8_t)s[2] << 8));
}

} // namespace qx
