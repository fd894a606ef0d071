// A newer-interface module library for fuzz_module_answers whose every
// answer comes from a script the target hands it: whether MP_GetFactory
// gives a factory, what the factory, the audio object and the GUI object
// answer each question, and which host entries they call, with what. The
// library keeps its own memory sound: it hands the host only buffers it
// has, and sizes that fit them. What it reads and writes of the host's
// buffers (audio buffers for the whole call, event payloads, shared memory,
// the pixels within the clip rectangle) is exactly what the interface
// promises, so a host that promises more than it gives shows up as a bad
// access here.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/qx_sdk3/qx_sdk3.h"

using namespace qx::gmpi;

namespace {

// A read position over bytes that the script does not own or copy. Every draw moves the position,
// so adding, removing or reordering a draw changes what all later draws mean for the same input.
// Past the end byte() gives 0 and the position stays, which keeps every other reader here in
// bounds as well.
struct Script
{
    const uint8_t* data = nullptr;
    size_t size = 0, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // The cast to 16 bits brings in the sign before widening: two bytes of 0xFF give -1, not
    // 65535.
    int32_t i16() { return (int16_t)(byte() | (byte() << 8)); }
    int32_t i32()
    {
        // Assembled unsigned, lowest byte first, so that a top byte of 0x80 or more can be shifted
        // by 24 without signed overflow. Bytes 01 00 00 80 give 0x80000001, returned as a negative
        // number.
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= (uint32_t)byte() << (8 * k);
        return (int32_t)v;
    }
    // One case in `n` says no.
    bool refuse(int n) { return byte() % n == 0; }
    // Up to 15 units of text from the script, terminated.
    std::u16string text()
    {
        static const char16_t* const kNames[] = {
            u"knob.png",       u"../../etc/passwd", u"/abs/file.wav", u"",
            u"sub\\dir/x.txt", u"normal",           u"control_label"};
        // Below 0x80 the byte picks a fixed name, e.g. 9 % 7 = 2 gives the absolute path. From
        // 0x80 on its low four bits are a length: 0x83 reads three units from six more bytes, and
        // 0x80 gives an empty text. The units are arbitrary, so a zero among them ends the text
        // early for a reader of c_str().
        const uint8_t n = byte();
        if (n < 0x80)
            return kNames[n % 7];
        std::u16string s;
        for (int i = 0; i < (n & 15); ++i)
            s.push_back((char16_t)(byte() | (byte() << 8)));
        return s;
    }
};

// One position shared by the factory, the audio and GUI objects and the harness, so the order in
// which the host calls them decides which bytes each one gets.
Script script;

// Buffers the library owns, for what it hands the host.
uint8_t gBytes[512];
// The lengths passed along with this buffer are at most 64, its size in units; a smaller array
// would need smaller moduli at those calls.
char16_t gText[64];

// Besides the known ids the table holds one made-up id and a null pointer, so the host is also
// asked for an unknown interface and with no id at all. The modulus must match the number of
// entries.
const MpGuid* PickIid()
{
    static const MpGuid odd = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    static const MpGuid* const kIids[] = {&MP_IID_UNKNOWN,
                                          &MP_IID_HOST,
                                          &MP_IID_USER_INTERFACE_HOST,
                                          &QX_IID_GRAPHICS_HOST_COMPOSITED,
                                          &MP_IID_GRAPHICS_HOST_WIN_GDI,
                                          &QX_IID_GRAPHICS_HOST_WIN_GDI,
                                          &MP_IID_PLUGIN,
                                          &odd,
                                          nullptr};
    return kIids[script.byte() % 9];
}

// Reference counting shared by the objects.
template <class Interface> struct Counted : Interface
{
    // The count starts at 1 for whoever created the object, so a new object is handed out without
    // a further addRef().
    int32_t refs = 1;
    int32_t addRef() noexcept override { return ++refs; }
    int32_t release() noexcept override
    {
        // The new count is kept in a local because the member is gone once the object has deleted
        // itself.
        const int32_t left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    // Virtual so that the delete in release(), which sees only this base, also runs the destructor
    // of the derived object and frees its vectors.
    virtual ~Counted() = default;
};

// Takes over the opened file and ends with close(), after which the pointer is not used again. A
// null file is accepted because callers check only the return code.
void UseFile(IProtectedFile* file)
{
    if (!file)
        return;
    int32_t size = 0;
    file->getSize(&size);
    // The size comes from the script and not from getSize(), so it may exceed what the file holds.
    // One byte limits it to 255, well inside gBytes.
    file->read(gBytes, (int32_t)(script.byte() % sizeof gBytes));
    file->read(gBytes, 0);
    file->close();
}

// Takes over the caller's reference: it is released at the end whichever iterator the object
// offers, or if it offers neither. The interface obtained from the query is released separately.
void UseIterator(IMpUnknown* unknown)
{
    if (!unknown)
        return;
    void* asked = nullptr;
    if (unknown->queryInterface(&MP_IID_PIN_ITERATOR, &asked) == MP_OK && asked)
    {
        auto* it = static_cast<IMpPinIterator*>(asked);
        int32_t count = 0, v = 0;
        it->getCount(&count);
        // The walk stops after 100 steps even if next() keeps succeeding. When first() fails, as
        // it may for an empty list, the getter after the loop still asks an iterator that has no
        // current pin.
        if (it->first() == MP_OK)
            for (int k = 0; k < 100; ++k)
            {
                it->getPinId(&v), it->getPinDirection(&v), it->getPinDatatype(&v);
                if (it->next() != MP_OK)
                    break;
            }
        it->getPinId(&v); // past the end
        it->release();
    }
    else if (unknown->queryInterface(&MP_IID_CLONE_ITERATOR, &asked) == MP_OK && asked)
    {
        auto* it = static_cast<IMpCloneIterator*>(asked);
        it->first();
        for (int k = 0; k < 64; ++k)
        {
            IMpUnknown* clone = nullptr;
            // The return code is ignored; a clone left null ends the walk, and 64 steps bound it
            // otherwise.
            it->next(&clone);
            if (!clone)
                break;
        }
        it->release();
    }
    unknown->release();
}

// --- the audio object ---

struct Audio : Counted<IMpPlugin>
{
    // Stays null when the constructor gets no host or the host refuses the interface. calls() and
    // learnPins() then return at once, and the object still works without a host.
    IMpHost* host = nullptr;
    struct Buffer
    {
        int32_t pin;
        float* at;
    };
    // One entry per pin, kept by setBuffer(). The memory belongs to the host and must stay valid
    // for each process() call until the host sets another buffer for that pin.
    std::vector<Buffer> buffers;
    std::vector<int32_t> outputs; // pin ids the iterator said are outputs

    explicit Audio(IMpUnknown* h)
    {
        void* asked = nullptr;
        if (h && h->queryInterface(&MP_IID_HOST, &asked) == MP_OK)
            host = static_cast<IMpHost*>(asked);
    }
    // Clears the result before any refusal, so the caller does not see a stale pointer. The script
    // can refuse even a supported interface, and a byte is drawn for every non-null id, supported
    // or not. Success adds a reference that the caller must release.
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        if (!result)
            return MP_FAIL;
        *result = nullptr;
        if (!iid || script.refuse(8) || !(SameGuid(*iid, MP_IID_PLUGIN) || SameGuid(*iid, MP_IID_UNKNOWN)))
            return MP_NOSUPPORT;
        *result = static_cast<IMpPlugin*>(this);
        addRef();
        return MP_OK;
    }
    // Fills `outputs` with the ids whose direction is 1, which process() later needs to decide
    // where it may write. A pin counts only if all three getters succeed. If the host gives no
    // iterator the list stays empty and process() only reads the buffers.
    void learnPins()
    {
        IMpUnknown* unknown = nullptr;
        if (!host || host->createPinIterator(&unknown) != MP_OK || !unknown)
            return;
        void* asked = nullptr;
        if (unknown->queryInterface(&MP_IID_PIN_ITERATOR, &asked) == MP_OK && asked)
        {
            auto* it = static_cast<IMpPinIterator*>(asked);
            int32_t id = 0, direction = 0, datatype = 0;
            for (int32_t ok = it->first(); ok == MP_OK; ok = it->next())
                if (it->getPinId(&id) == MP_OK && it->getPinDirection(&direction) == MP_OK &&
                    it->getPinDatatype(&datatype) == MP_OK && direction == 1)
                    outputs.push_back(id);
            it->release();
        }
        unknown->release();
    }
    // Makes zero to five host calls chosen by the script. It runs inside open(), process() and
    // receiveMessageFromGui(), so the host is called back while its own call into the module is
    // still in progress.
    void calls()
    {
        if (!host)
            return;
        const int n = script.byte() % 6;
        for (int k = 0; k < n; ++k)
        {
            int32_t i = 0;
            float f = 0.0f;
            switch (script.byte() % 12)
            {
            case 0:
            {
                // At most 69 bytes, filled from the script before the call. Case 3 sends up to 199
                // bytes of whatever gBytes holds at that point.
                const int32_t size = script.byte() % 70;
                for (int32_t b = 0; b < size; ++b)
                    gBytes[b] = script.byte();
                host->setPin(script.i16(), script.byte() % 10 - 1, size, gBytes);
                break;
            }
            case 1: host->setPinStreaming(script.i16(), script.byte() % 10 - 1, script.byte() & 1); break;
            case 2: host->setSleep(); break;
            case 3: host->sendMessageToGui(script.i32(), script.byte() % 200, gBytes); break;
            case 4:
                host->getBlockSize(&i), host->getSampleRate(&f), host->getHandle(&i), host->getHostVersion(&i);
                host->isCloned(&i);
                break;
            case 5:
                // The length runs from -2 to 63, so negative and zero lengths are tried while the
                // largest still fits gText.
                host->getHostId(script.byte() % 66 - 2, gText);
                host->getVendorName(script.byte() % 66 - 2, gText);
                break;
            case 6:
            case 7:
            {
                IMpUnknown* it = nullptr;
                // Cases 6 and 7 do the same thing; the parity of the loop counter picks the
                // iterator, clones on odd rounds and pins on even ones.
                if ((k & 1 ? host->createCloneIterator(&it) : host->createPinIterator(&it)) == MP_OK)
                    UseIterator(it);
                break;
            }
            case 8:
            {
                const std::u16string name = script.text();
                static const float kRates[] = {44100.0f, NAN, 1e10f, -5.0f, 0.0f, 48000.5f};
                // The rates include NaN, zero, a negative and a huge value besides two ordinary
                // ones, so the host has to cope with rates it cannot turn into a sensible table.
                const float rate = kRates[script.byte() % 6];
                // Sizes of its own to 64 kB (a library may ask for any
                // memory; the process gives what it has), or none at all.
                const int32_t bytes =
                    script.byte() % 3 == 0 ? -1 - (script.i16() & 0x7FFF) : script.i16() & 0xFFFF;
                void* memory = nullptr;
                int32_t needs = 0;
                // The size is either 0 to 65535 or, when the drawn byte is a multiple of 3, -1 to
                // -32768. Memory is touched only for a positive size, because the host may answer
                // MP_OK to a request for none.
                if (host->allocateSharedMemory(name.c_str(), &memory, rate, bytes, &needs) == MP_OK &&
                    memory && bytes > 0)
                {
                    // The table holds what was asked for.
                    auto* p = static_cast<uint8_t*>(memory);
                    // A nonzero `needs` makes this caller fill the table, which also tests that
                    // the memory can be written. The loop below then reads every byte; the
                    // volatile sum keeps the compiler from dropping those reads.
                    if (needs)
                        std::memset(p, 0, (size_t)bytes);
                    volatile uint8_t sum = 0;
                    for (int32_t b = 0; b < bytes; ++b)
                        sum = sum + p[b];
                }
                break;
            }
            case 9:
            {
                const std::u16string name = script.text();
                // The length runs from 0 to 64, so it can reach the full size of gText but not
                // pass it.
                host->resolveFilename(name.c_str(), script.byte() % 65, gText);
                break;
            }
            case 10:
            {
                const std::u16string name = script.text();
                IProtectedFile* file = nullptr;
                if (host->openProtectedFile(name.c_str(), &file) == MP_OK)
                    UseFile(file);
                break;
            }
            default:
            {
                void* asked = nullptr;
                host->queryInterface(PickIid(), &asked);
                break;
            }
            }
        }
    }
    // Pins are learned before the scripted calls. The refusal comes last, so the host can see
    // open() fail after it has already served calls from this object.
    int32_t open() noexcept override
    {
        learnPins();
        calls();
        return script.refuse(4) ? MP_FAIL : MP_OK;
    }
    // Replaces the entry of a known pin, so process() does not go on using the old address. A null
    // buffer is stored too and skipped there.
    int32_t setBuffer(int32_t pin, float* buffer) noexcept override
    {
        for (Buffer& b : buffers)
            if (b.pin == pin)
            {
                b.at = buffer;
                return MP_OK;
            }
        buffers.push_back({pin, buffer});
        return MP_OK;
    }
    // Reads the event payloads, then every buffer, then calls the host, and only at the end alters
    // the first event. The order matters: the payload walk relies on the sizes and links as the
    // host wrote them.
    void process(int32_t count, const MpEvent* events) noexcept override
    {
        volatile float sum = 0.0f;
        volatile uint8_t bytes = 0;
        int walked = 0;
        // The limit of 10000 ends the walk even if the list loops, which the last step of this
        // method can cause by linking an event to itself.
        for (const MpEvent* e = events; e && walked < 10000; e = e->next, ++walked)
            if ((e->eventType == 100 || e->eventType == 103) && e->parm2 > 4)
                for (int32_t b = 0; b < e->parm2; ++b)
                    bytes = bytes + e->extraData[b];
        // Every buffer holds the whole call's samples; outputs are written.
        for (const Buffer& b : buffers)
        {
            if (!b.at)
                continue;
            bool out = false;
            for (int32_t id : outputs)
                out = out || id == b.pin;
            for (int32_t s = 0; s < count; ++s)
            {
                // Each sample is read before it may be overwritten, so an output buffer is tested
                // for reading as well as writing.
                sum = sum + b.at[s];
                if (out)
                    b.at[s] = 0.25f;
            }
        }
        calls();
        // Scribbles on the host's records: it must not trust them afterwards.
        MpEvent* e = const_cast<MpEvent*>(events);
        // One time in three by byte value, the first event is left with a next that is null or
        // points to itself, and with an arbitrary size and type. Without events no byte is drawn.
        if (e && script.byte() % 3 == 0)
        {
            e->next = script.byte() & 1 ? nullptr : e;
            e->parm2 = script.i32();
            e->eventType = script.i32();
        }
    }
    // Reads all `size` bytes, so the host must supply that many; for a size of zero `data` is not
    // touched and may be null.
    int32_t receiveMessageFromGui(int32_t, int32_t size, const void* data) noexcept override
    {
        volatile uint8_t sum = 0;
        for (int32_t b = 0; b < size; ++b)
            sum = sum + static_cast<const uint8_t*>(data)[b];
        calls();
        return MP_OK;
    }
};

// --- the GUI object ---

struct Gui : Counted<IMpUserInterface>, IQxGraphicsComposited
{
    IMpUserInterfaceHost* host = nullptr;
    explicit Gui(IMpUnknown* h)
    {
        void* asked = nullptr;
        if (h && h->queryInterface(&MP_IID_USER_INTERFACE_HOST, &asked) == MP_OK)
            host = static_cast<IMpUserInterfaceHost*>(asked);
    }
    // The casts matter: the two interfaces are separate bases at different addresses, so each id
    // must return the pointer of its own base. The plain unknown id gives the user interface one,
    // so it yields the same address each time.
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        if (!result)
            return MP_FAIL;
        *result = nullptr;
        if (!iid || script.refuse(8))
            return MP_NOSUPPORT;
        if (SameGuid(*iid, MP_IID_USER_INTERFACE) || SameGuid(*iid, MP_IID_UNKNOWN))
            *result = static_cast<IMpUserInterface*>(this);
        else if (SameGuid(*iid, QX_IID_GRAPHICS_COMPOSITED))
            *result = static_cast<IQxGraphicsComposited*>(this);
        else
            return MP_NOSUPPORT;
        Counted<IMpUserInterface>::addRef();
        return MP_OK;
    }
    // This override and the next one serve both bases, so a reference taken through the graphics
    // interface can be released through the other.
    int32_t addRef() noexcept override { return Counted<IMpUserInterface>::addRef(); }
    int32_t release() noexcept override { return Counted<IMpUserInterface>::release(); }

    // The GUI counterpart of the audio object's scripted calls, again zero to five per entry. Most
    // entries the host calls on this object end up here, so requests such as a repaint or a
    // capture can arrive in the middle of painting or mouse handling.
    void calls()
    {
        if (!host)
            return;
        const int n = script.byte() % 6;
        for (int k = 0; k < n; ++k)
        {
            int32_t i = 0;
            switch (script.byte() % 10)
            {
            case 0:
            {
                const int32_t size = script.byte() % 70;
                for (int32_t b = 0; b < size; ++b)
                    gBytes[b] = script.byte();
                host->pinTransmit(script.byte() % 6 - 1, size, gBytes, script.i16());
                break;
            }
            case 1: host->sendMessageToAudio(script.i32(), script.byte() % 200, gBytes); break;
            case 2:
                host->getHandle(&i), host->getHostVersion(&i), host->reserved9(&i), host->getPinCount(&i);
                host->reserved5(script.i32());
                break;
            case 3: host->getHostId(script.byte() % 66 - 2, gText); break;
            case 4:
            {
                const std::u16string name = script.text();
                host->resolveFilename(name.c_str(), script.byte() % 65, gText);
                break;
            }
            case 5:
            {
                const std::u16string text = script.text();
                host->addContextMenuItem(text.c_str(), script.i16(), script.byte() % 4);
                break;
            }
            case 6:
            {
                const std::u16string name = script.text();
                IProtectedFile* file = nullptr;
                if (host->openProtectedFile(name.c_str(), &file) == MP_OK)
                    UseFile(file);
                break;
            }
            case 7:
            {
                void* asked = nullptr;
                if (host->queryInterface(&QX_IID_GRAPHICS_HOST_COMPOSITED, &asked) == MP_OK && asked)
                {
                    auto* g = static_cast<IQxGraphicsHostComposited*>(asked);
                    // Braces evaluate their items from left to right, so the coordinates take
                    // their bytes in a fixed order. They can be negative or inverted, such as a
                    // left edge beyond the right one.
                    MpRect r{script.i16(), script.i16(), script.i16(), script.i16()};
                    MpPoint p{script.i16(), script.i16()};
                    int32_t info[5] = {};
                    MpFontHandle font = nullptr;
                    const std::u16string category = script.text();
                    // Capture is taken and given back within this block, and the rectangle is null
                    // half the time by byte value, so both forms of the request are made.
                    g->setCapture(), g->getCapture(&i), g->invalidateRect(script.byte() & 1 ? &r : nullptr);
                    g->mapPointToWindow(&p), g->getFontInfo(category.c_str(), info, &font),
                        g->releaseCapture();
                    g->release();
                }
                break;
            }
            case 8:
            {
                void* asked = nullptr;
                if (host->queryInterface(&MP_IID_GRAPHICS_HOST_WIN_GDI, &asked) == MP_OK && asked)
                {
                    int32_t info[5] = {};
                    MpFontHandle font = nullptr;
                    static_cast<IMpGraphicsHostWinGdi*>(asked)->getFontInfo(u"normal", info, &font);
                    static_cast<IMpGraphicsHostWinGdi*>(asked)->release();
                }
                break;
            }
            default:
            {
                void* asked = nullptr;
                host->queryInterface(PickIid(), &asked);
                break;
            }
            }
        }
    }

    // --- IMpUserInterface ---
    int32_t initialize() noexcept override
    {
        calls();
        return script.refuse(6) ? MP_FAIL : MP_OK;
    }
    // Touches every byte the host claims to pass and makes no host calls, so it draws nothing from
    // the script.
    int32_t setPin(int32_t, int32_t, int32_t size, const void* data) noexcept override
    {
        volatile uint8_t sum = 0;
        for (int32_t b = 0; b < size; ++b)
            sum = sum + static_cast<const uint8_t*>(data)[b];
        return MP_OK;
    }
    int32_t notifyPin(int32_t, int32_t) noexcept override
    {
        calls();
        return MP_OK;
    }
    // Passes only size and data on, since the same full read is all that is wanted; the zeros
    // stand for arguments that setPin() ignores.
    int32_t receiveMessageFromAudio(int32_t, int32_t size, const void* data) noexcept override
    {
        return setPin(0, 0, size, data);
    }
    int32_t onCreateContextMenu() noexcept override
    {
        calls();
        return MP_OK;
    }
    int32_t onContextMenu(int32_t) noexcept override
    {
        calls();
        return MP_OK;
    }

    // --- IQxGraphicsComposited ---
    int32_t paint(const MpPixelSurface* s) noexcept override
    {
        // Every pixel the clip rectangle names, through the stride.
        if (s && s->pixels)
            for (int32_t y = s->clipTop; y < s->clipBottom; ++y)
                for (int32_t x = s->clipLeft; x < s->clipRight; ++x)
                {
                    // The stride counts bytes, so the row is found on a byte pointer and x then
                    // counts 4-byte pixels: y = 2, stride 400 and x = 3 give byte 812. Widening y
                    // first keeps the product from overflowing 32 bits on a 64-bit build.
                    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s->pixels) +
                                                                (intptr_t)y * s->stride);
                    row[x] = row[x] ^ 0x00FF00FFu;
                }
        calls();
        return MP_OK;
    }
    // Each side is usually 0 to 255, but a byte that is a multiple of 3 makes it any 32-bit value,
    // negative ones included. The host must therefore limit the size before using it.
    int32_t measure(int32_t, int32_t, int32_t size[2]) noexcept override
    {
        size[0] = script.byte() % 3 == 0 ? script.i32() : script.byte();
        size[1] = script.byte() % 3 == 0 ? script.i32() : script.byte();
        return MP_OK;
    }
    int32_t setRect(int32_t, int32_t, int32_t, int32_t) noexcept override { return MP_OK; }
    int32_t open() noexcept override
    {
        calls();
        return MP_OK;
    }
    int32_t close() noexcept override { return MP_OK; }
    int32_t onLButtonDown(int32_t, int32_t, int32_t) noexcept override
    {
        calls();
        return MP_OK;
    }
    int32_t onMouseMove(int32_t, int32_t, int32_t) noexcept override
    {
        calls();
        return MP_OK;
    }
    int32_t onLButtonUp(int32_t, int32_t, int32_t) noexcept override
    {
        calls();
        return MP_OK;
    }
};

// --- the factory ---

struct Factory : Counted<IMpModuleFactory>
{
    // When false, queryInterface() refuses every id, even the plain unknown one, so the host holds
    // an object it can do nothing with but release.
    bool isFactory = true;
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        if (!result)
            return MP_FAIL;
        *result = nullptr;
        if (!iid || !isFactory || !(SameGuid(*iid, MP_IID_FACTORY) || SameGuid(*iid, MP_IID_UNKNOWN)))
            return MP_NOSUPPORT;
        *result = static_cast<IMpModuleFactory*>(this);
        addRef();
        return MP_OK;
    }
    // Of the eight answers one fails, one reports success with a null result, and six create the
    // object if the type is audio or GUI. The new object's first reference goes to the caller.
    int32_t CreateInstance(const char16_t* id, int32_t subType, IMpUnknown* host,
                           IMpUnknown** result) noexcept override
    {
        if (!result)
            return MP_FAIL;
        *result = nullptr;
        volatile char16_t first = id ? id[0] : 0; // the id is a text
        (void)first;
        switch (script.byte() % 8)
        {
        case 0: return MP_FAIL;
        case 1: return MP_OK; // and no object
        default: break;
        }
        if (subType == MP_SUB_TYPE_AUDIO)
            *result = static_cast<IMpPlugin*>(new Audio(host));
        else if (subType == MP_SUB_TYPE_GUI)
            *result = static_cast<IMpUserInterface*>(new Gui(host));
        else
            return MP_FAIL;
        return MP_OK;
    }
};

} // namespace

// Keeps the pointer without copying, so the data must outlive every later call into the library.
// Before the first call the script is empty, and MP_GetFactory then fails because its byte is 0.
QX_SDK3_EXPORT void QxFuzzStandInScript(const uint8_t* data, size_t size) { script = Script{data, size, 0}; }

// The harness reads its own choices from the same script.
QX_SDK3_EXPORT uint8_t QxFuzzStandInByte() { return script.byte(); }

// Of the eight answers 0 fails with a null result, 1 gives an object that denies being a factory,
// and 2 to 7 give a working one. On success the caller owns the single reference.
QX_SDK3_EXPORT int32_t MP_GetFactory(IMpUnknown** result)
{
    if (!result)
        return MP_FAIL;
    const uint8_t answer = script.byte() % 8;
    if (answer == 0)
    {
        *result = nullptr;
        return MP_FAIL;
    }
    auto* factory = new Factory();
    factory->isFactory = answer != 1;
    *result = factory;
    return MP_OK;
}
