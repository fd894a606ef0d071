#pragma once
// "QX Patch Parameter Watcher": one input per module output that writes
// back into a patch parameter; every value arriving there goes to its
// parameter, for the voice of "Voice/VirtualVoiceId" when the source is per
// voice. Built with the graph; audio thread after that.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class dsp_patch_parameter_base;

class ug_patch_param_watcher : public ug_base
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
        kMidiOut,
        kVoiceId,
        kFirstWatched,
    };
    // On a watched input whose source is a per-voice module.
    static constexpr uint32_t kFromVoice = 0x400;

    ug_patch_param_watcher();
    ug_base* Create() override { return new ug_patch_param_watcher(); }
    ug_base* Clone() override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    void AddParameter(dsp_patch_parameter_base* parameter, UPlug* source);
    size_t watchedCount() const { return parameters.size(); }

private:
    std::vector<dsp_patch_parameter_base*> parameters; // not owned
    int32_t virtualVoiceId = 0;
};

} // namespace qx
