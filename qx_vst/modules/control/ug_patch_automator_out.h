#pragma once
// "MIDI Automator Output": turns changes of a container's patch parameters
// that are bound to MIDI sources back into MIDI (controllers, RPN/NRPN data
// entry, SysEx from a pattern, bend, pressure, notes) and sends program
// changes. Its "MIDI Out" stands in for the patch automator's. Audio thread.
#include <cstdint>
#include <string>

#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_patch_automator;

class ug_patch_automator_out : public ug_base
{
public:
    enum Pin : int32_t
    {
        kChannel,
        kHiddenInput,
        kMidiOut,
        kHiddenOutput,
        kSendAll,
    };
    static constexpr int32_t kMaxSysex = 64;

    ug_patch_automator_out();
    ug_base* Create() override { return new ug_patch_automator_out(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;

    // `lastSent` is the parameter's cell for the voice: unchanged values are not re-sent.
    void SendParameterMidi(float value, int32_t index, int32_t automationId, const std::wstring& pattern,
                           bool fromProgramChange, int32_t& lastSent);
    // Always on MIDI channel 1.
    void SendProgramChange(int32_t program);
    // The 14-bit value's MSB, and for 6, 99 and 101 the LSB on 38, 98 or 100.
    void SendController(int64_t timestamp, int32_t controller, int32_t value);
    void setMidiChannel(int16_t c) { channel = c; }
    int16_t getMidiChannel() const { return channel; }

    ug_patch_automator* automator = nullptr; // not owned

private:
    int32_t wireChannel() const { return channel > 0 ? (channel & 0x0F) : 0; }
    // Wakes the module; false when a message would go back in time.
    bool PrepareSend(bool checkOrder);
    void Send(const uint8_t* bytes, int32_t length);
    // Builds the pattern's bytes; `value` is -1 when the pattern holds no value letter.
    int32_t BuildSysex(const std::wstring& pattern, float normalised, uint8_t* out, int32_t& value) const;

    MidiOutput midiOut;
    int64_t lastSendTime = 0;
    MidiOutput hiddenOut;
    int16_t channel = -1;
    float pitch[128];
    float velocityOn[128];
    float velocityOff[128];
    int32_t lastParameterNumber = 0x7FFFFFFF;
    // Pin variables whose values are not used.
    int16_t channelPin = 0;
    bool sendAllPin = false;
};

} // namespace qx
