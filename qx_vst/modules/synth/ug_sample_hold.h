#pragma once
// "Sample and Hold": on each rising edge of "Hold" (crossing above 0) the
// "Audio" sample of that same sample is held on "Output".
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_sample_hold : public ug_base
{
public:
    enum Pin
    {
        PN_AUDIO = 0,
        PN_HOLD,
        PN_OUTPUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_sample_hold(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    float heldValue() const { return held; }

private:
    void process(int32_t o, int32_t n);
    void process_silent(int32_t o, int32_t n);
    void ChooseProcess();

    float* audio = nullptr;
    float* hold = nullptr;
    float* output = nullptr;
    // Hold was above 0; true at first, so a Hold that starts high captures
    // nothing until it has been low once.
    bool edge = true;
    float held = 0.0f;
    bool streaming = false;
};

} // namespace qx
