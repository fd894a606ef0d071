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
// Crashing doubles (death tests): 20 crashes in Gain's process, 21 throws
// out of MP_GetFactory.
// Every module echoes an "sdk" message from its GUI back with id + 1000.
// When QX_SDK3_TRACE names a file, the library appends "unloaded live=N"
// (objects still alive) when it is unloaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/qx_sdk3/qx_sdk3.h"

using namespace qx::gmpi;

namespace
{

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
    if (!a) return false;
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
        if (left == 0) delete this;
        return left;
    }

protected:
    int32_t count_ = 1;
};

class TestPlugin : public Counted<IMpPlugin>
{
public:
    explicit TestPlugin(IMpUnknown* host)
    {
        void* h = nullptr;
        if (host && host->queryInterface(&MP_IID_HOST, &h) == MP_OK)
            host_ = static_cast<IMpHost*>(h);
    }
    ~TestPlugin() override
    {
        if (host_) host_->release();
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
    int32_t open() noexcept override
    {
        return MP_OK;
    }
    int32_t setBuffer(int32_t pinId, float* buffer) noexcept override
    {
        if (pinId >= 0 && pinId < 8) buffers_[pinId] = buffer;
        return MP_OK;
    }
    int32_t receiveMessageFromGui(int32_t id, int32_t size, const void* data) noexcept override
    {
        return host_ ? host_->sendMessageToGui(id + 1000, size, data) : MP_FAIL;
    }

protected:
    IMpHost* host_ = nullptr;
    float* buffers_[8] = {};
};

class Gain final : public TestPlugin
{
public:
    using TestPlugin::TestPlugin;
    int32_t open() noexcept override
    {
        // The output always runs: a gain change shows at once.
        return host_ ? host_->setPinStreaming(0, 2, 1) : MP_FAIL;
    }
    void process(int32_t count, const MpEvent* events) noexcept override
    {
#if QX_BAD_CASE == 20
        // A crashing module: writes through a null pointer.
        volatile float* nowhere = nullptr;
        *nowhere = 1.0f;
#endif
        const float* __restrict in = buffers_[0];
        float* __restrict out = buffers_[2];
        int32_t pos = 0;
        for (;;)
        {
            const int32_t until = events && events->timeDelta < count ? events->timeDelta : count;
            const float g = gain_; // a local, so the loop vectorises
            for (int32_t i = pos; i < until; ++i)
                out[i] = in[i] * g;
            if (until > pos) pos = until;
            if (!events || pos >= count) break;
            if (events->eventType == 100 && events->parm1 == 1 && events->parm2 == 4)
                std::memcpy(&gain_, &events->parm3, 4);
            events = events->next;
        }
    }

private:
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
        if (!host_) return MP_FAIL;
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
        if (kind != MP_SUB_TYPE_AUDIO) return MP_FAIL; // no module of this library has a GUI object
        TestPlugin* p = nullptr;
        if (same(id, u"QX Test Gain"))
            p = new Gain(host);
        else if (same(id, u"QX Test Sender"))
            p = new Sender(host);
        else if (same(id, u"QX Test Shared"))
            p = new Shared(host);
        else if (same(id, u"QX Test Audio Only"))
            p = new AudioOnly(host);
        if (!p) return MP_FAIL;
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
