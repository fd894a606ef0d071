#pragma once
// The binary contract of the newer module interface, shared by the runtime
// and the module libraries ("*.qxm") built against it. Layouts and slot
// numbers are fixed (docs/module-interface-newer.md); change nothing here
// without changing every library.
//
// An interface is a pointer to an object whose first word points to a table
// of functions; each function takes the object first. Results are int32:
// MP_OK 0, MP_FAIL -1, MP_NOSUPPORT -2. Text is null-terminated UTF-16.
// Every operation is noexcept: an exception must never cross this boundary.
#include <cstdint>
#include <cstring>

namespace qx::gmpi {

enum MpResult : int32_t
{
    MP_OK = 0,
    MP_FAIL = -1,
    MP_NOSUPPORT = -2,
};

// Kinds asked of IMpModuleFactory::CreateInstance.
enum MpSubType : int32_t
{
    MP_SUB_TYPE_AUDIO = 0,
    MP_SUB_TYPE_GUI = 1,
};

// A 16-byte identifier in the usual GUID memory layout, compared over all
// 16 bytes.
struct MpGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16);

inline bool SameGuid(const MpGuid& a, const MpGuid& b) { return std::memcmp(&a, &b, 16) == 0; }

// {00000000-0000-C000-0000-000000000046}
inline constexpr MpGuid MP_IID_UNKNOWN = {
    0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {9A7904B7-7F7F-4D61-B558-C1A6695BB638}
inline constexpr MpGuid MP_IID_FACTORY = {
    0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
// {2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}
inline constexpr MpGuid MP_IID_PLUGIN = {
    0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
// {4F1B532F-3C46-4927-A498-614867425BE7}
inline constexpr MpGuid MP_IID_HOST = {
    0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
// {CACB3203-4A57-4209-9E00-0C4B950457F6}
inline constexpr MpGuid MP_IID_USER_INTERFACE = {
    0xCACB3203, 0x4A57, 0x4209, {0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6}};
// {174F9DDC-1850-40DB-BAF0-E0B41D079645}
inline constexpr MpGuid MP_IID_USER_INTERFACE_HOST = {
    0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};
// {647969F3-7C78-49B9-B73F-21431FAD751A}
inline constexpr MpGuid MP_IID_PIN_ITERATOR = {
    0x647969F3, 0x7C78, 0x49B9, {0xB7, 0x3F, 0x21, 0x43, 0x1F, 0xAD, 0x75, 0x1A}};
// {D880BA72-8C7E-4D9E-92BA-644231E373C1}
inline constexpr MpGuid MP_IID_CLONE_ITERATOR = {
    0xD880BA72, 0x8C7E, 0x4D9E, {0x92, 0xBA, 0x64, 0x42, 0x31, 0xE3, 0x73, 0xC1}};
// {76FAC807-0C89-465D-9FAF-49B12D964118}
inline constexpr MpGuid MP_IID_GRAPHICS_WIN_GDI = {
    0x76FAC807, 0x0C89, 0x465D, {0x9F, 0xAF, 0x49, 0xB1, 0x2D, 0x96, 0x41, 0x18}};
// {E52FAA41-42C3-40A6-A11A-E69DB335CE50}
inline constexpr MpGuid MP_IID_GRAPHICS_HOST_WIN_GDI = {
    0xE52FAA41, 0x42C3, 0x40A6, {0xA1, 0x1A, 0xE6, 0x9D, 0xB3, 0x35, 0xCE, 0x50}};
// {B1EFF8C9-9ADC-450B-BCD6-D359CFDC8275}
inline constexpr MpGuid QX_IID_GRAPHICS_HOST_WIN_GDI = {
    0xB1EFF8C9, 0x9ADC, 0x450B, {0xBC, 0xD6, 0xD3, 0x59, 0xCF, 0xDC, 0x82, 0x75}};
// {0157347B-3FD3-4CEE-947E-88F694349254}
inline constexpr MpGuid QX_IID_GRAPHICS_COMPOSITED = {
    0x0157347B, 0x3FD3, 0x4CEE, {0x94, 0x7E, 0x88, 0xF6, 0x94, 0x34, 0x92, 0x54}};
// {2A3F4D28-52C5-4A31-BF85-B79853265F65}
inline constexpr MpGuid QX_IID_GRAPHICS_HOST_COMPOSITED = {
    0x2A3F4D28, 0x52C5, 0x4A31, {0xBF, 0x85, 0xB7, 0x98, 0x53, 0x26, 0x5F, 0x65}};

// One event handed to IMpPlugin::process, 48 bytes; the records of one call
// form a chain through next and belong to the host.
struct MpEvent
{
    int32_t timeDelta;  // 0: samples from the start of this process call
    int32_t eventType;  // 4
    int32_t parm1;      // 8: pin events: the plug index
    int32_t parm2;      // 12: value and MIDI events: the payload size
    int32_t parm3;      // 16: payload of up to 4 bytes, or the voice
    int32_t reserved;   // 20: alignment
    intptr_t parm4;     // 24
    uint8_t* extraData; // 32: payload of more than 4 bytes
    MpEvent* next;      // 40: the next record, null after the last
};
static_assert(sizeof(MpEvent) == 48);

// Where a GUI object paints: 32-bit premultiplied ARGB pixels, row by row.
struct MpPixelSurface
{
    uint32_t* pixels;   // 0
    int32_t width;      // 8
    int32_t height;     // 12
    int32_t stride;     // 16: bytes per row
    int32_t originX;    // 20: the visual's top-left corner in the surface
    int32_t originY;    // 24
    int32_t clipLeft;   // 28: drawing outside this rectangle is not seen
    int32_t clipTop;    // 32
    int32_t clipRight;  // 36
    int32_t clipBottom; // 40
};
static_assert(sizeof(MpPixelSurface) == 48);

struct MpRect
{
    int32_t left, top, right, bottom;
};
struct MpPoint
{
    int32_t x, y;
};
using MpWindowHandle = uintptr_t; // an X11 window id
using MpFontHandle = void*;

struct IMpUnknown
{
    virtual int32_t queryInterface(const MpGuid* iid, void** result) noexcept = 0; // slot 0
    virtual int32_t addRef() noexcept = 0;                                         // slot 1
    virtual int32_t release() noexcept = 0;                                        // slot 2
};

struct IMpModuleFactory : IMpUnknown
{
    // 0 and the new object (one reference) in *result; anything else: no
    // such module or kind.
    virtual int32_t CreateInstance(const char16_t* moduleId, int32_t subType, IMpUnknown* host,
                                   IMpUnknown** result) noexcept = 0; // slot 3
};

// What the runtime calls on a module's audio object.
struct IMpPlugin : IMpUnknown
{
    virtual int32_t open() noexcept = 0;                                                            // 3
    virtual int32_t setBuffer(int32_t pinId, float* buffer) noexcept = 0;                           // 4
    virtual void process(int32_t sampleCount, const MpEvent* events) noexcept = 0;                  // 5
    virtual int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) noexcept = 0; // 6
};

struct IProtectedFile
{
    virtual int32_t close() noexcept = 0;                          // 0: frees the file object
    virtual int32_t getSize(int32_t* result) noexcept = 0;         // 1
    virtual int32_t read(void* buffer, int32_t size) noexcept = 0; // 2
};

// What an audio object may call on its host, from open, process or
// receiveMessageFromGui (audio thread).
struct IMpHost : IMpUnknown
{
    virtual int32_t setPin(int32_t blockRelativeTime, int32_t pinId, int32_t size,
                           const void* data) noexcept = 0; // 3
    virtual int32_t setPinStreaming(int32_t blockRelativeTime, int32_t pinId,
                                    int32_t isStreaming) noexcept = 0;                         // 4
    virtual int32_t setSleep() noexcept = 0;                                                   // 5
    virtual int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) noexcept = 0; // 6
    virtual int32_t getBlockSize(int32_t* result) noexcept = 0;                                // 7
    virtual int32_t getSampleRate(float* result) noexcept = 0;                                 // 8
    virtual int32_t getHandle(int32_t* result) noexcept = 0;                                   // 9
    virtual int32_t getHostId(int32_t maxChars, char16_t* result) noexcept = 0;                // 10
    virtual int32_t getHostVersion(int32_t* result) noexcept = 0;                              // 11
    virtual int32_t getVendorName(int32_t maxChars, char16_t* result) noexcept = 0;            // 12
    virtual int32_t createPinIterator(IMpUnknown** result) noexcept = 0;                       // 13
    virtual int32_t isCloned(int32_t* result) noexcept = 0;                                    // 14
    virtual int32_t createCloneIterator(IMpUnknown** result) noexcept = 0;                     // 15
    virtual int32_t allocateSharedMemory(const char16_t* name, void** memory, float sampleRate,
                                         int32_t byteSize,
                                         int32_t* needsInitialising) noexcept = 0; // 16
    virtual int32_t resolveFilename(const char16_t* name, int32_t maxChars,
                                    char16_t* result) noexcept = 0;                                // 17
    virtual int32_t openProtectedFile(const char16_t* name, IProtectedFile** result) noexcept = 0; // 18
};

struct IMpPinIterator : IMpUnknown
{
    virtual int32_t getCount(int32_t* result) noexcept = 0;        // 3
    virtual int32_t first() noexcept = 0;                          // 4
    virtual int32_t next() noexcept = 0;                           // 5
    virtual int32_t getPinId(int32_t* result) noexcept = 0;        // 6
    virtual int32_t getPinDirection(int32_t* result) noexcept = 0; // 7
    virtual int32_t getPinDatatype(int32_t* result) noexcept = 0;  // 8
};

struct IMpCloneIterator : IMpUnknown
{
    virtual int32_t first() noexcept = 0;                   // 3
    virtual int32_t next(IMpUnknown** result) noexcept = 0; // 4: nothing written at the end
};

// What the runtime calls on a module's GUI object.
struct IMpUserInterface : IMpUnknown
{
    virtual int32_t initialize() noexcept = 0;                                                         // 3
    virtual int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) noexcept = 0; // 4
    virtual int32_t notifyPin(int32_t pinId, int32_t voice) noexcept = 0;                              // 5
    virtual int32_t receiveMessageFromAudio(int32_t id, int32_t size, const void* data) noexcept = 0;  // 6
    virtual int32_t onCreateContextMenu() noexcept = 0;                                                // 7
    virtual int32_t onContextMenu(int32_t index) noexcept = 0;                                         // 8
};

// What a GUI object may call on its host (GUI thread).
struct IMpUserInterfaceHost : IMpUnknown
{
    virtual int32_t pinTransmit(int32_t pinId, int32_t size, const void* data,
                                int32_t voice) noexcept = 0;                                     // 3
    virtual int32_t sendMessageToAudio(int32_t id, int32_t size, const void* data) noexcept = 0; // 4
    virtual int32_t reserved5(int32_t unused) noexcept = 0;                     // 5: no effect
    virtual int32_t getHandle(int32_t* result) noexcept = 0;                    // 6
    virtual int32_t getHostId(int32_t maxChars, char16_t* result) noexcept = 0; // 7
    virtual int32_t getHostVersion(int32_t* result) noexcept = 0;               // 8
    virtual int32_t reserved9(int32_t* result) noexcept = 0;                    // 9: writes 0
    virtual int32_t resolveFilename(const char16_t* name, int32_t maxChars,
                                    char16_t* result) noexcept = 0;                                     // 10
    virtual int32_t addContextMenuItem(const char16_t* text, int32_t index, int32_t kind) noexcept = 0; // 11
    virtual int32_t getPinCount(int32_t* result) noexcept = 0;                                          // 12
    virtual int32_t openProtectedFile(const char16_t* name, IProtectedFile** result) noexcept = 0;      // 13
};

// A GUI object the host draws (on the panel's pixel surface).
struct IQxGraphicsComposited : IMpUnknown
{
    virtual int32_t paint(const MpPixelSurface* surface) noexcept = 0;                              // 3
    virtual int32_t measure(int32_t maxWidth, int32_t maxHeight, int32_t size[2]) noexcept = 0;     // 4
    virtual int32_t setRect(int32_t top, int32_t bottom, int32_t left, int32_t right) noexcept = 0; // 5
    virtual int32_t open() noexcept = 0;                                                            // 6
    virtual int32_t close() noexcept = 0;                                                           // 7
    virtual int32_t onLButtonDown(int32_t flags, int32_t x, int32_t y) noexcept = 0;                // 8
    virtual int32_t onMouseMove(int32_t flags, int32_t x, int32_t y) noexcept = 0;                  // 9
    virtual int32_t onLButtonUp(int32_t flags, int32_t x, int32_t y) noexcept = 0;                  // 10
};

// A GUI object that draws in a child window of its own.
struct IMpGraphicsWinGdi : IMpUnknown
{
    virtual int32_t measure(int32_t maxWidth, int32_t maxHeight, int32_t size[2]) noexcept = 0;     // 3
    virtual int32_t setRect(int32_t top, int32_t bottom, int32_t left, int32_t right) noexcept = 0; // 4
    virtual int32_t openWindow(MpWindowHandle parent, MpWindowHandle* child) noexcept = 0;          // 5
    virtual int32_t closeWindow() noexcept = 0;                                                     // 6
};

// The drawing part of the host of a composited GUI object.
struct IQxGraphicsHostComposited : IMpUnknown
{
    virtual int32_t setCapture() noexcept = 0;                       // 3
    virtual int32_t getCapture(int32_t* result) noexcept = 0;        // 4
    virtual int32_t releaseCapture() noexcept = 0;                   // 5
    virtual int32_t invalidateRect(const MpRect* rect) noexcept = 0; // 6: null: all
    virtual int32_t mapPointToWindow(MpPoint* point) noexcept = 0;   // 7
    // info: font size, font colour, background colour, style flags, second size.
    virtual int32_t getFontInfo(const char16_t* category, int32_t info[5],
                                MpFontHandle* font) noexcept = 0; // 8
};

// The drawing part of the host of a windowed GUI object; both identifiers
// (MP_IID_GRAPHICS_HOST_WIN_GDI, QX_IID_GRAPHICS_HOST_WIN_GDI) answer it.
struct IMpGraphicsHostWinGdi : IMpUnknown
{
    virtual int32_t getFontInfo(const char16_t* category, int32_t info[5],
                                MpFontHandle* font) noexcept = 0; // 3
};

// Runs a call into a library so that an exception leaving it ends the
// process at once (std::terminate) instead of unwinding through the host's
// frames in an unknown state.
template <class Call> inline auto Guarded(Call&& call) noexcept { return call(); }

// The one export of a module library: the factory in *result, with one
// reference. The return value is not used.
using MpGetFactoryFn = int32_t (*)(IMpUnknown** result);

} // namespace qx::gmpi

#define QX_SDK3_FACTORY_SYMBOL "MP_GetFactory"
// Put before the library's definition of MP_GetFactory.
#define QX_SDK3_EXPORT extern "C" __attribute__((visibility("default")))
