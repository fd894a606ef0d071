// Module libraries of the older interface for the host's tests, built on
// sdk/qx_sdk2/. QX_TEST_CASE picks what the library does:
//   0  good: "QX Sdk2 Gain" (index 0), output = signal x rate / 100000,
//      the rate coming from a float input (kq_SAMPLERATE's output);
//   1  the oldest form: one entry main, a pass-through module whose main
//      asks its host for the host version while it runs;
//   2  exports neither entry; 3 makeModule gives null; 4 a block with the
//      GUI magic; 5 a block of version 2; 6 getModuleProperties never
//      answers 0; 7 opcode 6 never answers 0; 8 a pin of datatype 7;
//   9  a pin of direction 5;
//   20 crashes in its process call (death test); 21 throws out of makeModule
//      without the sdk's guard.
#include "sdk/qx_sdk2/qx_module_base.h"

#include <cstring>
#include <vector>

#ifndef QX_TEST_CASE
#define QX_TEST_CASE 0
#endif

namespace {

using namespace qx::sdk2;

class GainModule : public QXModule_base
{
public:
    using QXModule_base::QXModule_base;

    bool getPinProperties(int32_t index, QXPinProperties* p) override
    {
        switch (index)
        {
        case 0:
            p->variable = &in_;
            p->direction = DR_IN;
            p->datatype = DT_FSAMPLE;
            p->name = "Signal";
            return true;
        case 1:
            p->variable = &rate_;
            p->direction = DR_IN;
            p->datatype = DT_FLOAT;
            p->name = "Rate";
            return true;
        case 2:
            p->variable = &out_;
            p->direction = DR_OUT;
            p->datatype = DT_FSAMPLE;
            p->name = "Out";
            return true;
        default:
#if QX_TEST_CASE == 7
            p->datatype = DT_FLOAT;
            p->name = "More";
            return true;
#elif QX_TEST_CASE == 8
            if (index == 3)
            {
                p->datatype = 7;
                p->name = "Odd";
                return true;
            }
            return false;
#elif QX_TEST_CASE == 9
            if (index == 3)
            {
                p->datatype = DT_FLOAT;
                p->direction = 5;
                p->name = "Odd";
                return true;
            }
            return false;
#else
            return false;
#endif
        }
    }

    void open() override
    {
        QXModule_base::open();
        setSubProcess(static_cast<ProcessFn>(&GainModule::run));
        if (QXPin* out = getPin(2))
            out->TransmitStatusChange(SampleClock(), ST_RUN);
    }

    void OnPlugStateChange(QXPin* pin) override
    {
        if (pin->getIndex() == 1)
            gain_ = rate_ / 100000.0f;
    }

private:
    void run(int32_t offset, int32_t count)
    {
#if QX_TEST_CASE == 20
        volatile int* nowhere = nullptr;
        *nowhere = count;
#endif
        const float* in = in_ + offset;
        float* out = out_ + offset;
        for (int32_t i = 0; i < count; ++i)
            out[i] = in[i] * gain_;
    }

    float* in_ = nullptr;
    float* out_ = nullptr;
    float rate_ = 0.0f;
    float gain_ = 0.0f;
};

} // namespace

#if QX_TEST_CASE == 1
namespace {

// The oldest form keeps the block itself; word n of the 32-bit layout at 8 n.
struct LegacyModule
{
    QXLegacyBlock block{};
    QXHostCallback host = nullptr;
    float* in = nullptr;
    float* out = nullptr;
    intptr_t versionSeenInMain = 0;
};

intptr_t LegacyDispatch(void* b, int32_t opcode, intptr_t index, intptr_t, void* ptr, float)
{
    auto* m = reinterpret_cast<LegacyModule*>(b);
    switch (opcode)
    {
    case QXD_CLOSE: delete m; return 1;
    case QXD_PIN_PROPERTIES:
    {
        auto* p = static_cast<QXPinProperties*>(ptr);
        if (!p || index > 1)
            return 0;
        p->variable = index == 0 ? &m->in : &m->out;
        p->direction = index == 0 ? DR_IN : DR_OUT;
        p->datatype = DT_FSAMPLE;
        p->name = index == 0 ? "In" : "Out";
        return 1;
    }
    case QXD_ID_TEXT: std::strcpy(static_cast<char*>(ptr), "QX Sdk2 Legacy"); return 0;
    case QXD_NAME_TEXT: std::strcpy(static_cast<char*>(ptr), "Legacy Copy"); return 0;
    case QXD_SDK_VERSION: return 1000;
    case QXD_CAN_SLEEP: return 0;
    case QXD_OPEN:
        m->host(b, QXH_PIN_STATUS, 1, ST_RUN,
                reinterpret_cast<void*>(m->host(b, QXH_SAMPLE_CLOCK, 0, 0, nullptr, 0)), 0);
        return 0;
    default: return 0;
    }
}

void LegacyProcess(void* b, int32_t offset, int32_t count)
{
    auto* m = reinterpret_cast<LegacyModule*>(b);
    // A host call that proves the module still reaches its unit generator.
    const float scale = m->versionSeenInMain == kHostVersion ? 1.0f : 0.0f;
    for (int32_t i = 0; i < count; ++i)
        m->out[offset + i] = m->in[offset + i] * scale;
}

} // namespace

// The entry's symbol is "main"; C++ reserves the name for programs.
QX_SDK2_EXPORT void* LegacyMain(QXHostCallback callback) __asm__("main");
QX_SDK2_EXPORT void* LegacyMain(QXHostCallback callback)
{
    auto* m = new LegacyModule();
    m->block.magic = kDspMagic;
    m->block.dispatcher = &LegacyDispatch;
    m->block.process = &LegacyProcess;
    m->host = callback;
    m->versionSeenInMain = callback(&m->block, QXH_HOST_VERSION, 0, 0, nullptr, 0);
    return &m->block;
}

#elif QX_TEST_CASE != 2

#if QX_TEST_CASE == 4 || QX_TEST_CASE == 5
namespace {
struct RefusedObjects
{
    std::vector<GainModule*> objects;
    ~RefusedObjects()
    {
        for (GainModule* m : objects)
            delete m;
    }
};
RefusedObjects& Refused()
{
    static RefusedObjects r;
    return r;
}
} // namespace
#endif

QX_SDK2_EXPORT int32_t getModuleProperties(int32_t index, QXModuleProperties* properties)
{
    if (!properties)
        return 0;
#if QX_TEST_CASE != 6
    if (index != 0)
        return 0;
#endif
    properties->name = "Sdk2 Gain";
    properties->id = index == 0 ? "QX Sdk2 Gain" : "QX Sdk2 Gain More";
    properties->about = "Signal times the rate input / 100000.";
    properties->sdk_version = kSdkVersion;
    properties->gui_flags = 0x100;
    return 1;
}

QX_SDK2_EXPORT void* makeModule(int32_t index, int32_t kind, QXHostCallback callback, void* hostData)
{
#if QX_TEST_CASE == 21
    if (kind == kKindDsp)
        throw 21;
#endif
    QX_SDK2_GUARD(nullptr, {
        if (index != 0 || kind != kKindDsp)
            return nullptr;
#if QX_TEST_CASE == 3
        (void)callback;
        (void)hostData;
        return nullptr;
#else
        auto* m = new GainModule(callback, hostData);
#if QX_TEST_CASE == 4 || QX_TEST_CASE == 5
#if QX_TEST_CASE == 4
        m->getBlock()->magic = kGuiMagic;
#else
        m->getBlock()->version = 2;
#endif
        // The host never closes a block it refuses: the library frees it when unloaded.
        Refused().objects.push_back(m);
#endif
        return m->getBlock();
#endif
    })
}

#endif
