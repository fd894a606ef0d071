/*
 * Decodes incoming MIDI and the host's transport into parameter values for the patch manager, and
 * passes the manager's outgoing calls on to the attached output module. OnMidiData splits up a
 * message and leaves controllers and system exclusive data to OnController and OnSysex, whose
 * values leave through SendNormalised. OnTransport sets the tempo, countdown and song position
 * from which process_playing counts on, block by block. Until AttachOutput has been called,
 * parameter and program sends are dropped.
 */
#include "qx_vst/modules/control/ug_patch_automator.h"

#include "qx_vst/modules/pin_list.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/control/ug_patch_automator_out.h"
#include "qx_vst/modules/control/ug_patch_param_watcher.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"QX Patch Automator", [] { return static_cast<ug_base*>(new ug_patch_automator()); });

constexpr float kOver127 = 0.007874016f;
constexpr float kOver16383 = 6.103888e-05f;
constexpr float kOver255 = 0.003921569f;
constexpr int32_t kAllPrograms = 128; // what a parameter can hold

constexpr int32_t Id(int32_t kind, int32_t number = 0) { return AutomationId(kind, number); }

// Bytes a channel message of this status needs, 0 for system statuses.
int32_t ChannelMessageLength(uint8_t status)
{
    switch (status & 0xF0)
    {
    case 0xC0:
    case 0xD0: return 2;
    case 0xF0: return 0;
    default: return 3;
    }
}
} // namespace

ug_patch_automator::ug_patch_automator() : dataEntry(static_cast<uint16_t*>(dataEntryPages.data()))
{
    if (!dataEntry)
    {
        // The parentheses zero the array, which matters because OnController merges one 7-bit half
        // into a slot at a time.
        dataEntryHeap.reset(new uint16_t[kDataEntrySlots]());
        dataEntry = dataEntryHeap.get();
    }
    flags |= UGF_AUTOMATOR;
}

void ug_patch_automator::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM); // "Channel": the channel comes from the patch manager
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
    AddPlug(DR_OUT, DT_MIDI, &hiddenOut);
    AddPlug(DR_IN, DT_BOOL, &sendAll);
}

namespace {
// The same pins as the type's static record.
const InternalPin kPins[] = {
    {L"Channel", DR_IN, DT_ENUM, L"", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE | IO_PRIVATE, L""},
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L""},
    {L"Hidden Output", DR_OUT, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"Send All On Patch Change", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED, L""},
};
} // namespace

void ug_patch_automator::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {{}, {}, Value(&midiOut), Value(&hiddenOut), Value(&sendAll)});
}

IDspPatchManager* ug_patch_automator::manager() const
{
    ug_container* c = patchManagerContainer ? patchManagerContainer : container;
    return c ? c->getPatchManager() : nullptr;
}

IPluginProgramsDsp* ug_patch_automator::pluginPrograms() const
{
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    return dynamic_cast<IPluginProgramsDsp*>(shell);
}

void ug_patch_automator::open()
{
    ug_midi_device::open();
    // Once every module is open: the output drops controllers sent before its own open.
    if (sendAll)
        AddEventRunFunction<&ug_patch_automator::ApplyProgramToOutput>(clock);

    // Only the top-level container of the main master pumps the queues.
    auto* main = dynamic_cast<QxAudioMaster*>(master);
    if (!container || container->container || !main || main->getRoot() != container)
        return;
    servicePeriod = main->QueueServicePeriod();
    AddEvent(new EngineEvent(clock + servicePeriod, UET_SERVICE_QUEUES));
}

void ug_patch_automator::ApplyProgramToOutput()
{
    if (IDspPatchManager* m = manager())
        m->ApplyProgram();
}

void ug_patch_automator::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_SERVICE_QUEUES)
    {
        ug_midi_device::HandleEvent(e);
        return;
    }
    if (master)
        master->ServiceQueues();
    // Each service event books the next one; without this line the queues would be serviced just
    // once.
    AddEvent(new EngineEvent(clock + servicePeriod, UET_SERVICE_QUEUES));
}

void ug_patch_automator::SendNormalised(int32_t id, float value)
{
    if (IDspPatchManager* m = manager())
        m->OnControllerValue(clock, id, value);
}

// For values in their own unit, such as beats per minute or quarter notes, rather than 0 to 1.
void ug_patch_automator::SendRaw(int32_t id, float value)
{
    if (IDspPatchManager* m = manager())
        m->setHostControlValue(clock, id, &value, (int32_t)sizeof value);
}

void ug_patch_automator::SendPitch(int key)
{
    const float semitones = (float)getTuning(key);
    // Twelve semitones make one unit, shifted so that 69 lands on 5: 69 / 12 - 0.75 = 5, and times
    // 0.1 this gives 0.5.
    SendNormalised(Id(kAutoVoicePitch, key), (semitones * 0.083333336f - 0.75f) * 0.1f);
}

void ug_patch_automator::OnTuningChanged(int64_t /*timestamp*/, int key, int /*tuning*/) { SendPitch(key); }

void ug_patch_automator::OnMidiData(int32_t size, const uint8_t* bytes)
{
    if (size <= 0 || !bytes)
        return;
    const uint8_t s = bytes[0];
    if (s < 0x80)
        return; // running status or a cut message: nothing to decode it with
    if (s == 0xF0)
    {
        OnSysex(size, bytes);
        return;
    }
    const int32_t need = ChannelMessageLength(s);
    if (need == 0 || size < need)
        return;
    // A data byte with bit 7 set is not MIDI: no controller 128 and up.
    if ((bytes[1] & 0x80) || (need == 3 && (bytes[2] & 0x80)))
        return;
    const int d1 = bytes[1];
    const int d2 = need == 3 ? bytes[2] : 0;
    int kind = s & 0xF0;
    // By the MIDI standard a note-on with velocity 0 is a note-off: 90 3C 00 releases key 60.
    if (kind == 0x90 && d2 == 0)
        kind = 0x80;
    switch (kind)
    {
    case 0x80:
        SendNormalised(Id(kAutoVoiceVelocityOff, d1), (float)d2 * kOver127);
        SendNormalised(Id(kAutoVoiceGate, d1), 0.0f);
        break;
    case 0x90:
        SendNormalised(Id(kAutoVoiceGate, d1), 1.0f);
        SendPitch(d1);
        SendNormalised(Id(kAutoVoiceVelocityOn, d1), (float)d2 * kOver127);
        break;
    case 0xA0: SendNormalised(Id(kAutoVoiceAftertouch, d1), (float)d2 * kOver127); break;
    case 0xB0: OnController(d1, d2); break;
    case 0xC0:
    {
        IPluginProgramsDsp* pp = pluginPrograms();
        // Without program support in the shell each 7-bit number passes; a plug-in with 10
        // programs accepts 0 to 9 and ignores the rest.
        const int32_t count = pp ? pp->getProgramCount() : kAllPrograms;
        if (d1 < count)
            if (IDspPatchManager* m = manager())
                m->OnProgramChange(d1);
        break;
    }
    case 0xD0: SendNormalised(Id(kAutoChannelPressure), (float)d1 * kOver127); break;
    case 0xE0: SendNormalised(Id(kAutoBender), (float)((d2 << 7) + d1) * kOver16383); break;
    default: break;
    }
}

// Selecting an NRPN clears the RPN and the other way round, so at most one is set when data entry
// on 6 or 38 looks for its target.
void ug_patch_automator::OnController(int c, int value)
{
    switch (c)
    {
    case 99:
        // The other half of the number is kept, so the halves may come in either order: 99 with 1
        // and 98 with 8 give 1 * 128 + 8 = 136. After kNoNumber, the half not yet received reads
        // as 127.
        nrpn = (uint16_t)((value << 7) | (nrpn & 0x7F));
        rpn = kNoNumber;
        return;
    case 98:
        nrpn = (uint16_t)((nrpn & 0x3F80) | value);
        rpn = kNoNumber;
        return;
    case 101:
        rpn = (uint16_t)((value << 7) | (rpn & 0x7F));
        nrpn = kNoNumber;
        return;
    case 100:
        rpn = (uint16_t)((rpn & 0x3F80) | value);
        nrpn = kNoNumber;
        return;
    case 6:
    case 38:
    {
        const int32_t slot = nrpn != kNoNumber  ? nrpn
                             : rpn != kNoNumber ? (rpn | 0x4000)
                                                : kDataEntrySlots - 1;
        uint16_t& v = dataEntry[(size_t)slot];
        // Controller 6 replaces the upper 7 bits, 38 the lower 7. From 0, a 64 on 6 gives 8192,
        // then a 5 on 38 gives 8197; each step is sent on, so a pair makes two updates.
        v = c == 6 ? (uint16_t)((v & 0x7F) | (value << 7)) : (uint16_t)((v & 0x3F80) | value);
        dataEntryScratch = v;
        const float n = (float)v * kOver16383;
        if (rpn != kNoNumber)
            SendNormalised(Id(kAutoRPN, rpn), n);
        else if (nrpn != kNoNumber)
            SendNormalised(Id(kAutoNRPN, nrpn), n);
        else
            SendNormalised(Id(kAutoCC, 6), n);
        return;
    }
    default: break;
    }
    // 16256 is 127 * 128, so the largest controller value gives exactly 1.0.
    SendNormalised(Id(kAutoCC, c), std::min(1.0f, (float)(value << 7) / 16256.0f));
    if (c == 120 || c == 123)
        for (int key = 0; key < 128; ++key)
        {
            SendNormalised(Id(kAutoVoiceVelocityOff, key), 64.0f * kOver127);
            SendNormalised(Id(kAutoVoiceGate, key), 0.0f);
        }
}

void ug_patch_automator::OnSysex(int32_t size, const uint8_t* m)
{
    if (size < 2)
        return;
    int32_t maker = m[1];
    if (maker == 0)
    {
        if (size < 4)
            return;
        // A first maker byte of 0 announces a longer number: 00 01 02 gives 256 + 2 = 258.
        maker = m[2] * 256 + m[3];
    }
    if (maker == 0x41)
    {
        // The data byte before the checksum and the end byte.
        if (size < 5 || (m[size - 3] & 0x80))
            return;
        SendNormalised(Id(kAutoSysex), (float)m[size - 3] * kOver255);
        return;
    }
    if (maker != 0x7F || size < 4)
        return;
    // In a key-based control message m[6] is the key and m[7] the controller; 0x78 is 120, All
    // Sound Off. The size is tested before either is read.
    if (m[3] == 0x0A && size >= 8 && m[7] == 0x78 && container)
        container->ReleaseKeyVoices(clock, m[6] & 0x7F);
    if (m[3] == 0x08)
        OnTuningSysex(clock, m, size);
}

// --- transport ---

void ug_patch_automator::ListenToTransport()
{
    if (listening || !master)
        return;
    listening = 1;
    master->AddTransportListener(this);
}

void ug_patch_automator::OnTransport(const vst2::VstTimeInfo* info)
{
    if (!info)
        return;
    // Waking comes first, because the values below are stamped with clock, which is stale while
    // the module sleeps.
    Resume();
    const bool hostPlaying = (info->flags & vst2::kVstTransportPlaying) != 0;
    if ((double)tempo != info->tempo)
    {
        // tempo starts at -1, so the first report comes through here; playing is set to the
        // opposite of the host's state to make the comparison below fire.
        if (tempo < 0.0f)
            playing = hostPlaying ? 0 : 1; // the first call reports the state too
        tempo = (float)info->tempo;
        SendRaw(Id(kAutoTimeBpm), tempo);
        // A beat has four sixteenths, hence 60 / 4 = 15: at 48000 Hz and 120 BPM one lasts 48000 *
        // 15 / 120 = 6000 samples.
        samplesPerSixteenth = tempo > 0.0f ? getSampleRate() * 15.0f / tempo : 0.0f;
    }
    if ((playing != 0) != hostPlaying)
    {
        playing = hostPlaying ? 1 : 0;
        SendNormalised(Id(kAutoTimeTransport), hostPlaying ? 1.0f : 0.0f);
        if (hostPlaying)
            setSubProcess<&ug_patch_automator::process_playing>();
        else
        {
            SendRaw(Id(kAutoTimeSongPosition), songPosition * 0.25f);
            setIdle();
        }
    }
    const float sps = samplesPerSixteenth;
    const float d = (float)(info->ppqPos * 4.0);
    const float count = std::floor(d);
    // g is how far the countdown is off from the host's time to the next sixteenth. With 6000
    // samples a sixteenth, ppqPos 2.1875 gives d = 8.75 and 1500 samples to go; a countdown of
    // 1600 makes g 100 and is corrected to 1500.
    float g = countdown - (1.0f - (d - count)) * sps;
    // Near a boundary the two can sit on different sides of it, so g is folded to within half a
    // sixteenth: countdown 10 against 5990 gives -5980, folded to 20.
    if (g > 0.5f * sps)
        g -= sps;
    else if (g < -0.5f * sps)
        g += sps;
    if (g < -0.001f || g > 0.001f)
    {
        countdown -= g;
        SendRaw(Id(kAutoTimeSongPosition), count * 0.25f);
    }
    songPosition = count;
    // With the countdown at or below 0, process_playing has yet to count the sixteenth that has
    // just begun. It will add 1, so 1 is taken off first.
    if (countdown <= 0.0f)
        songPosition -= 1.0f;
}

void ug_patch_automator::process_playing(int32_t /*bufferOffset*/, int32_t n)
{
    const int64_t t0 = clock;
    float remaining = (float)n;
    // Without a tempo there is no sixteenth to count.
    if (!(samplesPerSixteenth > 0.0f))
        return;
    while (remaining > 0.0f)
    {
        if (countdown > remaining)
        {
            countdown -= remaining;
            return;
        }
        float e = std::floor(countdown);
        // An overdue countdown steps by one sample; a negative step would move the time stamp
        // backwards.
        if (e < 0.0f)
            e = 1.0f;
        remaining -= e;
        songPosition += 1.0f;
        // The fraction of a sample is carried over so that rounding does not build up: with 6000
        // samples a sixteenth, 10.75 steps by 10 and becomes 6000.75.
        countdown = samplesPerSixteenth - e + countdown;
        const float position = songPosition * 0.25f;
        // SendRaw would stamp the start of the block; this stamps the boundary itself. In a block
        // of 64 with 10 samples consumed, 54 remain and the stamp is t0 + 10.
        if (IDspPatchManager* m = manager())
            m->setHostControlValue(t0 + n - (int64_t)remaining, Id(kAutoTimeSongPosition), &position,
                                   (int32_t)sizeof position);
    }
}

// --- the road from parameters to the other automation modules ---

void ug_patch_automator::AttachOutput(ug_base* o)
{
    output = dynamic_cast<ug_patch_automator_out*>(o);
    if (output)
    {
        output->automator = this;
        // The channel may have been set before the output was attached, so it is handed over now.
        output->setMidiChannel(midiChannel);
    }
}

void ug_patch_automator::setMidiChannel(int32_t channel)
{
    midiChannel = (int16_t)channel;
    if (output)
        output->setMidiChannel((int16_t)channel);
}

void ug_patch_automator::SendParameterMidi(float normalised, int32_t number, int32_t id,
                                           const std::wstring& pattern, uint8_t flags_, int32_t& lastSent)
{
    // Bit 0 of flags_ marks a value that stems from a program change. The output updates the
    // caller's lastSent; without an output it stays unchanged.
    if (output)
        output->SendParameterMidi(normalised, number, id, pattern, (flags_ & 1) != 0, lastSent);
}

void ug_patch_automator::SendProgramChange(int32_t program)
{
    if (output)
        output->SendProgramChange(program);
}

void ug_patch_automator::AddWatchedParameter(dsp_patch_parameter_base* parameter, UPlug* source)
{
    ug_container* c = patchManagerContainer ? patchManagerContainer : container;
    // An output plug is required as the source; otherwise, or without a watcher in the container,
    // the parameter goes unwatched.
    if (!c || !source || source->direction != DR_OUT)
        return;
    // Its voice input, the host control "Voice/VirtualVoiceId", is bound
    // through the setter when the watcher is made.
    auto* w = dynamic_cast<ug_patch_param_watcher*>(c->getPatchParameterWatcher());
    if (!w)
        return;
    w->AddParameter(parameter, source);
}

void ug_patch_automator::setPluginProgram(int32_t program)
{
    if (IPluginProgramsDsp* pp = pluginPrograms())
        pp->setCurrentProgramFromDsp(program);
}

} // namespace qx
