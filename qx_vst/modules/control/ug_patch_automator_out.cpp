/*
 * Turns parameter changes into outgoing MIDI messages. SendParameterMidi reads the kind from the
 * top byte of the id: controller kinds go through SendController, system exclusive text through
 * BuildSysex, and the others become short messages built in place. Pitch and velocities are just
 * stored per key and wait for the gate that turns them into a note. PrepareSend runs before a
 * message goes out, because it brings the clock used as time stamp up to date.
 */
#include "qx_vst/modules/control/ug_patch_automator_out.h"

#include "qx_vst/modules/pin_list.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/control/ug_patch_automator.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"MIDI Automator Output", [] { return static_cast<ug_base*>(new ug_patch_automator_out()); });

// Adding 0.5 rounds to the nearest step, and the clamp catches values outside 0 to 1: 0.5 gives
// 63.5 + 0.5 = 64, and 1.2 gives 127.
int32_t To7Bit(float v) { return std::clamp((int32_t)(v * 127.0f + 0.5f), 0, 127); }
int32_t To14Bit(float v) { return std::clamp((int32_t)(v * 16383.0f + 0.5f), 0, 16383); }
} // namespace

ug_patch_automator_out::ug_patch_automator_out()
{
    setIdle();
    for (int i = 0; i < 128; ++i)
    {
        // To7Bit turns i / 127 back into i, so key i plays note i until a pitch arrives; the
        // velocities start at 64.
        pitch[i] = (float)i / 127.0f;
        velocityOn[i] = 0.5f;
        velocityOff[i] = 0.5f;
    }
}

void ug_patch_automator_out::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_ENUM, &channelPin);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_OUT, DT_MIDI, &midiOut);
    AddPlug(DR_OUT, DT_MIDI, &hiddenOut);
    AddPlug(DR_IN, DT_BOOL, &sendAllPin);
}

namespace {
const InternalPin kPins[] = {
    {L"Channel", DR_IN, DT_ENUM, L"0", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel selection"},
    {L"Hidden Input", DR_IN, DT_MIDI, L"0", L"", 0, L""},
    {L"MIDI Out", DR_OUT, DT_MIDI, L"", L"", 0, L""},
    {L"Hidden Output", DR_OUT, DT_MIDI, L"0", L"", IO_PRIVATE, L""},
    {L"Send All On Patch Change", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED, L""},
};
} // namespace

void ug_patch_automator_out::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&channelPin), {}, Value(&midiOut), Value(&hiddenOut), Value(&sendAllPin)});
}

void ug_patch_automator_out::open()
{
    midiOut.plug = plugs[kMidiOut];
    ug_base::open();
    setIdle();
}

bool ug_patch_automator_out::PrepareSend(bool checkOrder)
{
    // A sleeping module's clock is stale; waking it brings it to the current slice.
    if (sleeping && !(flags & UGF_SUSPENDED))
        Resume();
    // A send earlier than the last one is refused and leaves lastSendTime alone. Callers that pass
    // false get true in each case and may move that time back.
    if (checkOrder && clock < lastSendTime)
        return false;
    lastSendTime = clock;
    return true;
}

void ug_patch_automator_out::Send(const uint8_t* bytes, int32_t length)
{
    midiOut.TransmitMidi(clock, bytes, length);
}

void ug_patch_automator_out::SendProgramChange(int32_t program)
{
    PrepareSend(false);
    const uint8_t m[3] = {0xC0, (uint8_t)(program & 0x7F), 0};
    Send(m, 3);
}

// v has 14 bits. An ordinary controller sends the upper 7; 6, 99 and 101 also send the lower 7 on
// their partner controller. Number 136 on 99 goes out as 99 with 1, then 98 with 8.
void ug_patch_automator_out::SendController(int64_t timestamp, int32_t c, int32_t v)
{
    const uint8_t status = (uint8_t)(0xB0 + wireChannel());
    const uint8_t msb[3] = {status, (uint8_t)(c & 0x7F), (uint8_t)((v >> 7) & 0x7F)};
    midiOut.TransmitMidi(timestamp, msb, 3);
    int32_t lsbController = -1;
    switch (c)
    {
    case 6: lsbController = 38; break;
    case 99: lsbController = 98; break;
    case 101: lsbController = 100; break;
    default: return;
    }
    const uint8_t lsb[3] = {status, (uint8_t)lsbController, (uint8_t)(v & 0x7F)};
    midiOut.TransmitMidi(timestamp, lsb, 3);
}

// Each recognised character supplies one nibble, and two make a byte; other characters are skipped
// and a last unpaired nibble is not written. A letter gives the upper or lower nibble by its
// place, so "vv" at 0.5 writes 0x40. value stays -1 when the pattern holds no v, L or M.
int32_t ug_patch_automator_out::BuildSysex(const std::wstring& pattern, float normalised, uint8_t* out,
                                           int32_t& value) const
{
    value = -1;
    int32_t count = 0;
    bool high = true;
    uint8_t pendingHigh = 0;
    for (wchar_t ch : pattern)
    {
        if (count >= kMaxSysex)
            break;
        int32_t hi = -1, lo = -1; // the nibble for either half
        if (ch >= L'0' && ch <= L'9')
            hi = lo = ch - L'0';
        else if (ch >= L'A' && ch <= L'F')
            hi = lo = ch - L'A' + 10;
        else if (ch == L'v')
        {
            value = To7Bit(normalised);
            hi = (value >> 4) & 7;
            lo = value & 0xF;
        }
        else if (ch == L'L' || ch == L'M')
        {
            value = To14Bit(normalised);
            const int32_t part = ch == L'L' ? (value & 0x7F) : ((value >> 7) & 0x7F);
            hi = (part >> 4) & 7;
            lo = part & 0xF;
        }
        else if (ch == L'm')
            hi = lo = wireChannel() & 0xF;
        else if (ch == L'S')
        {
            // The checksum makes the 7-bit sum from byte 5 onward come to 0: a sum of 69 gives 59,
            // and 69 + 59 = 128. Both S characters see the same sum, as count moves after the
            // second.
            int32_t sum = 0;
            for (int32_t i = 5; i < count; ++i)
                sum += out[i];
            const int32_t x = (-sum) & 0x7F;
            hi = (x >> 4) & 7;
            lo = x & 0xF;
        }
        else
            continue;
        if (high)
            pendingHigh = (uint8_t)(hi << 4);
        else
            out[count++] = (uint8_t)(pendingHigh | lo);
        high = !high;
    }
    return count;
}

void ug_patch_automator_out::SendParameterMidi(float value, int32_t index, int32_t id,
                                               const std::wstring& pattern, bool fromProgramChange,
                                               int32_t& lastSent)
{
    // The switch is read from the automator; with none attached it counts as off, and values from
    // a program change are not sent.
    const bool sendAll = automator && automator->sendAll;
    if (fromProgramChange && !sendAll)
        return;
    const int32_t kind = id >> 24;
    if (kind < kAutoCC || kind > kAutoVoiceAftertouch || (kind >= kAutoTimeBpm && kind < kAutoVoicePitch))
        return;
    const int32_t ch = wireChannel();
    switch (kind)
    {
    case kAutoCC:
    case kAutoRPN:
    case kAutoNRPN:
    {
        // PrepareSend stands last, so an unconnected or unopened module is neither woken nor has
        // its send time changed.
        if (!plugs[kMidiOut]->isConnected() || !(flags & UGF_OPEN) || !PrepareSend(true))
            return;
        int32_t c = 0, v = 0;
        if (kind == kAutoCC)
        {
            c = id & 0x7F;
            v = To7Bit(value) << 7;
        }
        else
        {
            // The parameter number must precede its data entry, and is sent again just when it
            // changes. The id includes the kind, so RPN 5 and NRPN 5 count as different.
            if (id != lastParameterNumber)
            {
                SendController(clock, kind == kAutoRPN ? 101 : 99, id & 0x3FFF);
                lastParameterNumber = id;
            }
            c = 6;
            v = To14Bit(value);
        }
        if (v == lastSent)
            return;
        lastSent = v;
        SendController(clock, c, v);
        return;
    }
    case kAutoSysex:
    {
        uint8_t bytes[kMaxSysex];
        int32_t v = -1;
        const int32_t n = BuildSysex(pattern, value, bytes, v);
        // A pattern without a value has nothing to compare, so it is sent on each call.
        if (v >= 0)
        {
            if (v == lastSent)
                return;
            lastSent = v;
        }
        if (n <= 0)
            return;
        PrepareSend(false);
        Send(bytes, n);
        return;
    }
    case kAutoBender:
    {
        // At 0.5 this is 8192, sent low half first: on channel 0, E0 00 40.
        const int32_t w = To14Bit(value);
        if (w == lastSent)
            return;
        lastSent = w;
        PrepareSend(false);
        const uint8_t m[3] = {(uint8_t)(0xE0 + ch), (uint8_t)(w & 0x7F), (uint8_t)((w >> 7) & 0x7F)};
        Send(m, 3);
        return;
    }
    case kAutoChannelPressure:
    case kAutoVoiceAftertouch:
    {
        const int32_t v = To7Bit(value);
        if (v == lastSent)
            return;
        lastSent = v;
        PrepareSend(false);
        uint8_t m[3];
        if (kind == kAutoChannelPressure)
        {
            m[0] = (uint8_t)(0xD0 + ch);
            m[1] = (uint8_t)v;
            m[2] = 0;
        }
        else
        {
            m[0] = (uint8_t)(0xA0 + ch);
            m[1] = (uint8_t)(index & 0x7F);
            m[2] = (uint8_t)v;
        }
        Send(m, 3);
        return;
    }
    // Pitch and velocity send nothing themselves; the gate case reads them later.
    case kAutoVoicePitch: pitch[index & 0x7F] = value; return;
    case kAutoVoiceVelocityOn: velocityOn[index & 0x7F] = value; return;
    case kAutoVoiceVelocityOff: velocityOff[index & 0x7F] = value; return;
    case kAutoVoiceGate:
    {
        // There is no test against lastSent, so a repeated gate sends its note again. With the
        // starting values, a gate of 1 for key 60 on channel 0 sends 90 3C 40.
        const int32_t note = To7Bit(pitch[index & 0x7F]);
        const int32_t velocity = To7Bit(value > 0.0f ? velocityOn[note] : velocityOff[note]);
        PrepareSend(false);
        const uint8_t m[3] = {(uint8_t)((value > 0.0f ? 0x90 : 0x80) + ch), (uint8_t)note, (uint8_t)velocity};
        Send(m, 3);
        return;
    }
    default: return;
    }
}

} // namespace qx
