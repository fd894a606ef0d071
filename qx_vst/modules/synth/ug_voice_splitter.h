#pragma once
// "VoiceSplitter": gives each voice of a polyphonic signal an output of its
// own, voice n on output n + 1 (the prototype and voice 0 on the first), so
// the voices can be processed apart. Polyphony does not spread past it.
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_voice_splitter : public ug_base
{
public:
    ug_voice_splitter();
    ug_base* Create() override { return new ug_voice_splitter(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    void process_copy(int32_t offset, int32_t count);
    void process_static(int32_t offset, int32_t count);

    UPlug* outputInUse = nullptr;
    float* input = nullptr;
    float* output = nullptr;
    int32_t voiceIndex = -1;
    int32_t outputPlug = -2;
    int32_t outputCount = 0;
};

} // namespace qx
