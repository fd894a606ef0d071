#pragma once
// "Midi to CV": each voice's instance turns the notes of its voice into Gate,
// Pitch (1 V/octave, 0.5 = 5 V = 440 Hz), Velocity and Aftertouch, with
// glide, bend and the container's voice settings as pins. Audio thread.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/graph/output_ramp.h"
#include "qx_vst/modules/synth/ug_notesource.h"

namespace qx {

class ug_midi_to_cv : public ug_notesource
{
public:
    // Plug indices.
    enum Pin : int32_t
    {
        kMidiIn = 0,
        kChannel = 1,
        kBendRange = 2,
        kGate = 3,
        kPitch = 4,
        kVelocity = 5,
        kAftertouch = 6,
        kMonoMode = 7,
        kRetrigger = 8,
        kPortamentoTime = 9,
        kMonoNotePriority = 10,
        kPolyphony = 11,
        kPolyphonyReserve = 12,
        kPolyphonyMode = 13,
        kVoiceActive = 14,
        kPortamentoRate = 15,
        kAutoGlide = 16,
    };
    // Samples from a note event to the gate edge it causes.
    static constexpr int32_t kGateDelay = 3;

    ug_midi_to_cv();
    ug_base* Create() override { return new ug_midi_to_cv(); }
    void Wake() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;

    void sub_process(int32_t offset, int32_t count) override;
    void OnNoteOff(int key, int velocity) override;
    void OnNoteOn(int key, int velocity, int32_t pitch) override;
    void OnMidiData(int32_t size, const uint8_t* bytes) override;
    void OnAftertouch(float value) override;
    void OnNotePitch(float pitch) override;
    void OnPitchBend(float bend) override;

    float getPitchTarget() const { return pitchTarget; }
    float getPitchCurrent() const { return pitchCurrent; }

    // Pin variables.
    int16_t bendRange = 2;
    int16_t autoGlide = 0;
    int16_t portamentoRate = 0; // 0 constant time, 1 constant rate

private:
    void GateOn();
    void GateOff();
    void TransmitPitchState(int64_t timestamp);
    void WritePitch(int32_t offset, int32_t count);

    OutputRamp gate{OutputRamp::kStep, 4};
    OutputRamp velocity{OutputRamp::kCubic, 8};
    OutputRamp aftertouch{OutputRamp::kLinear, 4};
    float* pitchOut = nullptr;
    float* portamentoTime = nullptr;
    float pitchTarget = 0.5f;
    float pitchCurrent = 0.5f;
    float glideIncrement = 0.0f;
    float bendCurrent = 0.0f;
    float bendTarget = 0.0f;
    float bendIncrement = 0.0f;
    int64_t gateOnTime = -1;
    bool velocityJump = true;
    bool pitchStreaming = false; // Pitch last announced ST_RUN
    float voiceActive = 0.0f;
};

} // namespace qx
