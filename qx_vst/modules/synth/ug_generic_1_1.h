#pragma once
// One audio input, one audio output, a per-sample transform. The output copies
// the input's state; a static input is transformed for one block, then the
// module sleeps.
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_generic_1_1 : public ug_base
{
public:
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // The transform of one slice, in -> out.
    virtual void sub_process(int32_t offset, int32_t count) = 0;
    void process_static(int32_t offset, int32_t count);

    float* in = nullptr;
    float* out = nullptr;

private:
    static void subProcessTrampoline(ug_base* m, int32_t o, int32_t n)
    {
        static_cast<ug_generic_1_1*>(m)->sub_process(o, n);
    }
};

} // namespace qx
