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

// Host-to-GUI opcodes.
enum QXGuiOpcode : int32_t
{
    QXG_INITIALISE = 0, // index 1: loaded from a project
    QXG_CLOSE = 1,
    QXG_PAINT = 2,        // index a QXPixelSurface*, ptr the QXWndInfo
    QXG_LBUTTON_DOWN = 3, // index x, value y, ptr QXWndInfo*, opt the key flags' raw bits
    QXG_LBUTTON_UP = 4,
    QXG_MOUSE_MOVE = 5,
    QXG_DSP_MESSAGE = 6, // index size, value user id, ptr bytes
    QXG_PIN_CHANGED = 7,
    QXG_WINDOW_OPEN = 8,
    QXG_WINDOW_CLOSE = 9,
    QXG_IDLE = 10, // answers 1 to keep the idle calls
    QXG_CONNECTED = 11,
    QXG_DISCONNECTED = 12,
};

// GUI-to-host opcodes (9 is not used).
enum QXGuiHostOpcode : int32_t
{
    QXGH_REDRAW = 0,
    QXGH_HANDLE = 1,
    QXGH_MESSAGE_TO_DSP = 2,
    QXGH_SET_SIZE = 3,
    QXGH_SET_FLAG0 = 4,
    QXGH_PIN_COUNT = 5,
    QXGH_SET_PIN_TEXT = 6,
    QXGH_GET_PIN_TEXT = 7,
    QXGH_ADD_PIN = 8, // index datatype, value declared direction, ptr name
    QXGH_FONT = 10,   // answers an opaque font handle or 0; ptr a QXFontInfo
    QXGH_VISUAL_KIND = 11,
    QXGH_VIEW_WINDOW = 12, // answers the view's X11 window id or 0
    QXGH_SET_FLAGS = 13,
    QXGH_GET_PIN = 14, // answers 1 when the index is out of range
    QXGH_SET_PIN = 15, // value the int, opt the float
    QXGH_SET_PIN_EXTRA = 16,
    QXGH_GET_PIN_EXTRA = 17, // wide; value 0 answers the length with terminator
    QXGH_CAPTURE = 18,
    QXGH_RELEASE = 19,
    QXGH_HAS_CAPTURE = 20,
    QXGH_CALL_HOST = 21,
    QXGH_IDLE_CALLS = 22,
    QXGH_LIBRARY_NAME = 23,
    QXGH_RESOLVE_FILE = 24,
    QXGH_CONSTANT = 25,
    QXGH_REMOVE_PIN = 26,
    QXGH_VIEW_PARENT = 27,
    QXGH_MAP_POINT = 28,
    QXGH_TO_SCREEN = 29,
    QXGH_INVALIDATE = 30, // ptr a QXRect
    QXGH_DOCUMENT_LOADED = 31,
    QXGH_PIN_REACHES_DSP = 32,
};

// What GUI opcode 2 draws on in place of a device context: 32-bit pixels
// (the panel's tile format), the visual's corner and the clip rectangle in
// surface coordinates. The newer interface's surface has the same layout.
struct QXPixelSurface
{
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride; // bytes per row
    int32_t originX;
    int32_t originY;
    int32_t clipLeft;
    int32_t clipTop;
    int32_t clipRight;
    int32_t clipBottom;
};

// GUI opcode 10's record: the font category's looks.
struct QXFontInfo
{
    int32_t size;
    int32_t textColour; // 0x00BBGGRR
    int32_t backColour; // -1: none
    int32_t style;
    int32_t averageHeight;
};

struct QXRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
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

static_assert(offsetof(QXPixelSurface, pixels) == 0);
static_assert(offsetof(QXPixelSurface, width) == 8);
static_assert(offsetof(QXPixelSurface, height) == 12);
static_assert(offsetof(QXPixelSurface, stride) == 16);
static_assert(offsetof(QXPixelSurface, originX) == 20);
static_assert(offsetof(QXPixelSurface, originY) == 24);
static_assert(offsetof(QXPixelSurface, clipLeft) == 28);
static_assert(offsetof(QXPixelSurface, clipTop) == 32);
static_assert(offsetof(QXPixelSurface, clipRight) == 36);
static_assert(offsetof(QXPixelSurface, clipBottom) == 40);
static_assert(sizeof(QXPixelSurface) == 48);

static_assert(offsetof(QXFontInfo, size) == 0);
static_assert(offsetof(QXFontInfo, textColour) == 4);
static_assert(offsetof(QXFontInfo, backColour) == 8);
static_assert(offsetof(QXFontInfo, style) == 12);
static_assert(offsetof(QXFontInfo, averageHeight) == 16);
static_assert(sizeof(QXFontInfo) == 20);

static_assert(offsetof(QXRect, left) == 0);
static_assert(offsetof(QXRect, top) == 4);
static_assert(offsetof(QXRect, right) == 8);
static_assert(offsetof(QXRect, bottom) == 12);
static_assert(sizeof(QXRect) == 16);

} // namespace qx::sdk2
