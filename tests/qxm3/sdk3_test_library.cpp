// Module libraries of the newer interface for the tests, built against the
// contract header alone as real shared objects ("*.qxm") that export only
// MP_GetFactory. QX_BAD_CASE picks one of the broken libraries; without it
// this is the good library with four modules:
//   "QX Test Gain"       0 audio in, 1 float gain in, 2 audio out
//   "QX Test Sender"     0 int time in, 1 float value in, 2 float out,
//                        3 audio out: at that block-relative time of its
//                        first block it sends the value and starts streaming
//   "QX Test Shared"     0 audio out: a shared table's first entry
//   "QX Test Audio Only" 0 audio out; known to the factory for the audio kind only
//   "QX Test Values"     0-3 float in, 4-7 audio out: each output holds the
//                        latest value of the input four pins before it
//   "QX Test Voice"      the same module under a second id, for a project
//                        that describes it as the source of its voices
//   "QX Test Face"       0 audio out at the level its GUI sends ("sdk" id 7,
//                        a float); GUI pin 0 float "Level". Its GUI paints a
//                        40 x 20 face on the panel's pixels (lit amber at
//                        level 1, dark blue at 0); a click toggles the
//                        level, sets pin 0 and sends it to the audio object;
//                        context-menu entries 0 "Face Low" and 1 "Face High"
//                        set pin 0 to 10 + index.
//   "QX Test Window"     0 audio out of 0.5; its GUI opens an X11 window of its
//                        own (60 x 30, green) inside the window it is given.
//   "QX Test Odd Face"   0 audio out of 0.5; its GUI kind gives an object that
//                        is no user interface (it answers IMpUnknown only).
// Crashing doubles (death tests): 20 crashes in Gain's process, 21 throws
// out of MP_GetFactory.
// Every module echoes an "sdk" message from its GUI back with id + 1000.
// When QX_SDK3_TRACE names a file, the library appends "unloaded live=N"
// (objects still alive) when it is unloaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/qx_sdk3/qx_sdk3.h"

#ifdef QX_TEST_X11
#include <X11/Xlib.h>
#endif

using namespace qx::gmpi;

namespace {

int g_live = 0;

struct Trace
{
    ~Trace()
    {
        if (const char* path = std::getenv("QX_SDK3_TRACE"))
            if (FILE* f = std::fopen(path, "a"))
            {
                std::fprintf(f, "unloaded live=%d\n", g_live);
                std::fclose(f);
            }
    }
} g_trace;

[[maybe_unused]] bool same(const char16_t* a, const char16_t* b)
{
    if (!a)
        return false;
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Reference counting shared by the objects below.
template <class Interface> class Counted : public Interface
{
public:
    Counted() { ++g_live; }
    virtual ~Counted() { --g_live; }
    int32_t addRef() noexcept override { return ++count_; }
    int32_t release() noexcept override
    {
        const int32_t left = --count_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    int32_t count_ = 1;
};

// What every audio object shares: its host, its identifier, the echo.
class PluginBase : public Counted<IMpPlugin>
{
public:
    explicit PluginBase(IMpUnknown* host)
    {
        void* h = nullptr;
        if (host && host->queryInterface(&MP_IID_HOST, &h) == MP_OK)
            host_ = static_cast<IMpHost*>(h);
    }
    ~PluginBase() override
    {
        if (host_)
            host_->release();
    }
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        *result = nullptr;
#if QX_BAD_CASE == 8
        (void)iid;
        return MP_NOSUPPORT; // refuses IMpPlugin
#else
        if (SameGuid(*iid, MP_IID_PLUGIN) || SameGuid(*iid, MP_IID_UNKNOWN))
        {
            *result = static_cast<IMpPlugin*>(this);
            addRef();
            return MP_OK;
        }
        return MP_NOSUPPORT;
#endif
    }
    int32_t open() noexcept override { return MP_OK; }
    int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) noexcept override
    {
        return host_ ? host_->sendMessageToGui(id + 1000, size, data) : MP_FAIL;
    }

protected:
    IMpHost* host_ = nullptr;
};

// An audio object keeping each pin's buffer by pin id.
class TestPlugin : public PluginBase
{
public:
    using PluginBase::PluginBase;
    int32_t setBuffer(int32_t pinId, float* buffer) noexcept override
    {
        if (pinId >= 0 && pinId < 8)
            buffers_[pinId] = buffer;
        return MP_OK;
    }

protected:
    float* buffers_[8] = {};
};

// out = in * g over n samples.
void Scale(const float* __restrict in, float* __restrict out, int32_t n, float g)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = in[i] * g;
}

// Keeps its two buffers and its gain beside its table pointer: one cache
// line holds everything process reads of the object.
class alignas(64) Gain final : public PluginBase
{
public:
    using PluginBase::PluginBase;
    int32_t open() noexcept override
    {
        // The output always runs: a gain change shows at once.
        return host_ ? host_->setPinStreaming(0, 2, 1) : MP_FAIL;
    }
    int32_t setBuffer(int32_t pinId, float* buffer) noexcept override
    {
        if (pinId == 0)
            in_ = buffer;
        else if (pinId == 2)
            out_ = buffer;
        return MP_OK;
    }
    void process(int32_t count, const MpEvent* events) noexcept override
    {
#if QX_BAD_CASE == 20
        // A crashing module: writes through a null pointer.
        volatile float* nowhere = nullptr;
        *nowhere = 1.0f;
#endif
        if (!events)
        {
            Scale(in_, out_, count, gain_); // most calls: no stretch to cut
            return;
        }
        int32_t pos = 0;
        // Each event due in this call ends a stretch at the gain so far.
        for (; events && events->timeDelta < count; events = events->next)
        {
            const int32_t at = events->timeDelta;
            if (at > pos)
            {
                Scale(in_ + pos, out_ + pos, at - pos, gain_);
                pos = at;
            }
            if (events->eventType == 100 && events->parm1 == 1 && events->parm2 == 4)
                std::memcpy(&gain_, &events->parm3, 4);
        }
        Scale(in_ + pos, out_ + pos, count - pos, gain_);
    }

private:
    float* in_ = nullptr;
    float* out_ = nullptr;
    float gain_ = 1.0f;
};

class Sender final : public TestPlugin
{
public:
    using TestPlugin::TestPlugin;
    void process(int32_t count, const MpEvent* events) noexcept override
    {
        for (; events; events = events->next)
            if (events->eventType == 100 && events->parm2 == 4)
            {
                if (events->parm1 == 0)
                    std::memcpy(&time_, &events->parm3, 4);
                else if (events->parm1 == 1)
                    std::memcpy(&value_, &events->parm3, 4);
            }
        const int32_t from = first_ ? time_ : 0;
        if (first_ && host_)
        {
            host_->setPin(time_, 2, 4, &value_);
            host_->setPinStreaming(time_, 3, 1);
        }
        first_ = false;
        float* out = buffers_[3];
        for (int32_t i = 0; i < count; ++i)
            out[i] = i < from ? 0.0f : value_;
    }

private:
    bool first_ = true;
    int32_t time_ = 0;
    float value_ = 0.0f;
};

class Shared final : public TestPlugin
{
public:
    using TestPlugin::TestPlugin;
    int32_t open() noexcept override
    {
        if (!host_)
            return MP_FAIL;
        float rate = 0.0f;
        host_->getSampleRate(&rate);
        int32_t needs = -1;
        void* memory = nullptr;
        const int32_t r = host_->allocateSharedMemory(u"QX Test Shared", &memory, rate, 6, &needs);
        table_ = static_cast<float*>(memory);
        if (table_ && needs)
        {
            table_[0] = 0.75f;
            table_[1] = 0.25f;
        }
        // Tells the test what it got: result, needsInitialising, address.
        unsigned char report[16];
        const uint64_t address = (uint64_t)(uintptr_t)memory;
        std::memcpy(report, &r, 4);
        std::memcpy(report + 4, &needs, 4);
        std::memcpy(report + 8, &address, 8);
        host_->sendMessageToGui(1, 16, report);
        return host_->setPinStreaming(0, 0, 0);
    }
    void process(int32_t count, const MpEvent*) noexcept override
    {
        for (int32_t i = 0; i < count; ++i)
            buffers_[0][i] = table_ ? table_[0] : 0.0f;
    }

private:
    float* table_ = nullptr;
};

class AudioOnly final : public TestPlugin
{
public:
    using TestPlugin::TestPlugin;
    void process(int32_t count, const MpEvent*) noexcept override
    {
        for (int32_t i = 0; i < count; ++i)
            buffers_[0][i] = 0.5f;
    }
};

class FaceAudio final : public TestPlugin
{
public:
    using TestPlugin::TestPlugin;
    int32_t open() noexcept override { return host_ ? host_->setPinStreaming(0, 0, 1) : MP_FAIL; }
    int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) noexcept override
    {
        if (id == 7 && size == 4 && data)
            std::memcpy(&level_, data, 4);
        return TestPlugin::receiveMessageFromGui(id, size, data);
    }
    void process(int32_t count, const MpEvent*) noexcept override
    {
        const float level = level_;
        for (int32_t i = 0; i < count; ++i)
            buffers_[0][i] = level;
    }

private:
    float level_ = 0.0f;
};

class Values final : public TestPlugin
{
public:
    using TestPlugin::TestPlugin;
    int32_t open() noexcept override
    {
        if (!host_)
            return MP_FAIL;
        for (int32_t k = 0; k < 4; ++k)
            host_->setPinStreaming(0, 4 + k, 1);
        return MP_OK;
    }
    void process(int32_t count, const MpEvent* events) noexcept override
    {
        int32_t pos = 0;
        for (;;)
        {
            const int32_t until = events && events->timeDelta < count ? events->timeDelta : count;
            for (int32_t k = 0; k < 4; ++k)
                if (float* out = buffers_[4 + k])
                    for (int32_t i = pos; i < until; ++i)
                        out[i] = values_[k];
            if (until > pos)
                pos = until;
            if (!events || pos >= count)
                break;
            if (events->eventType == 100 && events->parm1 >= 0 && events->parm1 < 4 && events->parm2 == 4)
                std::memcpy(&values_[events->parm1], &events->parm3, 4);
            events = events->next;
        }
    }

private:
    float values_[4] = {};
};

// The GUI side: the host it was made with, the user-interface calls.
template <class Drawing> class TestGui : public Counted<IMpUserInterface>, public Drawing
{
public:
    explicit TestGui(IMpUnknown* host)
    {
        void* h = nullptr;
        if (host && host->queryInterface(&MP_IID_USER_INTERFACE_HOST, &h) == MP_OK)
            host_ = static_cast<IMpUserInterfaceHost*>(h);
    }
    int32_t addRef() noexcept override { return ++count_; }
    int32_t release() noexcept override
    {
        const int32_t left = --count_;
        if (left == 0)
            delete this;
        return left;
    }
    int32_t initialize() noexcept override
    {
        ++initialised_;
        return MP_OK;
    }
    int32_t setPin(int32_t pinId, int32_t, int32_t size, const void* data) noexcept override
    {
        if (pinId == 0 && size == 4 && data)
            std::memcpy(&level_, data, 4);
        return MP_OK;
    }
    int32_t notifyPin(int32_t, int32_t) noexcept override { return MP_OK; }
    int32_t receiveMessageFromAudio(int32_t id, int32_t, const void*) noexcept override
    {
        lastMessage_ = id;
        return MP_OK;
    }
    int32_t onCreateContextMenu() noexcept override
    {
        if (!host_)
            return MP_FAIL;
        host_->addContextMenuItem(u"Face Low", 0, 0);
        host_->addContextMenuItem(u"Face High", 1, 0);
        return MP_OK;
    }
    int32_t onContextMenu(int32_t index) noexcept override
    {
        const float v = 10.0f + (float)index;
        return host_ ? host_->pinTransmit(0, 4, &v, 0) : MP_FAIL;
    }

protected:
    int32_t queryBoth(const MpGuid* iid, const MpGuid& drawing, void** result)
    {
        *result = nullptr;
        if (SameGuid(*iid, MP_IID_USER_INTERFACE) || SameGuid(*iid, MP_IID_UNKNOWN))
            *result = static_cast<IMpUserInterface*>(this);
        else if (SameGuid(*iid, drawing))
            *result = static_cast<Drawing*>(this);
        if (!*result)
            return MP_NOSUPPORT;
        addRef();
        return MP_OK;
    }
    IMpUserInterfaceHost* host_ = nullptr;
    float level_ = 0.0f;
    int initialised_ = 0;
    int32_t lastMessage_ = 0;
    MpRect rect_{};
};

class FaceGui final : public TestGui<IQxGraphicsComposited>
{
public:
    using TestGui::TestGui;
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        return queryBoth(iid, QX_IID_GRAPHICS_COMPOSITED, result);
    }
    int32_t paint(const MpPixelSurface* s) noexcept override
    {
        if (!s || !s->pixels)
            return MP_FAIL;
        const uint32_t fill = level_ >= 0.5f ? 0xFFE0A020u : 0xFF202080u;
        const int32_t w = rect_.right - rect_.left, h = rect_.bottom - rect_.top;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const int32_t px = s->originX + x, py = s->originY + y;
                if (px < s->clipLeft || px >= s->clipRight || py < s->clipTop || py >= s->clipBottom)
                    continue;
                // A white frame one pixel wide round the face.
                const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                uint32_t* row = (uint32_t*)((uint8_t*)s->pixels + (size_t)py * (size_t)s->stride);
                row[px] = edge ? 0xFFFFFFFFu : fill;
            }
        return MP_OK;
    }
    int32_t measure(int32_t, int32_t, int32_t size[2]) noexcept override
    {
        size[0] = 40;
        size[1] = 20;
        return MP_OK;
    }
    int32_t setRect(int32_t top, int32_t bottom, int32_t left, int32_t right) noexcept override
    {
        rect_ = {left, top, right, bottom};
        return MP_OK;
    }
    int32_t open() noexcept override { return MP_OK; }
    int32_t close() noexcept override { return MP_OK; }
    int32_t onLButtonDown(int32_t, int32_t, int32_t) noexcept override
    {
        if (!host_)
            return MP_FAIL;
        level_ = level_ >= 0.5f ? 0.0f : 1.0f;
        host_->pinTransmit(0, 4, &level_, 0);
        host_->sendMessageToAudio(7, 4, &level_);
        void* h = nullptr;
        if (host_->queryInterface(&QX_IID_GRAPHICS_HOST_COMPOSITED, &h) == MP_OK && h)
            static_cast<IQxGraphicsHostComposited*>(h)->invalidateRect(nullptr);
        return MP_OK;
    }
    int32_t onMouseMove(int32_t, int32_t, int32_t) noexcept override { return MP_OK; }
    int32_t onLButtonUp(int32_t, int32_t, int32_t) noexcept override { return MP_OK; }
};

#ifdef QX_TEST_X11
// Its own window on its own display connection, as a toolkit would make it.
class WindowGui final : public TestGui<IMpGraphicsWinGdi>
{
public:
    using TestGui::TestGui;
    ~WindowGui() override { closeWindow(); }
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        return queryBoth(iid, MP_IID_GRAPHICS_WIN_GDI, result);
    }
    int32_t measure(int32_t, int32_t, int32_t size[2]) noexcept override
    {
        size[0] = 60;
        size[1] = 30;
        return MP_OK;
    }
    int32_t setRect(int32_t top, int32_t bottom, int32_t left, int32_t right) noexcept override
    {
        rect_ = {left, top, right, bottom};
        if (display_ && window_)
        {
            XMoveResizeWindow(display_, window_, left, top, (unsigned)(right > left ? right - left : 1),
                              (unsigned)(bottom > top ? bottom - top : 1));
            XSync(display_, False);
        }
        return MP_OK;
    }
    int32_t openWindow(MpWindowHandle parent, MpWindowHandle* child) noexcept override
    {
        if (!child || display_)
            return MP_FAIL;
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return MP_FAIL;
        const int32_t w = rect_.right - rect_.left, h = rect_.bottom - rect_.top;
        window_ = XCreateSimpleWindow(display_, (::Window)parent, rect_.left, rect_.top,
                                      (unsigned)(w > 0 ? w : 60), (unsigned)(h > 0 ? h : 30), 0, 0, 0x00A000);
        XMapWindow(display_, window_);
        XSync(display_, False);
        *child = window_;
        return MP_OK;
    }
    int32_t closeWindow() noexcept override
    {
        if (!display_)
            return MP_OK;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        display_ = nullptr;
        window_ = 0;
        return MP_OK;
    }

private:
    Display* display_ = nullptr;
    ::Window window_ = 0;
};
#endif

// Made for the GUI kind, yet no IMpUserInterface.
class OddObject final : public Counted<IMpUnknown>
{
public:
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        *result = nullptr;
        if (!SameGuid(*iid, MP_IID_UNKNOWN))
            return MP_NOSUPPORT;
        *result = static_cast<IMpUnknown*>(this);
        addRef();
        return MP_OK;
    }
};

class Factory final : public Counted<IMpModuleFactory>
{
public:
    int32_t queryInterface(const MpGuid* iid, void** result) noexcept override
    {
        *result = nullptr;
#if QX_BAD_CASE == 5
        (void)iid;
        return MP_NOSUPPORT; // refuses the factory identifier
#else
        if (SameGuid(*iid, MP_IID_FACTORY) || SameGuid(*iid, MP_IID_UNKNOWN))
        {
            *result = static_cast<IMpModuleFactory*>(this);
            addRef();
            return MP_OK;
        }
        return MP_NOSUPPORT;
#endif
    }
    int32_t CreateInstance(const char16_t* id, int32_t kind, IMpUnknown* host,
                           IMpUnknown** result) noexcept override
    {
        *result = nullptr;
#if QX_BAD_CASE == 6
        (void)id, (void)kind, (void)host;
        return MP_FAIL;
#elif QX_BAD_CASE == 7
        (void)id, (void)kind, (void)host;
        return MP_OK; // success without an object
#else
        if (kind == MP_SUB_TYPE_GUI)
        {
            if (same(id, u"QX Test Face"))
                *result = static_cast<IMpUserInterface*>(new FaceGui(host));
#ifdef QX_TEST_X11
            else if (same(id, u"QX Test Window"))
                *result = static_cast<IMpUserInterface*>(new WindowGui(host));
#endif
            else if (same(id, u"QX Test Odd Face"))
                *result = new OddObject();
            return *result ? MP_OK : MP_FAIL;
        }
        if (kind != MP_SUB_TYPE_AUDIO)
            return MP_FAIL;
        PluginBase* p = nullptr;
        if (same(id, u"QX Test Gain"))
            p = new Gain(host);
        else if (same(id, u"QX Test Sender"))
            p = new Sender(host);
        else if (same(id, u"QX Test Shared"))
            p = new Shared(host);
        else if (same(id, u"QX Test Audio Only"))
            p = new AudioOnly(host);
        else if (same(id, u"QX Test Values") || same(id, u"QX Test Voice"))
            p = new Values(host);
        else if (same(id, u"QX Test Face"))
            p = new FaceAudio(host);
        else if (same(id, u"QX Test Window") || same(id, u"QX Test Odd Face"))
            p = new AudioOnly(host);
        if (!p)
            return MP_FAIL;
        *result = p;
        return MP_OK;
#endif
    }
};

} // namespace

#if QX_BAD_CASE == 2
extern "C" void qx_sdk3_symbol_nobody_defines();
#endif

#if QX_BAD_CASE == 3
// The export under another name.
QX_SDK3_EXPORT int32_t MP_GetFactoryNot(IMpUnknown** result)
#else
QX_SDK3_EXPORT int32_t MP_GetFactory(IMpUnknown** result)
#endif
{
#if QX_BAD_CASE == 2
    qx_sdk3_symbol_nobody_defines();
#endif
#if QX_BAD_CASE == 21
    (void)result;
    throw 21; // an exception out of the C entry
#elif QX_BAD_CASE == 4
    *result = nullptr;
#else
    *result = new Factory();
#endif
    return 0;
}
