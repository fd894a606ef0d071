// Module: one module type, WB_FloatAdd2, that adds two float values on the
// GUI side. The GUI object owns four GUI pins and keeps the sum of the first
// two on the last two; the DSP object only sleeps.
#include "sdk/qx_sdk2/qx_gui_base.h"
#include "sdk/qx_sdk2/qx_module_base.h"

#include <cstdio>

namespace {

using namespace qx::sdk2;

constexpr const char* kName = "WB_FloatAdd2";

class FloatAddDsp : public QXModule_base
{
public:
    using QXModule_base::QXModule_base;

    void open() override
    {
        setSubProcess(static_cast<ProcessFn>(&FloatAddDsp::sleep));
        QXModule_base::open();
    }

private:
    void sleep(int32_t, int32_t) { CallHost(QXH_SLEEP); }
};

class FloatAddGui : public QXGUI_base
{
public:
    using QXGUI_base::QXGUI_base;

    void Initialise(bool loaded_from_file) override
    {
        // A module read from a project finds its pins already there.
        if (!loaded_from_file)
        {
            AddGuiPlug(DT_FLOAT, DR_OUT, "Input 1");
            AddGuiPlug(DT_FLOAT, DR_OUT, "Input 2");
            AddGuiPlug(DT_FLOAT, DR_IN, "Output");
            AddGuiPlug(DT_FLOAT, DR_OUT, "Output");
        }
        recompute();
    }

    void OnGuiPinValueChange(QxGuiPin*) override { recompute(); }

    void OnDisconnect(int32_t pin) override
    {
        if (pin != 0 && pin != 1)
            return;
        getPin(pin)->setValueFloat(0.0f);
        recompute();
    }

private:
    void recompute()
    {
        // Writing an output reports back as a pin change.
        if (depth_ > 0)
            return;
        ++depth_;
        const float sum = getPin(0)->getValueFloat() + getPin(1)->getValueFloat();
        getPin(2)->setValueFloat(sum);
        getPin(3)->setValueFloat(sum);
        --depth_;
    }

    int depth_ = 0;
};

} // namespace

QX_SDK2_EXPORT int32_t getModuleProperties(int32_t index, QXModuleProperties* properties)
{
    // This build tests the index before it writes anything.
    if (index != 0 || !properties)
        return 0;
    static char id[64];
    std::snprintf(id, sizeof id, "quorbel %s %s+", kName, "2.0");
    properties->name = kName;
    properties->id = id;
    properties->about = "Adds two float values on the GUI side.";
    properties->flags = 0;
    properties->gui_flags = 256;
    properties->sdk_version = kSdkVersion;
    return 1;
}

QX_SDK2_EXPORT void* makeModule(int32_t index, int32_t kind, QXHostCallback callback, void* hostData)
{
    QX_SDK2_GUARD(nullptr, {
        if (index != 0)
            return nullptr;
        if (kind == kKindDsp)
            return (new FloatAddDsp(callback, hostData))->getBlock();
        if (kind == kKindGui)
            return (new FloatAddGui(callback, hostData))->getBlock();
        return nullptr;
    })
}
