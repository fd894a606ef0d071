#pragma once
// The binary contract of the older module interface, shared by the runtime
// and the module libraries ("*.qxm") built on it. One LP64 layout: records
// keep their field order with natural alignment, every word that carries a
// pointer is pointer-sized, dispatch and callbacks take index and value as
// intptr_t and answer intptr_t (some opcodes carry pointers there). Offsets
// are fixed (docs/module-interface-older.md) and pinned below; change nothing
// here without changing every library.
//
// Narrow text is null-terminated Windows-1252; wide text is UTF-16.
// Nothing may throw across this boundary.
#include <cstddef>
#include <cstdint>

namespace qx::sdk2 {

// "QXP{" and "QXPM", first character in the most significant byte.
inline constexpr int32_t kDspMagic = 0x5158507B;
inline constexpr int32_t kGuiMagic = 0x5158504D;
inline constexpr int32_t kBlockVersion = 1;
inline constexpr int32_t kHostVersion = 121050;

// makeModule kinds.
inline constexpr int32_t kKindDsp = 1;
inline constexpr int32_t kKindGui = 2;

// Dispatch entry and host callback: (block, opcode, index, value, ptr, opt).
using QXDispatch = intptr_t (*)(void* block, int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                                float opt);
using QXHostCallback = QXDispatch;
// Process entry of a makeModule object: (object, buffer offset, sample count).
using QXProcess = void (*)(void* object, int32_t offset, int32_t count);
// Process entry of an older-entry object: (block, buffer offset, sample count).
using QXLegacyProcess = void (*)(void* block, int32_t offset, int32_t count);

struct QxEvent;
using QXEventEntry = void (*)(void* object, QxEvent* event);
// A delayed call (event type 21): the function in the event's ptr field,
// called with the object the event entry received as its context.
using QXDelayedCall = void (*)(void* object);

// The two library entries.
struct QXModuleProperties;
using QXGetModuleProperties = int32_t (*)(int32_t index, QXModuleProperties* properties);
using QXMakeModule = void* (*)(int32_t index, int32_t kind, QXHostCallback callback, void* hostData);
// The oldest libraries' single entry.
using QXLegacyMain = void* (*)(QXHostCallback callback);

enum EDirection : int32_t
{
    DR_IN = 0,
    DR_OUT = 1,
};

enum EPlugDataType : int32_t
{
    DT_ENUM = 0,
    DT_TEXT = 1,
    DT_MIDI = 2,
    DT_DOUBLE = 3,
    DT_BOOL = 4,
    DT_FSAMPLE = 5,
    DT_FLOAT = 6,
    DT_INT = 8,
    DT_BLOB = 10,
};

// Pin flags.
inline constexpr int32_t IO_AUTODUPLICATE = 0x8;
inline constexpr int32_t IO_PRIVATE = 0x100;
inline constexpr int32_t IO_TEXT_1252 = 0x200; // text in code page 1252; audio without it gains 0x1
inline constexpr int32_t IO_UI_COMMUNICATION = 0x400;
inline constexpr int32_t IO_UI_AND_DSP = 0x8000;
inline constexpr int32_t IO_PATCH_STORE = 0x10000;

enum state_type : int32_t
{
    ST_STOP = 0,
    ST_ONE_OFF = 1,
    ST_RUN = 2,
};

struct QXModuleProperties
{
    const char* name;
    const char* id;
    const char* about;
    int32_t flags;
    int32_t gui_flags;
    int32_t sdk_version;
};

// The DSP block made by makeModule (inside the module's object; zeroed by it).
struct QXMod_struct_base2
{
    int32_t magic;
    int32_t version;
    void* hostData;
    void* object;
    int32_t reserved0;
    QXDispatch dispatcher;
    QXProcess process; // the module may replace it and then sends opcode 22
    QXEventEntry event;
    int32_t reserved[4];
};

// The GUI block made by makeModule.
struct QXGUI_struct_base
{
    int32_t magic;
    int32_t version;
    QXDispatch dispatcher;
    void* hostData;
    void* object;
    int32_t reserved[5];
};

// The block an older-entry library's main returns. The host reads and writes
// only magic, dispatcher, hostSlot and process; the rest is the module's.
// Word n of the original layout lies at 8 n.
struct QXLegacyBlock
{
    int32_t magic;
    int32_t moduleWord0;
    QXDispatch dispatcher;
    intptr_t moduleWords1[4];
    void* hostSlot;
    intptr_t moduleWords2[4];
    QXLegacyProcess process;
};

struct QXPinProperties
{
    void* variable; // audio: the float* that receives the buffer; text: a char*
    int32_t direction;
    int32_t datatype;
    const char* name;
    const char* defaultValue;
    const char* extra;
    int32_t flags;
    int32_t spare;
};

// time_stamp: the low 32 bits of the sample clock. Types: 0 pin status (int1
// state, ptr the pin index), 2 MIDI (int1 the bytes, status in the low byte;
// int2 the MIDI input's ordinal), 21 delayed call (ptr a QXDelayedCall).
struct QxEvent
{
    int32_t time_stamp;
    int32_t type;
    int32_t int1;
    int32_t int2;
    void* ptr;
    QxEvent* next;
};

// DSP opcode 15 (and GUI opcode 21): a call of the VST 2 host.
struct QXHostCall
{
    int32_t opcode;
    intptr_t index;
    intptr_t value;
    void* ptr;
    float opt;
};

// DSP opcode 13's answer: {1, size of the process member, its address, build}.
struct QXProcessRecord
{
    int32_t one;
    int32_t memberSize;
    const void* member;
    int32_t build;
};

struct QXWndInfo
{
    int32_t width;
    int32_t height;
    void* view;
};

struct qxpoint
{
    int32_t x;
    int32_t y;
};

inline constexpr int32_t kEventPinStatus = 0;
inline constexpr int32_t kEventMidi = 2;
inline constexpr int32_t kEventDelayedCall = 21;

// Host-to-DSP opcodes.
enum QXDspOpcode : int32_t
{
    QXD_OPEN = 0,
    QXD_CLOSE = 1,
    QXD_SAMPLE_RATE = 2,
    QXD_BLOCK_SIZE = 3,
    QXD_ID_TEXT = 4,
    QXD_NAME_TEXT = 5,
    QXD_PIN_PROPERTIES = 6,
    QXD_EVENT = 7,
    QXD_RESUME = 8,
    QXD_MODULE_PROPERTIES = 9,
    QXD_CAN_SLEEP = 10,
    QXD_SDK_VERSION = 11,
    QXD_GUI_MESSAGE = 12,
    QXD_PROCESS_RECORD = 13,
};

// DSP-to-host opcodes.
enum QXHostOpcode : int32_t
{
    QXH_PIN_STATUS = 0,
    QXH_IS_CONNECTED = 1,
    QXH_REFRESH_TEXT = 2,
    QXH_SAMPLE_CLOCK = 3,
    QXH_SEND_MIDI = 4,
    QXH_INPUT_COUNT = 5,
    QXH_OUTPUT_COUNT = 6,
    QXH_BUFFER = 7,
    QXH_BLOCK_START = 8,
    QXH_TIME_INFO = 9,
    QXH_SLEEP = 10,
    QXH_VENDOR_TEXT = 11,
    QXH_FIRST_VOICE = 12,
    QXH_NEXT_VOICE = 13,
    QXH_PIN_COUNT = 14,
    QXH_CALL_HOST = 15,
    QXH_RESOLVE_FILE = 16,
    QXH_MESSAGE_TO_GUI = 17,
    QXH_HANDLE = 18,
    QXH_ADD_EVENT = 19,
    QXH_SHARED_TABLE = 20,
    QXH_SET_OUTPUT_TEXT = 21,
    QXH_PROCESS_CHANGED = 22,
    QXH_RESOLVE_FILE_WIDE = 23,
    QXH_HOST_VERSION = 24,
};

// The layout is part of the contract: a change here breaks every library.
static_assert(sizeof(void*) == 8 && sizeof(intptr_t) == 8, "one LP64 layout");
static_assert(offsetof(QXModuleProperties, name) == 0);
static_assert(offsetof(QXModuleProperties, id) == 8);
static_assert(offsetof(QXModuleProperties, about) == 16);
static_assert(offsetof(QXModuleProperties, flags) == 24);
static_assert(offsetof(QXModuleProperties, gui_flags) == 28);
static_assert(offsetof(QXModuleProperties, sdk_version) == 32);
static_assert(sizeof(QXModuleProperties) == 40);

static_assert(offsetof(QXMod_struct_base2, magic) == 0);
static_assert(offsetof(QXMod_struct_base2, version) == 4);
static_assert(offsetof(QXMod_struct_base2, hostData) == 8);
static_assert(offsetof(QXMod_struct_base2, object) == 16);
static_assert(offsetof(QXMod_struct_base2, reserved0) == 24);
static_assert(offsetof(QXMod_struct_base2, dispatcher) == 32);
static_assert(offsetof(QXMod_struct_base2, process) == 40);
static_assert(offsetof(QXMod_struct_base2, event) == 48);
static_assert(offsetof(QXMod_struct_base2, reserved) == 56);
static_assert(sizeof(QXMod_struct_base2) == 72);

static_assert(offsetof(QXGUI_struct_base, magic) == 0);
static_assert(offsetof(QXGUI_struct_base, version) == 4);
static_assert(offsetof(QXGUI_struct_base, dispatcher) == 8);
static_assert(offsetof(QXGUI_struct_base, hostData) == 16);
static_assert(offsetof(QXGUI_struct_base, object) == 24);
static_assert(offsetof(QXGUI_struct_base, reserved) == 32);
static_assert(sizeof(QXGUI_struct_base) == 56);

static_assert(offsetof(QXLegacyBlock, magic) == 0);
static_assert(offsetof(QXLegacyBlock, dispatcher) == 8);
static_assert(offsetof(QXLegacyBlock, hostSlot) == 48);
static_assert(offsetof(QXLegacyBlock, process) == 88);
static_assert(sizeof(QXLegacyBlock) == 96);

static_assert(offsetof(QXPinProperties, variable) == 0);
static_assert(offsetof(QXPinProperties, direction) == 8);
static_assert(offsetof(QXPinProperties, datatype) == 12);
static_assert(offsetof(QXPinProperties, name) == 16);
static_assert(offsetof(QXPinProperties, defaultValue) == 24);
static_assert(offsetof(QXPinProperties, extra) == 32);
static_assert(offsetof(QXPinProperties, flags) == 40);
static_assert(offsetof(QXPinProperties, spare) == 44);
static_assert(sizeof(QXPinProperties) == 48);

static_assert(offsetof(QxEvent, time_stamp) == 0);
static_assert(offsetof(QxEvent, type) == 4);
static_assert(offsetof(QxEvent, int1) == 8);
static_assert(offsetof(QxEvent, int2) == 12);
static_assert(offsetof(QxEvent, ptr) == 16);
static_assert(offsetof(QxEvent, next) == 24);
static_assert(sizeof(QxEvent) == 32);

static_assert(offsetof(QXHostCall, opcode) == 0);
static_assert(offsetof(QXHostCall, index) == 8);
static_assert(offsetof(QXHostCall, value) == 16);
static_assert(offsetof(QXHostCall, ptr) == 24);
static_assert(offsetof(QXHostCall, opt) == 32);
static_assert(sizeof(QXHostCall) == 40);

static_assert(offsetof(QXProcessRecord, one) == 0);
static_assert(offsetof(QXProcessRecord, memberSize) == 4);
static_assert(offsetof(QXProcessRecord, member) == 8);
static_assert(offsetof(QXProcessRecord, build) == 16);
static_assert(sizeof(QXProcessRecord) == 24);

static_assert(offsetof(QXWndInfo, width) == 0);
static_assert(offsetof(QXWndInfo, height) == 4);
static_assert(offsetof(QXWndInfo, view) == 8);
static_assert(sizeof(QXWndInfo) == 16);
static_assert(sizeof(qxpoint) == 8);

} // namespace qx::sdk2
