#include "qx_vst/modules/control/ug_midi_in_out.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"MIDI In", [] { return static_cast<ug_base*>(new ug_midi_in()); }) &&
    InternalModules::Register(L"MIDI Out", [] { return static_cast<ug_base*>(new ug_midi_out()); });

const InternalPin kInPins[] = {
    {L"MIDI Data", DR_OUT, DT_MIDI, L"", L"", 0, L""},
};
const InternalPin kOutPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L""},
};
} // namespace

ug_midi_in::ug_midi_in()
{
    // The queue is read in ProcessBlock, so the run loop must call it.
    standardProcessBlock = false;
}

void ug_midi_in::CreateFixedPlugs() { AddPlug(DR_OUT, DT_MIDI, &midiOut); }

void ug_midi_in::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kInPins, {Value(&midiOut)});
}

void ug_midi_in::open()
{
    midiOut.plug = plugs[kMidiData];
    ug_base::open();
    // Awake for good: a record may be queued at any time.
    setSubProcess<&ug_base::process_nothing>();
}

bool ug_midi_in::QueueMidi(int64_t time, const uint8_t* bytes, int32_t length)
{
    return queue.Write(time, bytes, length);
}

void ug_midi_in::ProcessBlock(int32_t o, int32_t n)
{
    const int64_t t0 = clock;
    const int64_t t1 = t0 + (n > 0 ? n : 0);
    while (!queue.isEmpty())
    {
        // A record stamped before this slice leaves at its first sample.
        const int64_t t = queue.PeekTime() < t0 ? t0 : queue.PeekTime();
        if (t >= t1)
            break;
        int64_t stamp = 0;
        const uint8_t* first = nullptr;
        const uint8_t* second = nullptr;
        int32_t firstLength = 0, secondLength = 0;
        const int32_t padded = queue.Read(stamp, first, firstLength, second, secondLength);
        if (padded <= 0)
            break;
        midiOut.TransmitMidi(t, first, firstLength, second, secondLength);
        queue.Skip(padded);
    }
    ug_base::ProcessBlock(o, n);
}

void ug_midi_out::CreateFixedPlugs() { AddPlug(DR_IN, DT_MIDI); }

void ug_midi_out::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kOutPins); }

void ug_midi_out::open()
{
    ug_base::open();
    // Nothing to compute: MIDI events reach ug_base::HandleEvent and go.
    setIdle();
}

} // namespace qx
