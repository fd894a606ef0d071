#pragma once
// "QX Voice Mute": sits between a per-voice output and the adder that sums the
// voices into a shared module; passes the voice while it is active and
// silences it while it is not.
// Plugs: 0 "Signal In" (audio in), 1 "Voice/Active" (float in), 2 "Signal Out"
// (audio out), 3 "Active At Start" (float in; the voice's state before any
// activity value arrives).
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_voice_mute : public ug_base
{
public:
    ug_voice_mute() { standardProcessBlock = false; }
    ug_base* Create() override { return new ug_voice_mute(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    void Suspend() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    void process_pass(int32_t offset, int32_t count);
    void process_static(int32_t offset, int32_t count);

    float* in = nullptr;
    float* out = nullptr;
    float active = 0.0f;
    float activeAtStart = 0.0f;
    bool activitySeen = false;
    // For this slice the adders it feeds read its input's block themselves.
    bool handingOn = false;
    bool copying = false; // passing a streaming input (process_pass)

private:
    bool passing() const { return (activitySeen ? active : activeAtStart) > 0.0f; }
    // Points the adders at the input's block (on) or back at this module's
    // own, and has them take their inputs' buffers afresh at the slice start.
    void HandOn(bool on);
    // Every receiver of the output is an adder's input reading this module's
    // block (or a voice monitor, which reads only the output's state).
    bool receiversTakeHandOn = false;
};

} // namespace qx
