#pragma once
// "MIDI In" and "MIDI Out": the patch ends of a MIDI port outside the
// plug-in. Host MIDI travels through "VST Input" and "VST Output", so these
// stay placeholders that load and connect: "MIDI In" sends what was queued
// into it (nothing in the plug-in queues), "MIDI Out" discards. Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/host_io/byte_fifo.h"

namespace qx {

class ug_midi_in : public ug_base
{
public:
    enum Pin : int32_t
    {
        kMidiData,
    };
    static constexpr int32_t kQueueBytes = 1024;

    ug_midi_in();
    ug_base* Create() override { return new ug_midi_in(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    // Sends the queued records due in this slice, then the usual block.
    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    // One writer (a port driver): false when the record does not fit.
    bool QueueMidi(int64_t time, const uint8_t* bytes, int32_t length);

private:
    MidiOutput midiOut;
    ByteFifo queue{kQueueBytes};
};

class ug_midi_out : public ug_base
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
    };
    ug_base* Create() override { return new ug_midi_out(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
};

} // namespace qx
