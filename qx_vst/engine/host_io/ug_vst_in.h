#pragma once
// "VST Input": the host's audio input channels and the host's MIDI, brought
// into the patch. The plug-in hands it the host buffers before every run;
// everything runs on the audio thread.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_vst_in : public ug_base
{
public:
    ug_vst_in() = default;
    ug_base* Create() override { return new ug_vst_in(); }
    // Plug 0 "MIDI Out". The audio pin duplicates itself: one audio output
    // per wired channel, added with AddAudioPlug.
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    UPlug* AddAudioPlug();

    void open() override;
    void close() override;
    std::wstring className() const override { return L"VST Input"; }

    // Before every QxAudioMaster::Run: audio plug k reads hostBuffers[k], or
    // hostBuffers[0] beyond the host's channel count, or silence when the
    // host gives no buffer. The buffers must hold the samples of that one run.
    void setHostBuffers(float** hostBuffers, int32_t hostChannelCount);

    void sub_process(int32_t bufferOffset, int32_t sampleCount);

    // The host's MIDI enters the patch here (the plug-in transmits it at the
    // events' sample positions).
    MidiOutput midiOut;

private:
    std::vector<UPlug*> audioPlugs;
    std::vector<float*> blocks;           // the audio plugs' sample blocks
    std::vector<const float*> hostInputs; // read position per plug; null: silence
    int32_t stride = 1;
};

} // namespace qx
