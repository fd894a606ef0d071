#pragma once
// Base of the modules that turn MIDI notes into voices. The prototype (the
// voice master) alone reads "MIDI In": it filters the channel, decodes the
// messages, hands notes to the container's voice list and forwards bend and
// pressure to itself and every clone. Every instance, master or clone, turns
// the note events of its own voice into outputs through the On... slots.
// Audio thread once the graph runs.
#include <cstdint>
#include <memory>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_notesource : public ug_base
{
public:
    // The container's voice-allocation mode while no patch manager supplies
    // one (soft steal, last-note priority).
    static constexpr int32_t kContainerDefaultVoiceMode = 768;

    struct ChannelState
    {
        float bend;      // -1 .. 8191/8192
        float bendRange; // semitones
    };

    ug_notesource();
    ~ug_notesource() override;

    // --- ug_base ---
    void HandleEvent(EngineEvent* e) override;
    ug_base* Create() override { return new ug_notesource(); }
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    // Plug 0 "MIDI In", plug 1 "Channel"; derived modules add theirs after.
    void CreateFixedPlugs() override;
    void open() override;
    void close() override;

    // --- note-source slots ---
    virtual void sub_process(int32_t /*offset*/, int32_t /*count*/) {}
    virtual void OnChannelChange() {}
    virtual void OnBankChange(int /*channel*/, int /*bank*/) {}
    virtual void OnNoteOff(int /*key*/, int /*velocity*/) {}
    // pitch: the tuned key in 16.14 fixed-point semitones.
    virtual void OnNoteOn(int key, int /*velocity*/, int32_t /*pitch*/) { currentKey = (int16_t)key; }
    // The decoder; voice master only.
    virtual void OnMidiData(int32_t size, const uint8_t* bytes);
    virtual void OnAftertouch(float /*value*/) {}
    virtual void OnNotePitch(float /*pitch*/) {}
    virtual void OnPitchBend(float /*bend*/) {}

    // The mode word passed with every note to the voice list.
    int32_t VoiceAllocationMode() const;
    bool isVoiceMaster() const { return cloneRoot == this; }
    // The master's 16 entries (null before the master has opened).
    const ChannelState* channelTable() const;

    int16_t currentKey = -1;
    int16_t midiChannel = -1; // -1 all, else 0..15
    int16_t monoNotePriority = 3;
    int16_t polyphonyMode = 1; // -1 from the container, 0 soft, 1 hard, 2 overlap
    int16_t monoMode = 0;
    int16_t retrigger = 0;
    int16_t rpnData = 0;
    int16_t rpnNumber = 0; // 14 bits; all set after an NRPN select
    int32_t lastChannel = -1;

protected:
    void setNoteSourceProcess() { setSubProcess(&ug_notesource::subProcessTrampoline); }
    // Posts an event copy to the master and every clone.
    void PostToAllVoices(int32_t type, int32_t parm1);

private:
    void OnController(int channel, int number, int value);
    static void subProcessTrampoline(ug_base* m, int32_t o, int32_t n)
    {
        static_cast<ug_notesource*>(m)->sub_process(o, n);
    }

    std::unique_ptr<ChannelState[]> channels; // the master's
};

} // namespace qx
