#include "qx_vst/modules/control/ug_step_sequencer.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registeredStep = InternalModules::Register(
    L"Step Sequencer", [] { return static_cast<ug_base*>(new ug_step_sequencer()); });
const bool registeredDrum = InternalModules::Register(
    L"Drum Sequencer", [] { return static_cast<ug_base*>(new ug_step_sequencer()); });

const InternalPin kPins[] = {
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L"Used to Sync tempo to an external MIDI clock source."},
    {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Prevents this responding to patch changes from 'Patch Select' module"},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"0", L"", 0,
     L"Connect this to a Synth.  Also outputs MIDI time sync info."},
    {L"Clock Sync", DR_IN, DT_ENUM, L"0", L"Internal,MIDI In", IO_MINIMISED,
     L"Synchronise Timing to MIDI Input, or Self-Generate Timing"},
};

constexpr int32_t kClocksPerBeat = 24;

uint8_t ClampNote(int32_t n) { return (uint8_t)std::clamp(n, 0, 127); }
} // namespace

ug_step_sequencer::ug_step_sequencer()
{
    bars[0] = std::make_unique<MidiBar>();
    bars[1] = std::make_unique<MidiBar>();
    bar = bars[0].get();
    held.fill(kNotHeld);
}

void ug_step_sequencer::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &channel);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_IN, DT_BOOL, &ignoreProgramChange);
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
    AddPlug(DR_IN, DT_ENUM, &clockSync);
}

void ug_step_sequencer::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Value(&channel), {}, Value(&ignoreProgramChange), Value(&midiOut), Value(&clockSync)});
}

void ug_step_sequencer::setTempo(float bpm)
{
    // Not above 1 (NaN too) is 1 BPM.
    tempo.store(!(bpm > 1.0f) ? 1.0f : std::min(bpm, 300.0f), std::memory_order_release);
}

double ug_step_sequencer::samplesPerClock() const
{
    const double bpm = tempo.load(std::memory_order_acquire);
    return (double)getSampleRate() / (bpm / 60.0 * kClocksPerBeat);
}

void ug_step_sequencer::open()
{
    ug_base::open();
    midiOut.plug = plugs[kMidiOut];
    // Clocks are deferred calls; the routine has nothing to do but never sleeps.
    setSubProcess<&ug_step_sequencer::process_nothing>();
    // The tempo stays as the document set it while the graph was built
    // (120 BPM when nothing set it).
    carry = 0.0;
    bar = bars[0].get();
    chainPos = 0;
    chainDone = false;
    running = false;
    LoadNextBar();
    if (clockSync == kInternal)
    {
        // The first clock falls on the first sample processed.
        AddEventRunFunction<&ug_step_sequencer::Tick>(clock);
        SendRealtime(0xFA);
    }
}

void ug_step_sequencer::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(e);
        return;
    }
    // SysEx (longer than 4 bytes) plays no part.
    if (e->parm2 > 0 && e->parm2 <= 4 && e->payload())
        OnMidiIn(e->parm2, e->payload());
}

void ug_step_sequencer::OnMidiIn(int32_t size, const uint8_t* m)
{
    const uint8_t status = m[0];
    if (status >= 0xF0)
    {
        if (clockSync != kMidiInSync)
            return;
        switch (status)
        {
        case 0xF8:
            if (running)
                Tick();
            break;
        case 0xFA:
            running = true;
            Restart();
            SendRealtime(0xFA);
            break;
        case 0xFB:
            running = true;
            SendRealtime(0xFB);
            break;
        case 0xFC:
            running = false;
            SendRealtime(0xFC);
            AllNotesOff();
            break;
        default: break;
        }
        return;
    }
    // A note-on of any channel and velocity transposes; only whole ones count.
    if ((status & 0xF0) == 0x90 && size >= 3 && m[1] < 0x80 && m[2] < 0x80)
        transpose = (int32_t)m[1] - 60;
}

void ug_step_sequencer::Tick()
{
    SendRealtime(0xF8);
    // B first: it plays the rest of the previous bar when A plays this one.
    for (Iterator* it : {&iterB, &iterA})
        while (!it->finished())
        {
            const MidiEvent& e = (*it->bar)[it->position];
            // At or past its delta: a negative delta is due at once.
            if (it->waited < (int64_t)e.delta)
            {
                ++it->waited;
                break;
            }
            ++it->position;
            it->waited = 0;
            SendEvent(e.message);
        }

    const int64_t inBeat = barClocks % (2 * kClocksPerBeat);
    if (inBeat == 0 || inBeat == kClocksPerBeat / 2)
    {
        beat = inBeat == 0 ? 100 : 0;
        SendRefresh();
    }
    // A bar of 0 clocks or fewer still lasts one.
    if (++barClocks >= std::max<int64_t>(1, bar->length))
        LoadNextBar();

    if (clockSync == kInternal)
    {
        // At least a sample apart, whatever the rate says.
        double d = samplesPerClock() + carry;
        d = !(d >= 1.0) ? 1.0 : std::min(d, 1e12);
        const double whole = std::floor(d);
        carry = d - whole;
        AddEventRunFunction<&ug_step_sequencer::Tick>(clock + (int64_t)whole);
    }
}

void ug_step_sequencer::LoadNextBar()
{
    barClocks = 0;
    int32_t p = source ? source->currentPattern() : 0;
    if (source && source->chainMode() && !chainDone)
    {
        // Entries 1 to 99 in order; position 100 lies past the slots and
        // plays an empty bar, as a negative entry does.
        const int32_t pos = chainPos.load(std::memory_order_relaxed) + 1;
        chainPos.store(pos, std::memory_order_relaxed);
        p = pos < StepPatternSource::kChainSlots ? source->chainEntry(pos) : -1;
        if (p < 0)
        {
            chainDone = true;
            forceReload.store(false, std::memory_order_release);
        }
    }

    Iterator* it = iterA.finished() ? &iterA : &iterB;
    Iterator* other = it == &iterA ? &iterB : &iterA;
    playing = it;
    const bool reload = forceReload.exchange(false, std::memory_order_acq_rel);
    if (bar->pattern != p || reload)
    {
        bar = bar == bars[0].get() ? bars[1].get() : bars[0].get();
        if (bar->pattern != p || reload)
        {
            // The other iterator may still be playing the bar being refilled:
            // its rest is dropped rather than read from the new pattern.
            if (other->bar == bar)
                other->bar = nullptr;
            bar->Clear();
            if (source)
                source->BuildBar(p, *bar);
            else
                bar->length = kEmptyBarClocks;
            bar->pattern = p;
        }
    }
    it->bar = bar;
    it->position = 0;
    it->waited = 0;
    SendRefresh();
}

void ug_step_sequencer::Restart()
{
    AllNotesOff();
    barClocks = 0;
    if (playing)
    {
        playing->position = 0;
        playing->waited = 0;
    }
}

void ug_step_sequencer::AllNotesOff()
{
    const uint8_t off = (uint8_t)(0x80 | std::max<int16_t>(0, channel));
    for (int32_t n = 0; n < 128; ++n)
        if (held[(size_t)n] != kNotHeld)
        {
            Send(off, ClampNote(n + held[(size_t)n]), 0);
            held[(size_t)n] = kNotHeld;
        }
}

void ug_step_sequencer::SendEvent(int32_t message)
{
    const uint8_t status = (uint8_t)(message & 0xFF);
    const uint8_t d1 = (uint8_t)((message >> 8) & 0xFF);
    const uint8_t d2 = (uint8_t)((message >> 16) & 0xFF);
    if (status >= 0xF0)
    {
        Send(status, d1, d2);
        return;
    }
    const uint8_t kind = status & 0xF0;
    const bool twoData = kind != 0xC0 && kind != 0xD0;
    // No status, or data a MIDI byte cannot carry (notes past the held table).
    if (status < 0x80 || d1 >= 0x80 || (twoData && d2 >= 0x80))
        return;
    const uint8_t s = (uint8_t)(status | std::max<int16_t>(0, channel));
    if (kind == 0x90)
    {
        held[d1] = transpose;
        Send(s, ClampNote(d1 + transpose), d2);
    }
    else if (kind == 0x80)
    {
        // A note never started keeps the present transposition.
        const int32_t t = held[d1] != kNotHeld ? held[d1] : transpose;
        held[d1] = kNotHeld;
        Send(s, ClampNote(d1 + t), d2);
    }
    else
        Send(s, d1, d2);
}

void ug_step_sequencer::Send(uint8_t status, uint8_t d1, uint8_t d2)
{
    const uint8_t m[3] = {status, d1, d2};
    midiOut.TransmitMidi(clock, m, 3);
}

void ug_step_sequencer::SendRealtime(uint8_t status) { midiOut.TransmitMidi(clock, &status, 1); }

} // namespace qx
