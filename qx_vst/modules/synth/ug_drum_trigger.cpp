/*
 * Turns MIDI notes into trigger pulses and velocity levels for fifteen drums, each connected one
 * playing in a fixed voice. AssignVoices must run before open, which builds the key table from the
 * voice numbers. OnMidiData maps a note to a drum's key and passes it to the container; the
 * resulting OnNoteOn and OnNoteOff post private timed events for the trigger edges, and
 * HandleEvent applies them. These methods only set levels and countdowns: sub_process does the
 * writing, and goes idle once each changed level has filled a block.
 */
#include "qx_vst/modules/synth/ug_drum_trigger.h"

#include <algorithm>

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/text/text_util_codes.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Drum Trigger", [] { return static_cast<ug_base*>(new ug_drum_trigger()); });

// The keys are all different, so a key names one drum. Keys 0 to 3 stand for the four user drums,
// whose note numbers can be set and are matched first in MapNoteToKey.
constexpr int32_t kDrumKeys[ug_drum_trigger::DRUM_COUNT] = {35, 38, 42, 56, 45, 47, 50, 39,
                                                            49, 54, 51, 0,  1,  2,  3};
// The spacing is two per drum except after 9, where plug 11 carries the hi-hat decay, and after
// 30, where plugs 32 to 35 are the user note inputs. AssignVoices walks the same layout with its
// own steps, so the two must be changed together.
constexpr int32_t kTriggerPlugs[ug_drum_trigger::DRUM_COUNT] = {5,  7,  9,  12, 14, 16, 18, 20,
                                                                22, 24, 26, 28, 30, 36, 38};
constexpr float kVelocityScale = 0.007874016f; // 1 / 127

constexpr InternalPin Out(const wchar_t* name) { return {name, DR_OUT, DT_FSAMPLE, L"0", L"", 0, L""}; }
constexpr InternalPin UserNote(const wchar_t* name, const wchar_t* note, bool help)
{
    return {name,
            DR_IN,
            DT_ENUM,
            note,
            L"range 0,127",
            IO_MINIMISED,
            help ? L"Set this to the MIDI note number of the percussion you want to use" : L""};
}
} // namespace

const InternalPin ug_drum_trigger::kPins[PN_COUNT] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L""},
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
    {L"Open HH Decay", DR_IN, DT_FSAMPLE, L"5", L"", IO_AUDIO_RATE_INPUT,
     L"Three different MIDI notes can trigger a hi-hat, but each one will vary the 'Hi Hat "
     L"Decay' output, which you can connect to an envelope module"},
    {L"Pedal HH Decay", DR_IN, DT_FSAMPLE, L"3.5", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Close HH Decay", DR_IN, DT_FSAMPLE, L"2.5", L"", IO_AUDIO_RATE_INPUT, L""},
    Out(L"Kick Trig"),
    Out(L"Vel"),
    Out(L"Snare Trig"),
    Out(L"Vel"),
    Out(L"Hi Hat Trig"),
    Out(L"Vel"),
    Out(L"Hi Hat Decay"),
    Out(L"Cow Bell Trig"),
    Out(L"Vel"),
    Out(L"Tom1 Trig"),
    Out(L"Vel"),
    Out(L"Tom2 Trig"),
    Out(L"Vel"),
    Out(L"Tom3 Trig"),
    Out(L"Vel"),
    Out(L"Clap Trig"),
    Out(L"Vel"),
    Out(L"Crash Trig"),
    Out(L"Vel"),
    Out(L"Tamb Trig"),
    Out(L"Vel"),
    Out(L"Ride Trig"),
    Out(L"Vel"),
    Out(L"User1 Trig"),
    Out(L"Vel"),
    Out(L"User2 Trig"),
    Out(L"Vel"),
    UserNote(L"User1 Note #", L"62", true),
    UserNote(L"User2 Note #", L"64", false),
    UserNote(L"User3 Note #", L"70", true),
    UserNote(L"User4 Note #", L"37", false),
    Out(L"User3 Trig"),
    Out(L"Vel"),
    Out(L"User4 Trig"),
    Out(L"Vel"),
};

int32_t ug_drum_trigger::TriggerPlug(int32_t drum) { return kTriggerPlugs[drum]; }

ug_drum_trigger::ug_drum_trigger()
{
    // The controller of fixed voices is not cloned per voice.
    flags &= ~(uint32_t)UGF_POLYPHONIC;
    flags |= UGF_VOICE_MUTE_DEFAULT_ON;
    // With the table empty DrumOfKey gives -1 for any key, so a note that comes before open is
    // dropped.
    std::fill(std::begin(keyTable), std::end(keyTable), -1);
}

void ug_drum_trigger::CreateFixedPlugs()
{
    ug_notesource::CreateFixedPlugs(); // 0 MIDI In, 1 Channel
    // Plugs are fetched by their position, so they must be added in the order of kPins.
    for (int32_t k = 2; k < PN_COUNT; ++k)
    {
        if (k >= PN_USER1_NOTE && k < PN_USER1_NOTE + 4)
            AddPlug(DR_IN, DT_ENUM, &userNotes[k - PN_USER1_NOTE]);
        else
            AddPlug(kPins[k].direction, DT_FSAMPLE);
    }
}

void ug_drum_trigger::getPinList(std::vector<InterfaceObject*>& pins)
{
    for (int32_t k = 0; k < PN_COUNT; ++k)
    {
        PinBinding b;
        if (k == PN_CHANNEL)
            b = Value(&midiChannel);
        else if (k >= PN_USER1_NOTE && k < PN_USER1_NOTE + 4)
            b = Value(&userNotes[k - PN_USER1_NOTE]);
        pins.push_back(DescribePin(kPins[k], b));
    }
}

int32_t ug_drum_trigger::blockSize() const { return master ? master->getBlockSize() : 0; }

int32_t ug_drum_trigger::DrumOfKey(int key) const
{
    // Keys come back from the voice list, which knows every MIDI key.
    return key >= 0 && key < kKeyCount ? keyTable[key] : -1;
}

void ug_drum_trigger::open()
{
    ug_notesource::open();
    for (int32_t d = 0; d < DRUM_COUNT; ++d)
    {
        DrumOutput& drum = drums[d];
        drum.key = kDrumKeys[d];
        drum.triggerPlug = getPlug(TriggerPlug(d));
        drum.triggerStorage = drum.triggerPlug ? drum.triggerPlug->getBuffer() : nullptr;
        drum.velocity.Attach(getPlug(VelocityPlug(d)));
    }
    std::fill(std::begin(keyTable), std::end(keyTable), -1);
    // A drum without a voice gets no key, so OnMidiData drops its notes instead of asking for a
    // voice that does not exist.
    for (int32_t d = DRUM_COUNT - 1; d >= 0; --d)
        if (drums[d].voiceNumber > 0)
            keyTable[drums[d].key] = d;
    for (UPlug* p : plugs)
        if (p->direction == DR_OUT && p->isAudio())
            p->TransmitState(clock, ST_STATIC);
    UPlug* decay = getPlug(PN_HI_HAT_DECAY);
    hiHatDecayBuffer = decay ? decay->getBuffer() : nullptr;
    // 20 ms, which is 882 samples at 44100 Hz.
    pulseLength = (int32_t)MillisecondsToSamples(20, (int32_t)getSampleRate());
}

void ug_drum_trigger::Wake()
{
    ug_notesource::Wake();
    const int32_t block = blockSize();
    for (int32_t d = DRUM_COUNT - 1; d >= 0; --d)
    {
        drums[d].velocity.ResetCountdown();
        // A count that was partly used up starts again at a full block, so the whole buffer gets
        // the level; finished drums stay finished.
        if (drums[d].countdown > 0)
            drums[d].countdown = block;
    }
}

// User notes come first, so a user note of 36 plays that user drum and not the kick. If two user
// notes are equal, the lower index wins. Otherwise related notes share a key: 36 becomes 35, and
// 41 and 43 become 45. A note such as 60, outside the table and not a user note, gives -1.
int16_t ug_drum_trigger::MapNoteToKey(int16_t note) const
{
    for (int16_t u = 0; u < 4; ++u)
        if (note == userNotes[u])
            return u;
    switch (note)
    {
    case 36: return 35;
    case 40: return 38;
    case 41:
    case 43: return 45;
    case 44:
    case 46: return 42;
    case 48: return 47;
    case 57: return 49;
    default: break;
    }
    return note >= 0 && note < kKeyCount ? note : -1;
}

void ug_drum_trigger::OnMidiData(int32_t size, const uint8_t* bytes)
{
    if (size < 3 || !bytes)
        return; // a note needs its three bytes; shorter messages are dropped
    int status = bytes[0] & 0xF0;
    const int16_t note = bytes[1] & 0x7F;
    const int velocity = bytes[2] & 0x7F;
    // MIDI lets a note-on with velocity 0 stand for a note-off.
    if (status == 0x90 && velocity == 0)
        status = 0x80;
    ug_container* c = container;
    if (!c || (status != 0x80 && status != 0x90))
        return;
    const int16_t key = MapNoteToKey(note);
    const int32_t d = DrumOfKey(key);
    if (d < 0)
        return;
    // The release uses the mapped key, so note 36 releases a kick that note 35 started.
    if (status == 0x80)
    {
        c->ReleaseKey(clock, key);
        return;
    }
    if (drums[d].voiceNumber < 0)
        return;

    // The note struck, before aliasing, picks the hi-hat's decay.
    float value = hiHatDecay;
    switch (note)
    {
    case 42: value = plugs[PN_CLOSE_HH_DECAY]->getValue(); break;
    case 44: value = plugs[PN_PEDAL_HH_DECAY]->getValue(); break;
    case 46: value = plugs[PN_OPEN_HH_DECAY]->getValue(); break;
    default: break;
    }
    const bool changed = !(value == hiHatDecay); // NaN counts as a change
    // Notes other than 42, 44 and 46 leave the stored decay as it is, so they cause no new output
    // here.
    if (changed)
    {
        hiHatDecay = value;
        hiHatCountdown = blockSize();
    }
    c->NoteOn(clock, key, velocity, -1, drums[d].voiceNumber);
    if (changed)
    {
        plugs[PN_HI_HAT_DECAY]->TransmitState(clock, ST_STATIC);
        setNoteSourceProcess();
    }
}

void ug_drum_trigger::OnNoteOn(int key, int velocity, int32_t pitch)
{
    const int32_t d = DrumOfKey(key);
    if (d < 0)
        return;
    ug_notesource::OnNoteOn(key, velocity, pitch);
    setNoteSourceProcess();
    DrumOutput& drum = drums[d];
    // A retriggered drum falls to 0 before it rises again.
    drum.triggerLevel = 0.0f;
    if (drum.triggerPlug)
        drum.triggerPlug->TransmitState(clock, ST_STATIC);
    // Velocity 127 gives a target of about 1.0, and 64 about 0.504.
    drum.velocity.SetTarget(clock, (float)velocity * kVelocityScale);
    drum.countdown = blockSize();
    drum.noteOnTime = clock;
    // The low level set above lasts kTriggerDelay samples: a note at clock 1000 falls at 1000 and
    // rises at 1003. This gap is what lets a gate that is still high see a new edge.
    AddEvent(new EngineEvent(clock + kTriggerDelay, kEventTrigger, d, 1));
}

void ug_drum_trigger::OnNoteOff(int key, int /*velocity*/)
{
    const int32_t d = DrumOfKey(key);
    if (d < 0)
        return;
    // High for at least the pulse length after its note-on.
    const int64_t t = std::max(clock + kTriggerDelay, drums[d].noteOnTime + (int64_t)pulseLength);
    // With a pulse of 882 samples, a note struck at 1000 and released at 1100 falls at 1882;
    // released at 5000, it falls at 5003.
    AddEvent(new EngineEvent(t, kEventTrigger, d, 0));
}

// A fall is checked against the drum's latest note-on. The one due at 1882 for a note struck at
// 1000 passes, as 1882 - 882 is not below 1000. If the drum was struck again at 1500 it is
// ignored, and the newer note's release brings its own fall.
void ug_drum_trigger::HandleEvent(EngineEvent* e)
{
    if (e->type != kEventTrigger)
    {
        ug_notesource::HandleEvent(e);
        return;
    }
    setNoteSourceProcess();
    const int32_t d = e->parm1;
    if (d < 0 || d >= DRUM_COUNT)
        return;
    DrumOutput& drum = drums[d];
    // A fall from an earlier note, overtaken by a newer note-on.
    if (e->parm2 == 0 && clock - pulseLength < drum.noteOnTime)
        return;
    drum.triggerLevel = (float)e->parm2;
    drum.countdown = blockSize();
    if (drum.triggerPlug)
        drum.triggerPlug->TransmitState(clock, ST_STATIC);
}

void ug_drum_trigger::sub_process(int32_t o, int32_t n)
{
    bool idle = true;
    for (int32_t d = DRUM_COUNT - 1; d >= 0; --d)
    {
        DrumOutput& drum = drums[d];
        // The ramp keeps its own count; it returns at once when it has nothing to write.
        drum.velocity.Process(o, n, idle);
        if (drum.countdown <= 0)
            continue;
        if (drum.triggerStorage)
            std::fill(drum.triggerStorage + o, drum.triggerStorage + o + n, drum.triggerLevel);
        // May go below zero when the slice is longer than what was left; the test above treats
        // that as finished.
        drum.countdown -= n;
        idle = false;
    }
    if (hiHatCountdown > 0)
    {
        if (hiHatDecayBuffer)
            std::fill(hiHatDecayBuffer + o, hiHatDecayBuffer + o + n, hiHatDecay);
        hiHatCountdown -= n;
        // Leaves before setIdle, so even when this slice ends the hi-hat count the module stays
        // awake for one more call, which can then go idle.
        return;
    }
    if (idle)
        setIdle();
}

// Walks the output plugs one drum group at a time, with a at the group's trigger, b just past its
// last plug and g the drum's index. It needs the plugs in place, and changes nothing if there are
// no outputs.
void ug_drum_trigger::AssignVoices()
{
    const int32_t count = (int32_t)plugs.size();
    if (count <= PN_KICK_TRIG)
        return;
    int32_t n = 1;
    int32_t g = 0;
    for (int32_t a = PN_KICK_TRIG, b = 0; a < count && g < DRUM_COUNT; a = b, ++g)
    {
        b = a + 2;
        if (a == PN_HI_HAT_TRIG)
            b = a + 3; // trigger, velocity and decay
        else if (a == PN_USER1_NOTE)
        {
            // Moving a as well as b matters: a is used below to connect the trigger, and the plugs
            // from 32 to 35 would otherwise count as a drum.
            a = PN_USER3_TRIG; // the note numbers are inputs
            b = a + 2;
        }
        bool connected = false, feedsVoice = false;
        for (int32_t k = a; k < b && k < count; ++k)
        {
            UPlug* p = plugs[k];
            if (p->direction != DR_OUT || p->connections.empty())
                continue;
            connected = true;
            // A copy, so a change to the plug's connections during the walk cannot invalidate the
            // loop.
            const std::vector<PlugConnection*> wires = p->connections;
            for (PlugConnection* c : wires)
            {
                ug_base* m = c->to->owner;
                // Marking stays within this container, while the polyphony flag below is looked at
                // for each destination, wherever it is.
                if (m->container == container)
                    m->MarkNoteSourceDownstream(n);
                if (!(m->flags & UGF_NO_POLYPHONY))
                    feedsVoice = true;
            }
        }
        if (!connected)
            continue;
        // Numbers start at 1 and skip unconnected groups: with just the kick and the crash wired,
        // they get 1 and 2, and the other drums keep -1.
        drums[g].voiceNumber = n;
        if (!feedsVoice && container)
        {
            // The group feeds only modules outside the voices: a per-voice
            // "Inverter" gives the voice something to hold. Without one
            // registered, the group keeps its voice with nothing in it.
            if (ug_base* inv = container->MakeInternalModule(L"Inverter"))
            {
                inv->setPolyphonic(true);
                if (UPlug* in = inv->getPlug(0))
                    ug_base::Connect(plugs[a], in);
                inv->MarkNoteSourceDownstream(n);
            }
        }
        ++n;
    }
}

} // namespace qx
