#pragma once
// "Feedback Delay" and "Feedback Delay - MIDI": the only way a patch may
// close a loop. Each is one module in the document but two unit generators
// that share no wire: the input half takes the signal and hands it, one
// internal block later, to its partner, the output half, which feeds the
// loop. With no wire between them the graph stays free of cycles: the
// output half sorts before what it feeds and the input half after what
// feeds it, so the loop is delayed by exactly one internal block.
// Built on the build thread; audio thread after.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/host_io/ug_midi_device.h"
#include "qx_vst/modules/synth/ug_feedback_delay_pair.h"

namespace qx {

// Input half to output half: a plug state (parm1) forwarded one block later.
constexpr int32_t UET_DELAYED_STATE = 19;

class ug_feedback_delay_out;
class ug_feedback_delay_midi_out;

class ug_feedback_delay : public ug_midi_device, public FeedbackDelayInput
{
public:
    enum Pin : int32_t
    {
        PN_IN,
        PN_OUT,
        PN_DELAY_TIME,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_feedback_delay(); }
    ug_base* CloneAndRecord(ug_container* container, CloneMap& map) override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void open() override;
    void PropagatePolyphonyDownstream() override;
    void MarkNoteSourceDownstream(int32_t id) override;

    ug_base* CreateOutputHalf() const override;
    bool PairWith(ug_base* outputHalf) override;
    ug_base* getOutputHalf() const override;

    ug_feedback_delay_out* partner = nullptr;

private:
    void process_copy(int32_t o, int32_t n);
    void process_copy_static(int32_t o, int32_t n);

    float* input = nullptr;
    float* unusedOut = nullptr; // connections land on the partner's plugs
    float* unusedDelayTime = nullptr;
    float lastValue = -123456.0f;
    int32_t lastState = ST_STOP;
};

class ug_feedback_delay_out : public ug_base
{
public:
    static const InternalPin kPins[ug_feedback_delay::PN_COUNT];

    ug_feedback_delay_out();
    ug_base* Create() override { return new ug_feedback_delay_out(); }
    ug_base* CloneAndRecord(ug_container* container, CloneMap& map) override;
    void HandleEvent(EngineEvent* e) override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void PropagatePolyphonyUpstream() override;
    void MarkNoteSourceUpstream(int32_t id) override;

    // Written by the partner, never by this half.
    float* output = nullptr;
    float* delayTime = nullptr;
    ug_feedback_delay* partner = nullptr;

private:
    void process_delay_time(int32_t o, int32_t n);

    int16_t placeholder = 0; // stands where the input half has its input
};

class ug_feedback_delay_midi : public ug_midi_device, public FeedbackDelayInput
{
public:
    enum Pin : int32_t
    {
        PN_MIDI_IN,
        PN_MIDI_OUT,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_feedback_delay_midi(); }
    ug_base* CloneAndRecord(ug_container* container, CloneMap& map) override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    // MIDI goes to the partner one block later, every channel, any length.
    void HandleEvent(EngineEvent* e) override;
    void PropagatePolyphonyDownstream() override;
    void MarkNoteSourceDownstream(int32_t id) override;

    ug_base* CreateOutputHalf() const override;
    bool PairWith(ug_base* outputHalf) override;
    ug_base* getOutputHalf() const override;

    ug_feedback_delay_midi_out* partner = nullptr;
};

class ug_feedback_delay_midi_out : public ug_base
{
public:
    static const InternalPin kPins[ug_feedback_delay_midi::PN_COUNT];

    ug_feedback_delay_midi_out();
    ug_base* Create() override { return new ug_feedback_delay_midi_out(); }
    ug_base* CloneAndRecord(ug_container* container, CloneMap& map) override;
    void HandleEvent(EngineEvent* e) override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void PropagatePolyphonyUpstream() override;
    void MarkNoteSourceUpstream(int32_t id) override;

    ug_feedback_delay_midi* partner = nullptr;
    MidiOutput midiOut;

private:
    int16_t placeholder = 0;
};

} // namespace qx
