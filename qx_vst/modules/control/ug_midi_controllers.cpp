/*
 * Turns controller, channel-pressure and bend messages into six smoothed outputs. OnMidiData
 * scales a message and hands it to SetOutputTarget, which aims that output's ramp and switches
 * process_ramps back on; process_ramps advances the ramps and idles the module when they allow it.
 * The ramps exist only after open, and targets set earlier are dropped. Ramps, output buffers and
 * output pins share one order: aftertouch, bender, then the four controllers.
 */
#include "qx_vst/modules/control/ug_midi_controllers.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/text/text_util_midi.h"
#include "qx_vst/modules/control/midi_message.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Controllers", [] { return static_cast<ug_base*>(new ug_midi_controllers()); });

constexpr const wchar_t* kTypeHelp = L"Choose which MIDI controller you want converted to a Voltage output";

// The "Type" lists are filled in at first use: the controller text lives in
// the text helpers.
const InternalPin* Pins()
{
    // Built once, on the first call, and kept for the life of the program, so the returned pointer
    // stays valid.
    static const InternalPin pins[] = {
        {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L""},
        {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
         IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
        {L"Type", DR_IN, DT_ENUM, L"1", MidiControllerListText(), IO_AUDIO_RATE_INPUT, kTypeHelp},
        {L"Type", DR_IN, DT_ENUM, L"2", MidiControllerListText(), IO_AUDIO_RATE_INPUT, kTypeHelp},
        {L"Type", DR_IN, DT_ENUM, L"3", MidiControllerListText(), IO_AUDIO_RATE_INPUT, kTypeHelp},
        {L"Type", DR_IN, DT_ENUM, L"4", MidiControllerListText(), IO_AUDIO_RATE_INPUT, kTypeHelp},
        {L"Aftertouch", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
        {L"Bender", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
        {L"Controller", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
        {L"Controller", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
        {L"Controller", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
        {L"Controller", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    };
    return pins;
}

// These are offsets from kAftertouch as well as ramp indices: ramp 2 belongs to pin 6 + 2 = 8,
// kController1.
constexpr int32_t kAftertouchRamp = 0;
constexpr int32_t kBenderRamp = 1;
constexpr int32_t kFirstControllerRamp = 2;
} // namespace

void ug_midi_controllers::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_IN, DT_ENUM, &midiChannel);
    for (int16_t& s : selection)
        AddPlug(DR_IN, DT_ENUM, &s);
    for (float*& o : outputs)
        AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &o);
}

void ug_midi_controllers::getPinList(std::vector<InterfaceObject*>& pins)
{
    const InternalPin* table = Pins();
    // Slot 0, MIDI In, stays empty because no member stands behind it; the six output slots are
    // filled by the loop below.
    PinBinding bindings[kPinCount] = {{},
                                      Value(&midiChannel),
                                      Value(&selection[0]),
                                      Value(&selection[1]),
                                      Value(&selection[2]),
                                      Value(&selection[3])};
    for (int32_t k = 0; k < kRamps; ++k)
        bindings[kAftertouch + k] = Buffer(&outputs[(size_t)k]);
    for (int32_t k = 0; k < kPinCount; ++k)
        pins.push_back(DescribePin(table[k], bindings[k]));
}

void ug_midi_controllers::open()
{
    ug_midi_device::open();
    // About 16.7 ms: short enough to follow a hand, long enough not to click.
    const int32_t length = (int32_t)getSampleRate() / 60;
    // At 48000 Hz each ramp takes 48000 / 60 = 800 samples. Assigning replaces old ramps, so
    // opening again starts afresh.
    ramps.assign(kRamps, OutputRamp(OutputRamp::kLinear, length));
    for (int32_t k = 0; k < kRamps; ++k)
        ramps[(size_t)k].Attach(plugs[(size_t)(kAftertouch + k)]);
    stored.fill(0);
    setSubProcess<&ug_midi_controllers::process_ramps>();
}

void ug_midi_controllers::Wake()
{
    ug_base::Wake();
    for (OutputRamp& r : ramps)
        r.ResetCountdown();
}

void ug_midi_controllers::OnMidiData(int32_t size, const uint8_t* m)
{
    // The reads of m[1] and m[2] below rely on this check.
    if (!IsWholeMidiMessage(size, m))
        return;
    const int32_t kind = m[0] & 0xF0;
    if (kind != 0xB0 && kind != 0xD0 && kind != 0xE0)
        return;
    const int32_t b1 = m[1];
    switch (kind)
    {
    case 0xB0:
    {
        const int32_t b2 = m[2];
        // The loop does not stop at the first match: two Type pins may name the same controller,
        // and both outputs then follow it.
        for (int32_t i = 0; i < kControllers; ++i)
        {
            const int32_t sel = selection[(size_t)i];
            // "<none>" (-1) or any other negative choice watches nothing,
            // its would-be LSB number 31 included.
            if (sel < 0)
                continue;
            // With selection 1, CC 1 brings the high half and CC 33 the low half. The limit of 64
            // stops selection 40 from taking CC 72 for its low half.
            if (b1 == sel)
                SetController14Msb(stored[(size_t)i], b2);
            else if (b1 == sel + 32 && b1 < 64)
                SetController14Lsb(stored[(size_t)i], b2);
            else
                continue;
            SetOutputTarget(kFirstControllerRamp + i, Controller14ToFloat(stored[(size_t)i]));
        }
        break;
    }
    case 0xD0: SetOutputTarget(kAftertouchRamp, (float)b1 / 127.0f); break;
    // The 14-bit value is centred before scaling: bytes 0, 64 give 0, bytes 0, 0 give -1.0, and
    // bytes 127, 127 give 8191 / 8192.
    case 0xE0: SetOutputTarget(kBenderRamp, (float)(((m[2] - 64) << 7) + b1) / 8192.0f); break;
    default: break;
    }
}

void ug_midi_controllers::SetOutputTarget(int32_t k, float value)
{
    if (k < 0 || k >= (int32_t)ramps.size())
        return;
    ramps[(size_t)k].SetTarget(clock, value);
    // process_ramps may have gone idle, and a new target would then never reach the output unless
    // it is set again.
    setSubProcess<&ug_midi_controllers::process_ramps>();
}

void ug_midi_controllers::process_ramps(int32_t o, int32_t n)
{
    // One flag passes through all the ramps, and the module idles only if it is still true after
    // the last.
    bool canSleep = true;
    for (OutputRamp& r : ramps)
        r.Process(o, n, canSleep);
    if (canSleep)
        setIdle();
}

} // namespace qx
