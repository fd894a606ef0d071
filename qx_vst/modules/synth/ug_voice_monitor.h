#pragma once
// "VoiceMonitor": one per voice, made by the voice set-up. It watches the
// voice's output into the shared part of the patch; once the voice has been
// released and that output has stopped streaming, it asks the voice list to
// deactivate the voice at a block end and to suspend it a block later, which
// takes every module of the voice out of the run list until its next note.
#include "qx_vst/engine/graph/voice_list.h"
#include "qx_vst/modules/synth/ug_adder2.h"

namespace qx {

class ug_voice_monitor : public ug_adder2, public IVoiceWatcher
{
public:
    ug_voice_monitor();
    ug_base* Create() override { return new ug_voice_monitor(); }
    ug_base* Clone() override;
    void open() override;
    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    void HandleEvent(EngineEvent* e) override;
    void Wake() override;
    void OnPlugStateChange(int64_t, UPlug*, int32_t) override {}

    void setVoice(Voice* v) override { voice = v; }
    Voice* getVoice() const { return voice; }

    enum Phase : int32_t
    {
        Watching = 0,
        DeactivateRequested = 1,
        SuspendRequested = 2,
    };
    int32_t phase = Watching;
    int32_t activity = 0; // 2 while a watched input streams, else 0
    int32_t quietCountdown = 0;

private:
    void Recount();
    void SleepUntilChanged();
    void CountAsActive();
    Voice* voice = nullptr;
    ug_base* suspendTarget = nullptr;
    // A new or woken voice counts as active until its first block end has
    // shown what its inputs do.
    bool freshStart = true;
};

} // namespace qx
