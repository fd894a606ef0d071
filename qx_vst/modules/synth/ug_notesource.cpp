/*
 * Routes MIDI from the voice master to the container's voices and to the module's own output
 * slots. A MIDI event enters HandleEvent, passes the channel filter and is decoded by OnMidiData,
 * which hands keys to the container and posts bend and pressure as events to the master and its
 * clones. Those events come back through HandleEvent, as note events do, and end in the virtual
 * On... slots. The master owns the channel table from open to close, and clones reach it through
 * cloneRoot.
 */
#include "qx_vst/modules/synth/ug_notesource.h"

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/voice_list.h"

namespace qx {

namespace {
constexpr int32_t kEventPitchBend = 10;
constexpr int32_t kEventPressure = VET_KEY_VALUE;
} // namespace

ug_notesource::ug_notesource()
{
    flags |= UGF_POLYPHONIC | UGF_VOICE_CONTROLLER | UGF_NEVER_SUSPEND | UGF_AUTOMATOR;
    setNoteSourceProcess();
}

ug_notesource::~ug_notesource() = default;

void ug_notesource::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_IN, DT_ENUM, &midiChannel);
}

const ug_notesource::ChannelState* ug_notesource::channelTable() const
{
    // Clones read the master's table; it outlives none of them.
    return static_cast<const ug_notesource*>(cloneRoot)->channels.get();
}

void ug_notesource::open()
{
    // A clone runs after its master within a block, so the note events the
    // master posts for the block are already queued when the clone runs.
    if (!isVoiceMaster() && sortOrder > 0)
        --sortOrder;
    ug_base::open();
    if (isVoiceMaster())
    {
        // Each of the 16 channels starts with the bend centred and a range of 2 semitones.
        channels = std::make_unique<ChannelState[]>(16);
        for (int c = 0; c < 16; ++c)
            channels[c] = {0.0f, 2.0f};
    }
}

void ug_notesource::close()
{
    if (isVoiceMaster())
        channels.reset();
    ug_base::close();
}

int32_t ug_notesource::VoiceAllocationMode() const
{
    // The -1 test comes first, so a mode taken from the container overrides monoMode as well.
    if (polyphonyMode == -1)
    {
        // Taken from the container's patch manager; the container default without one.
        const IDspPatchManager* pm = container ? container->getPatchManager() : nullptr;
        return pm ? pm->getVoiceAllocationMode() : kContainerDefaultVoiceMode;
    }
    // The word packs three choices: monoNotePriority 3 with retrigger on gives VM_MONO + 1 + 768.
    if (monoMode)
        return VM_MONO + (retrigger ? 1 : 0) + monoNotePriority * 256;
    return polyphonyMode;
}

void ug_notesource::PostToAllVoices(int32_t type, int32_t parm1)
{
    // Every instance gets an event object of its own, stamped with the clock of the instance that
    // posts.
    for (ug_base* m = cloneRoot; m; m = m->nextClone)
        m->AddEvent(new EngineEvent(clock, type, parm1));
}

void ug_notesource::HandleEvent(EngineEvent* e)
{
    switch (e->type)
    {
    // Key and velocity sit in the low 16 bits of parm2 and parm3; parm1 carries the tuned pitch.
    case VET_NOTE_ON: OnNoteOn((int16_t)(e->parm2 & 0xFFFF), e->parm3 & 0xFFFF, e->parm1); break;
    case VET_NOTE_OFF: OnNoteOff((int16_t)(e->parm2 & 0xFFFF), e->parm3 & 0xFFFF); break;
    case kEventPitchBend: OnPitchBend((float)e->parm1 / 8192.0f); break;
    case kEventPressure: OnAftertouch((float)e->parm1 / 127.0f); break;
    // Undoes the 16.14 format and maps key 69 to 0.5 with 120 semitones per unit: 69 * 16384 gives
    // 0.5, and 81 * 16384 gives 0.6.
    case VET_TUNING: OnNotePitch((float)((e->parm1 / 16384.0 - 69.0) / 120.0 + 0.5)); break;
    case VET_PLAY_PENDING:
        // Posted to voice 0's controller once a voice frees; dropping it would
        // lose the waiting note.
        if (container)
            container->PlayPendingNote(e->timestamp);
        break;
    case UET_EVENT_MIDI:
    {
        // The master alone decodes; if clones did too, one key press would reach the container
        // several times.
        if (!isVoiceMaster())
            break;
        const int32_t size = e->parm2;
        const uint8_t* bytes = e->payload();
        if (size <= 0 || !bytes)
            break;
        // Only short channel messages are filtered. Status bytes from 0xF0 up carry no channel, so
        // they pass whatever midiChannel is.
        if (size <= 4 && midiChannel != -1 && bytes[0] < 0xF0 && (bytes[0] & 0x0F) != midiChannel)
            break;
        OnMidiData(size, bytes);
        break;
    }
    default: ug_base::HandleEvent(e); break;
    }
}

void ug_notesource::OnMidiData(int32_t size, const uint8_t* bytes)
{
    if (size < 1 || !bytes || bytes[0] < 0x80)
        return; // no running status
    const int status = bytes[0] & 0xF0;
    const int channel = bytes[0] & 0x0F;
    // Messages shorter than their status needs are dropped, never over-read.
    const int d1 = size > 1 ? bytes[1] & 0x7F : -1;
    const int d2 = size > 2 ? bytes[2] & 0x7F : -1;
    ug_container* c = container;
    switch (status)
    {
    case 0x80:
    case 0x90:
        if (d2 < 0 || !c)
            return;
        // A note-on with velocity 0 is a note-off by MIDI convention and takes the other branch,
        // with release velocity 0.
        if (status == 0x90 && d2 > 0)
            c->NoteOn(clock, d1, d2, VoiceAllocationMode(), -1);
        else
            c->OnKeyUp(clock, d1, d2 / 127.0f, VoiceAllocationMode());
        break;
    case 0xB0:
        if (d2 >= 0)
            OnController(channel, d1, d2);
        break;
    case 0xD0:
        if (d1 >= 0)
            PostToAllVoices(kEventPressure, d1);
        break;
    case 0xE0:
    {
        if (d2 < 0)
            return;
        // Joins two 7-bit halves around the centre: 64 and 0 give 0, 0 and 0 give -8192, 127 and
        // 127 give 8191.
        const int bend = (d2 - 64) * 128 + d1;
        if (channels)
            channels[channel].bend = (float)bend / 8192.0f;
        PostToAllVoices(kEventPitchBend, bend);
        break;
    }
    case 0xF0:
        // The size test comes before bytes[1] and bytes[3] are read.
        if (c && size >= 4 && bytes[0] == 0xF0 && (bytes[1] == 0x7F || bytes[1] == 0x7E) && bytes[3] == 0x08)
            c->OnTuningSysex(clock, bytes, size);
        break;
    default: break; // poly pressure belongs to derived modules; program change has no effect
    }
}

void ug_notesource::OnController(int channel, int number, int value)
{
    ug_container* c = container;
    // rpnData counts 128ths of a semitone: coarse 2 and fine 64 make 320, a range of 2.5.
    auto updateBendRange = [&] {
        if (channels)
            channels[channel].bendRange = (float)rpnData / 128.0f;
    };
    switch (number)
    {
    // Channel index 9 is the General MIDI drum channel; its bank 0 is reported as 128.
    case 0: OnBankChange(channel, channel == 9 && value == 0 ? 128 : value); break;
    case 6:
        if (rpnNumber == 0)
        {
            rpnData = (int16_t)((rpnData & 0x7F) | (value << 7));
            updateBendRange();
        }
        break;
    case 38:
        if (rpnNumber == 0)
        {
            rpnData = (int16_t)((rpnData & 0x3F80) | value);
            updateBendRange();
        }
        break;
    case 64:
    case 69:
        if (c)
            c->setHoldPedal(clock, value >= 64);
        break;
    case 98:
    case 99: rpnNumber = -1; break;
    // The number is 14 bits wide: after an NRPN select (all bits set) both
    // halves must be written before RPN 0 is selected again.
    case 100: rpnNumber = (int16_t)((rpnNumber & 0x3F80) | value); break;
    case 101: rpnNumber = (int16_t)((rpnNumber & 0x7F) | (value << 7)); break;
    case 120:
    case 123:
        if (c)
            c->ReleaseKey(clock, -1);
        break;
    default: break;
    }
}

void ug_notesource::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    // lastChannel starts at -1, the default of midiChannel, so a first report of "all channels"
    // releases nothing. On a real change the held keys are released, because their note-offs may
    // now fail the channel filter.
    if (isVoiceMaster() && plug == getPlug(1) && midiChannel != lastChannel)
    {
        if (container)
            container->ReleaseKey(master ? master->getSubBlockEnd() : clock, -1);
        OnChannelChange();
        lastChannel = midiChannel;
    }
    ug_base::OnPlugStateChange(timestamp, plug, state);
}

} // namespace qx
