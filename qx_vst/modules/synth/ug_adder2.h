#pragma once
// Sums any number of audio inputs ("Float Adder2"); the container puts one
// wherever a second source meets an audio input. "Voice Combiner" is the same
// adder placed by the user; it stays one instance and sums all voices.
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_adder2 : public ug_base
{
public:
    ug_base* Create() override { return new ug_adder2(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void ConnectInput(UPlug* source) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    void process_static(int32_t offset, int32_t count);
    void process_sum(int32_t offset, int32_t count);
    void process_sum_offset(int32_t offset, int32_t count);

    float staticSum = 0.0f;
    std::vector<float*> streaming; // buffers of the streaming inputs, in plug order
    float* out = nullptr;
    int32_t lastStreaming = -1;
    int32_t inputCount = 0;
};

class ug_voice_combiner : public ug_adder2
{
public:
    ug_voice_combiner() { flags |= UGF_NO_POLYPHONY; }
    ug_base* Create() override { return new ug_voice_combiner(); }
};

} // namespace qx
