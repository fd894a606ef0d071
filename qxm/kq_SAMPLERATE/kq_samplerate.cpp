// kq_SAMPLERATE: one module type whose float output carries the sample rate
// the module runs at. DSP object only.
#include "sdk/qx_sdk2/qx_module_base.h"

#include <cstring>

namespace {

using namespace qx::sdk2;

class SampleRateModule : public QXModule_base
{
public:
    using QXModule_base::QXModule_base;

    bool getPinProperties(int32_t index, QXPinProperties* properties) override
    {
        if (index != 0)
            return false;
        properties->variable = &output_;
        properties->direction = DR_OUT;
        properties->datatype = DT_FLOAT;
        properties->name = "SAMPLERATE";
        return true;
    }

    void open() override
    {
        setSubProcess(static_cast<ProcessFn>(&SampleRateModule::announce));
        QXModule_base::open();
        output_ = getSampleRate();
        announceValue();
    }

private:
    // Sent again every block, so the module never sleeps.
    void announce(int32_t, int32_t) { announceValue(); }

    void announceValue()
    {
        if (QXPin* pin = getPin(0))
            pin->TransmitStatusChange(SampleClock(), ST_ONE_OFF);
    }

    float output_ = 0.0f;
};

} // namespace

QX_SDK2_EXPORT int32_t getModuleProperties(int32_t index, QXModuleProperties* properties)
{
    if (!properties)
        return 0;
    // This build writes its version before it tests the index.
    properties->sdk_version = kSdkVersion;
    if (index != 0)
        return 0;
    properties->name = "kq_SAMPLERATE";
    properties->id = "kq_SAMPLERATE";
    properties->about = "Sample rate as a float value, sent once a block.";
    properties->flags = 512;
    properties->gui_flags = 256;
    return 1;
}

QX_SDK2_EXPORT void* makeModule(int32_t index, int32_t kind, QXHostCallback callback, void* hostData)
{
    QX_SDK2_GUARD(nullptr, {
        if (index != 0 || kind != kKindDsp)
            return nullptr;
        return (new SampleRateModule(callback, hostData))->getBlock();
    })
}
