#pragma once
// "QX Patch Parameter Setter": one output per parameter or host control that
// drives module inputs of its container. Plugs 2 and 3 are the fixed
// "Voice/VirtualVoiceId" and "Voice/Gate" outputs that parameters bound to
// those sources share; outputs made by ConnectParameter follow. Built with
// the graph; audio thread after that.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_patch_param_setter : public ug_base
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
        kMidiOut,
        kVirtualVoiceId,
        kGate,
    };

    ug_patch_param_setter();
    ug_base* Create() override { return new ug_patch_param_setter(); }
    ug_base* Clone() override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void HandleEvent(EngineEvent* e) override;

    // Feeds the input `target` from an output for `id`: a host-control id
    // for inputs flagged PF_HOST_CONTROL, else a parameter handle. Inputs of
    // one host control share one output; a target bound already stays as it
    // is. False, with nothing made, when nobody serves the id (the input
    // keeps its default) or target is no input.
    bool ConnectParameter(int32_t id, UPlug* target);

    struct Binding
    {
        int32_t id;
        int32_t plug;
    };
    const std::vector<Binding>& bindings() const { return bound; }

private:
    // Hands a new output to whoever serves its id; false when nobody does.
    bool Register(int32_t id, UPlug* output);
    std::vector<Binding> bound;
    int32_t virtualVoiceId = 0;
    float gate = 0.0f;
};

} // namespace qx
