/*
 * Carries audio or MIDI round a feedback loop with a delay of one block, by splitting the module
 * into an input half and an output half. The audio input half writes its samples straight into the
 * output half's buffer, and sends state changes as events dated one block ahead. The MIDI input
 * half forwards whole messages as such events. The halves hold pointers to each other, set by
 * PairWith or during cloning, and an input half without a partner passes nothing on. Polyphony and
 * note-source marking also cross through these pointers.
 */
#include "qx_vst/modules/synth/ug_feedback_delay.h"

#include <algorithm>
#include <type_traits>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/voice_list.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
// Only the input halves are registered by name; an output half is made through CreateOutputHalf.
const bool registeredAudio = InternalModules::Register(
    L"Feedback Delay", [] { return static_cast<ug_base*>(new ug_feedback_delay()); });
const bool registeredMidi = InternalModules::Register(
    L"Feedback Delay - MIDI", [] { return static_cast<ug_base*>(new ug_feedback_delay_midi()); });

template <class In, class Out> void Pair(In* in, Out* out)
{
    in->partner = out;
    out->partner = in;
}

// A clone pairs with its partner's clone in the same voice (or the partner
// itself when that is shared). While a per-voice partner has no clone yet,
// the partner's own cloning completes the pair.
template <class Self, class Other> ug_base* CloneAndPair(Self* self, ug_base* clone, CloneMap& map)
{
    // The cast gives null if the clone is not of the expected type; the clone is then returned
    // unpaired.
    auto* c = dynamic_cast<Self*>(clone);
    if (c && self->partner)
        if (auto* p = dynamic_cast<Other*>(map.findClone(self->partner)))
        {
            // Chosen at compile time from the type, so that the input half is Pair's first
            // argument whichever half is being cloned.
            if constexpr (std::is_base_of_v<FeedbackDelayInput, Self>)
                Pair(c, p);
            else
                Pair(p, c);
        }
    return clone;
}

// Without a master the block size counts as 0: events then keep their original time and the
// reported delay is 0.
int64_t BlockSizeOf(const ug_base* m) { return m->master ? m->master->getBlockSize() : 0; }

// Connections made from an input half's output plugs land on the output half.
void TieOutput(UPlug* from, UPlug* to)
{
    from->tiedPlug = to;
    from->redirect = to;
}
} // namespace

// --- audio input half ---

const InternalPin ug_feedback_delay::kPins[PN_COUNT] = {
    {L"Audio In", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Audio Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Delay Time Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0,
     L"The delay in milliseconds that this module adds to the signal (OUTPUT ONLY)."},
};

void ug_feedback_delay::CreateFixedPlugs()
{
    // Both output plugs get buffers of their own, but process_copy writes to the partner's buffer
    // instead.
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &unusedOut);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &unusedDelayTime);
}

void ug_feedback_delay::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Buffer(&unusedOut), Buffer(&unusedDelayTime)});
}

// The new half comes back unpaired. Its plugs must exist before PairWith is called, or pairing
// fails.
ug_base* ug_feedback_delay::CreateOutputHalf() const { return new ug_feedback_delay_out(); }

bool ug_feedback_delay::PairWith(ug_base* outputHalf)
{
    // A wrong type or a half whose plugs have not been created makes this return false before
    // either half is changed.
    auto* out = dynamic_cast<ug_feedback_delay_out*>(outputHalf);
    if (!out || plugs.size() < PN_COUNT || out->plugs.size() < PN_COUNT)
        return false;
    Pair(this, out);
    TieOutput(plugs[PN_OUT], out->plugs[PN_OUT]);
    TieOutput(plugs[PN_DELAY_TIME], out->plugs[PN_DELAY_TIME]);
    return true;
}

// Null until PairWith or cloning has set the partner.
ug_base* ug_feedback_delay::getOutputHalf() const { return partner; }

ug_base* ug_feedback_delay::CloneAndRecord(ug_container* c, CloneMap& map)
{
    // The base call is an argument, so the clone exists before CloneAndPair looks for the
    // partner's clone in the map.
    return CloneAndPair<ug_feedback_delay, ug_feedback_delay_out>(this, ug_base::CloneAndRecord(c, map), map);
}

void ug_feedback_delay::OnPlugStateChange(int64_t ts, UPlug* plug, int32_t state)
{
    // The partner's output changes state one block after the input: with a block of 96 samples, a
    // change at 1000 is sent for 1096.
    const int64_t t = ts + BlockSizeOf(this);
    if (state == ST_STATIC)
    {
        // An unchanged static value is not announced again.
        const float v = plug->getValue();
        // Static 0.5 followed by static 0.5 sends nothing, but running followed by static 0.5
        // does, even if the value is the one last remembered.
        if (!(lastState == ST_STATIC && v == lastValue) && partner)
            partner->AddEvent(new EngineEvent(t, UET_DELAYED_STATE, ST_STATIC));
        lastValue = v;
    }
    else if (partner)
        partner->AddEvent(new EngineEvent(t, UET_DELAYED_STATE, state));
    // Updated after the comparison above, which needs the previous state.
    lastState = state;

    if (state == ST_RUN)
        setSubProcess<&ug_feedback_delay::process_copy>();
    else
    {
        // One more block of copying leaves the final value in the partner's buffer.
        ResetStaticCount();
        setSubProcess<&ug_feedback_delay::process_copy_static>();
    }
}

void ug_feedback_delay::open()
{
    ug_midi_device::open();
    // Copying runs from the start, until the first state change on the input picks a routine.
    setSubProcess<&ug_feedback_delay::process_copy>();
    plugs[PN_OUT]->TransmitState(0, ST_STATIC);
    plugs[PN_DELAY_TIME]->TransmitState(0, ST_STATIC);
}

void ug_feedback_delay::process_copy(int32_t o, int32_t n)
{
    // What the loop reads at these positions in the next block.
    if (partner && partner->output && input)
        std::copy(input + o, input + o + n, partner->output + o);
}

void ug_feedback_delay::process_copy_static(int32_t o, int32_t n)
{
    process_copy(o, n);
    // Counts samples, not calls: from a count of 96, slices of 40 and 56 bring it to 0 and the
    // copying stops. A later state change installs a routine again.
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

void ug_feedback_delay::PropagatePolyphonyDownstream()
{
    ug_base::PropagatePolyphonyDownstream();
    // The link between the halves is a pointer and not a plug connection, so the walk has to be
    // handed across it explicitly.
    if (partner)
        partner->PropagatePolyphonyDownstream();
}

void ug_feedback_delay::MarkNoteSourceDownstream(int32_t id)
{
    ug_base::MarkNoteSourceDownstream(id);
    if (partner)
        partner->MarkNoteSourceDownstream(id);
}

// --- audio output half ---

const InternalPin ug_feedback_delay_out::kPins[ug_feedback_delay::PN_COUNT] = {
    {L"", DR_IN, DT_ENUM, L"0", L"", 0, L""},
    {L"Audio Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Delay Time Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
};

ug_feedback_delay_out::ug_feedback_delay_out()
{
    setSubProcess<&ug_feedback_delay_out::process_delay_time>();
}

void ug_feedback_delay_out::CreateFixedPlugs()
{
    // The placeholder fills index 0, so that both outputs have the same indices here as on the
    // input half. PairWith and the TransmitState calls rely on this.
    AddPlug(DR_IN, DT_ENUM, &placeholder);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &delayTime);
}

void ug_feedback_delay_out::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&placeholder), Buffer(&output), Buffer(&delayTime)});
}

ug_base* ug_feedback_delay_out::CloneAndRecord(ug_container* c, CloneMap& map)
{
    return CloneAndPair<ug_feedback_delay_out, ug_feedback_delay>(this, ug_base::CloneAndRecord(c, map), map);
}

void ug_feedback_delay_out::HandleEvent(EngineEvent* e)
{
    // The timestamp already includes the block of delay added by the input half, and parm1 carries
    // the new state, so both are passed on as they are.
    if (e->type == UET_DELAYED_STATE)
        plugs[ug_feedback_delay::PN_OUT]->TransmitState(e->timestamp, e->parm1);
    else
        ug_base::HandleEvent(e);
}

void ug_feedback_delay_out::open()
{
    ug_base::open();
    plugs[ug_feedback_delay::PN_OUT]->TransmitState(0, ST_STATIC);
    plugs[ug_feedback_delay::PN_DELAY_TIME]->TransmitState(0, ST_STATIC);
}

// Fills only the delay time output; the audio output is written by the partner. The value is
// constant, so the routine goes idle once staticCount samples have been written.
void ug_feedback_delay_out::process_delay_time(int32_t o, int32_t n)
{
    // Milliseconds per volt on the 1.0 = 10 V scale.
    const float v = (float)((double)BlockSizeOf(this) * 100.0 / getSampleRate());
    if (delayTime)
        std::fill(delayTime + o, delayTime + o + n, v);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

void ug_feedback_delay_out::PropagatePolyphonyUpstream()
{
    ug_base::PropagatePolyphonyUpstream();
    // The mirror of the input half's downstream hop: a walk going upstream continues from the
    // input half.
    if (partner)
        partner->PropagatePolyphonyUpstream();
}

void ug_feedback_delay_out::MarkNoteSourceUpstream(int32_t id)
{
    ug_base::MarkNoteSourceUpstream(id);
    if (partner)
        partner->MarkNoteSourceUpstream(id);
}

// --- MIDI input half ---

const InternalPin ug_feedback_delay_midi::kPins[PN_COUNT] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L""},
};

void ug_feedback_delay_midi::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI);
}

void ug_feedback_delay_midi::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins); }

ug_base* ug_feedback_delay_midi::CreateOutputHalf() const { return new ug_feedback_delay_midi_out(); }

bool ug_feedback_delay_midi::PairWith(ug_base* outputHalf)
{
    auto* out = dynamic_cast<ug_feedback_delay_midi_out*>(outputHalf);
    // As for audio, both halves need their plugs before pairing; here there is just one output to
    // tie.
    if (!out || plugs.size() < PN_COUNT || out->plugs.size() < PN_COUNT)
        return false;
    Pair(this, out);
    TieOutput(plugs[PN_MIDI_OUT], out->plugs[PN_MIDI_OUT]);
    return true;
}

ug_base* ug_feedback_delay_midi::getOutputHalf() const { return partner; }

ug_base* ug_feedback_delay_midi::CloneAndRecord(ug_container* c, CloneMap& map)
{
    return CloneAndPair<ug_feedback_delay_midi, ug_feedback_delay_midi_out>(
        this, ug_base::CloneAndRecord(c, map), map);
}

void ug_feedback_delay_midi::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(e);
        return;
    }
    // Without a partner the message is dropped, and the event keeps its payload.
    if (!partner)
        return;
    // A new event is built because it needs a later time: a message at 500 with a block of 96
    // reaches the partner at 596.
    auto* copy = new EngineEvent(e->timestamp + BlockSizeOf(this), e->type, e->parm1, e->parm2, e->parm3,
                                 e->parm4, e->extra);
    // Not among the constructor's arguments, so it is copied separately.
    copy->timeDelta = e->timeDelta;
    e->extra = nullptr; // the payload moves with the copy
    partner->AddEvent(copy);
}

void ug_feedback_delay_midi::PropagatePolyphonyDownstream()
{
    ug_base::PropagatePolyphonyDownstream();
    if (partner)
        partner->PropagatePolyphonyDownstream();
}

void ug_feedback_delay_midi::MarkNoteSourceDownstream(int32_t id)
{
    ug_base::MarkNoteSourceDownstream(id);
    if (partner)
        partner->MarkNoteSourceDownstream(id);
}

// --- MIDI output half ---

const InternalPin ug_feedback_delay_midi_out::kPins[ug_feedback_delay_midi::PN_COUNT] = {
    {L"", DR_IN, DT_ENUM, L"0", L"", 0, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L""},
};

// There is no work per sample; this half acts when an event arrives.
ug_feedback_delay_midi_out::ug_feedback_delay_midi_out() { setIdle(); }

void ug_feedback_delay_midi_out::CreateFixedPlugs()
{
    // The placeholder keeps the MIDI output at index 1, matching the plug that PairWith ties to
    // it.
    AddPlug(DR_IN, DT_ENUM, &placeholder);
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
}

void ug_feedback_delay_midi_out::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&placeholder), Value(&midiOut)});
}

ug_base* ug_feedback_delay_midi_out::CloneAndRecord(ug_container* c, CloneMap& map)
{
    return CloneAndPair<ug_feedback_delay_midi_out, ug_feedback_delay_midi>(
        this, ug_base::CloneAndRecord(c, map), map);
}

void ug_feedback_delay_midi_out::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(e);
        return;
    }
    const int32_t size = e->parm2;
    const uint8_t* bytes = e->payload();
    // A negative size, or a positive one without bytes, is dropped. A size of 0 still goes out as
    // an empty message.
    if (size < 0 || (size > 0 && !bytes))
        return;
    // The clock stands at the event's time: one block after the input half got it.
    midiOut.TransmitMidi(clock, bytes, size);
}

void ug_feedback_delay_midi_out::PropagatePolyphonyUpstream()
{
    ug_base::PropagatePolyphonyUpstream();
    // Leads the upstream walk across to the input half, as in the audio pair.
    if (partner)
        partner->PropagatePolyphonyUpstream();
}

void ug_feedback_delay_midi_out::MarkNoteSourceUpstream(int32_t id)
{
    ug_base::MarkNoteSourceUpstream(id);
    if (partner)
        partner->MarkNoteSourceUpstream(id);
}

} // namespace qx
