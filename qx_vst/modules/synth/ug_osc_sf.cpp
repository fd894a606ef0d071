/*
 * Steps a phase through a SoundFont sample and writes the interpolated result to two outputs. Plug
 * changes update the gate and pitch flags, and ChooseProcess turns these and the playing flag into
 * the routine for the following samples. NoteOn chooses the zone and derives reference, scale and
 * rateRatio, from which IncrementAt computes the phase step. A streaming gate is cut into runs,
 * with notes started between them at their exact sample. When the sample runs out, OnSampleEnd
 * fills the rest with zeros and silence takes over.
 */
#include "qx_vst/modules/synth/ug_osc_sf.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/gate_runs.h"

namespace qx {

namespace {
// The constant exists for its initialiser, which registers the factory during static
// initialisation.
const bool registered =
    InternalModules::Register(L"Soundfont Oscillator", [] { return static_cast<ug_base*>(new ug_osc_sf()); });
} // namespace

const InternalPin ug_osc_sf::kPins[PN_COUNT] = {
    {L"Unused", DR_IN, DT_TEXT, L"", L"sf2", IO_IGNORE_PATCH_CHANGE | IO_FILENAME | IO_PRIVATE,
     L"A Soundfont-2 (*.sf2) file. (Use a 'Audio In' module for wave files, *.wav)"},
    {L"Bank", DR_IN, DT_ENUM, L"0", L"1,2,3", 0,
     L"Provides external choice of bank. NOTE: Changing bank via external control only works while audio "
     L"engine is running"},
    {L"Patch", DR_IN, DT_ENUM, L"0", L"1,2,3", 0,
     L"Provides external choice of patch. NOTE: Changing patch via external control only works while audio "
     L"engine is running"},
    {L"Gate", DR_IN, DT_FSAMPLE, L"0", L"", 0, L"Triggers the sample when greater then 0 V "},
    {L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 0, L"1 Volt per Octave, 5V = Middle A"},
    {L"Velocity", DR_IN, DT_FSAMPLE, L"8", L"100, 0, 10, 0", 0,
     L"Chooses between velocity-split samples in soundfont file (if any)"},
    {L"Left (mono)", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Right", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Ignore Program Change", DR_IN, DT_BOOL, L"1", L"", IO_PRIVATE | IO_MINIMISED, L""},
    {L"File Name", DR_OUT, DT_TEXT, L"", L"sf2",
     IO_IGNORE_PATCH_CHANGE | IO_FILENAME | IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE |
         IO_FLAG_0x20000,
     L""},
};

void ug_osc_sf::CreateFixedPlugs()
{
    // The order must match enum Pin, because plugs[] is indexed with its values. PN_FILE_NAME gets
    // no plug here.
    AddPlug(DR_IN, DT_TEXT, &unused);                 // 0 Unused (stored only)
    AddPlug(DR_IN, DT_ENUM, &bankPin);                // 1 Bank
    AddPlug(DR_IN, DT_ENUM, &patchPin);               // 2 Patch
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &gateIn);     // 3 Gate
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitchIn);    // 4 Pitch
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &velocityIn); // 5 Velocity
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &leftOut);   // 6 Left (mono)
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &rightOut);  // 7 Right
    AddPlug(DR_IN, DT_BOOL, &ignoreProgramChange);    // 8 Ignore Program Change
}

void ug_osc_sf::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Value(&unused), Value(&bankPin), Value(&patchPin), Buffer(&gateIn), Buffer(&pitchIn),
                Buffer(&velocityIn), Buffer(&leftOut), Buffer(&rightOut), Value(&ignoreProgramChange)});
}

void ug_osc_sf::open()
{
    ug_base::open();
    table = getSincInterpolationTable();
    AcquireBank(prototype(), false);
    playing = false;
    ChooseProcess();
    AddEventRunFunction<&ug_osc_sf::InitialOutputs>(clock);
}

void ug_osc_sf::InitialOutputs()
{
    // Only a gate that is not above 0 V reports static outputs here; a note that starts reports
    // ST_RUN itself.
    if (!(plugs[PN_GATE]->getValue() > 0.0f))
        SetOutputState(clock, ST_STATIC);
}

int32_t ug_osc_sf::KeyOfPitch(float pitch)
{
    // Half a semitone is added before the floor, so the nearest key wins: 0.5 gives 69.5 and key
    // 69, 0.504 still gives 69, and 0.505 gives 70.
    const double k = std::floor(((double)pitch - 0.5) * 120.0 + 69.5);
    if (!(k >= 0.0)) // NaN too
        return 0;
    return k > 127.0 ? 127 : (int32_t)k;
}

uint32_t ug_osc_sf::IncrementAt(float pitch) const
{
    // One source sample is 2^24 in the phase. At equal rates a pitch equal to reference steps
    // 16777216; with scale 10, a pitch 0.1 higher steps twice that, one octave up.
    return ToIncrement(std::exp2((pitch - reference) * scale) * rateRatio * 16777216.0f);
}

void ug_osc_sf::NoteOn(int64_t time, float pitch, float velocity)
{
    // Without a bank the call changes nothing, not even a note that is sounding.
    if (!bank)
        return;
    if (sleeping)
        Resume();
    const int32_t key = KeyOfPitch(pitch);
    float v = velocity * 127.0f;
    // Truncates and clamps to 0..127: 0.8 gives 101.6 and so 101. The negated test also sends NaN
    // to 0.
    const int32_t vel = !(v > 0.0f) ? 0 : v >= 127.0f ? 127 : (int32_t)v;
    const int32_t choice = table ? ChooseSample(0, key, vel) : kNoZone;
    ug_osc_sf& proto = prototype();
    // A note that finds no playable sample still ends the one before it. The ROM flag lives on the
    // prototype, so whichever voice met the case, one place reports it.
    if (choice != kPlayable)
    {
        if (choice == kRomSample)
        {
            proto.romFlag = 1;
            proto.SendRefresh();
        }
        if (playing)
            SetOutputState(time, ST_STOP);
        playing = false;
        ChooseProcess();
        return;
    }
    if (proto.romFlag)
    {
        proto.romFlag = 0;
        proto.SendRefresh();
    }
    const int16_t* g = zone.generators;
    // A negative override means none is set, and the sample's own root key applies.
    const int32_t root = g[SFG_OVERRIDING_ROOT_KEY] >= 0 ? g[SFG_OVERRIDING_ROOT_KEY] : sample.rootKey;
    // Key 69 without tuning gives 0.5; root key 60 gives 0.5 - 9 / 120 = 0.425. Positive tuning
    // lowers the reference, so the same Pitch then plays faster. Fine tune and correction are in
    // cents, hence the division by 100.
    reference = 0.5f + ((float)(root - 69 - g[SFG_COARSE_TUNE]) -
                        (float)(g[SFG_FINE_TUNE] + sample.correction) / 100.0f) /
                           120.0f;
    // The usual scale tuning of 100 gives 10 octaves per unit, which is one per volt; 0 plays
    // every key at the same rate.
    scale = (float)g[SFG_SCALE_TUNING] * 0.1f;
    rateRatio = (float)sample.sampleRate / getSampleRate();
    increment = IncrementAt(pitch);
    // play calls Step before it reads a sample, so the phase starts one increment below zero in
    // wrapping arithmetic; adding that increment brings it to exactly 0.
    phase = 0u - increment;
    playing = true;
    ChooseProcess();
    SetOutputState(time, ST_RUN);
}

void ug_osc_sf::ChooseProcess()
{
    // Must run again after any change to playing, the zone or the two streaming flags. chosen is
    // set even when the gate does not stream, so process_gate has a valid routine as soon as it is
    // installed, and a note that starts or ends inside a block changes what the next run calls.
    const bool stereo = playing && isStereo();
    if (!playing)
        chosen = &ug_osc_sf::writeSilence;
    else if (pitchStreams)
        chosen = stereo ? &ug_osc_sf::play<true, true> : &ug_osc_sf::play<false, true>;
    else
        chosen = stereo ? &ug_osc_sf::play<true, false> : &ug_osc_sf::play<false, false>;
    if (gateStreams)
        setSubProcess<&ug_osc_sf::process_gate>();
    else if (!playing)
    {
        setSubProcess<&ug_osc_sf::process_silence>();
        // Restarts the count of zeros that process_silence writes before the module goes idle.
        ResetStaticCount();
    }
    else if (pitchStreams)
    {
        if (stereo)
            setSubProcess<&ug_osc_sf::process_direct<true, true>>();
        else
            setSubProcess<&ug_osc_sf::process_direct<false, true>>();
    }
    else if (stereo)
        setSubProcess<&ug_osc_sf::process_direct<true, false>>();
    else
        setSubProcess<&ug_osc_sf::process_direct<false, false>>();
}

void ug_osc_sf::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    if (plug == plugs[PN_GATE])
    {
        gateStreams = state == ST_RUN;
        if (!gateStreams)
        {
            // A steady gate has no edge to look for: each report above 0 V starts the note afresh
            // with the current pitch and velocity.
            gate = plug->getValue() > 0.0f;
            if (gate)
                NoteOn(clock, plugs[PN_PITCH]->getValue(), plugs[PN_VELOCITY]->getValue());
        }
        ChooseProcess();
    }
    else if (plug == plugs[PN_PITCH])
    {
        pitchStreams = state == ST_RUN;
        // A steady pitch needs its increment computed once, here; a streaming one is recomputed
        // per sample in play.
        if (playing && !pitchStreams)
            increment = IncrementAt(plug->getValue());
        ChooseProcess();
    }
    else if (plug == plugs[PN_BANK] || plug == plugs[PN_PATCH])
    {
        ug_osc_sf& proto = prototype();
        proto.romFlag = 0;
        if (bank)
        {
            if (plug == plugs[PN_BANK])
                bank->setChannelBank(0, bankPin);
            else
                bank->setChannelPatch(0, patchPin);
        }
        proto.SendRefresh();
        if (playing)
        {
            // The sounding note starts again with the new preset, gate or not.
            SetOutputState(clock, ST_STOP);
            // NoteOn may return without touching playing, so the old note is fully taken down
            // first and ChooseProcess is called again afterwards.
            playing = false;
            ClearZone();
            NoteOn(clock, plugs[PN_PITCH]->getValue(), plugs[PN_VELOCITY]->getValue());
            ChooseProcess();
        }
    }
    ug_base::OnPlugStateChange(timestamp, plug, state);
}

void ug_osc_sf::OnUiNotify(int32_t code, int32_t value)
{
    switch (code)
    {
    case 1:
        // The panel control's channel 0; without a control the slot keeps
        // what the pins chose.
        CopySourceChannels(prototype(), 1);
        SendRefresh();
        break;
    case 9:
        // The note and its zone are dropped before FollowSourceBank, so no routine goes on with a
        // zone chosen earlier.
        if (playing)
            SetOutputState(clock, ST_STOP);
        playing = false;
        ClearZone();
        FollowSourceBank(prototype());
        ChooseProcess();
        break;
    default: ug_base::OnUiNotify(code, value); break;
    }
}

// --- routines ---

void ug_osc_sf::OnSampleEnd(int32_t at, int32_t last)
{
    // The clock stands at baseOffset, not at buffer index 0: with baseOffset 32 and the end at
    // index 40, the stop is reported at clock + 8.
    SetOutputState(clock + (at - baseOffset), ST_STOP);
    playing = false;
    ClearZone();
    std::fill(leftOut + at, leftOut + last, 0.0f);
    std::fill(rightOut + at, rightOut + last, 0.0f);
    ChooseProcess();
}

template <bool Stereo, bool Streaming> void ug_osc_sf::play(int32_t o, int32_t n)
{
    float* l = leftOut;
    float* r = rightOut;
    const float* pitch = pitchIn;
    // Read once, since process_gate splits the block wherever the gate changes level.
    const bool released = !gate;
    const int32_t last = o + n;
    for (int32_t i = o; i < last; ++i)
    {
        if constexpr (Streaming)
            increment = IncrementAt(pitch[i]);
        if (!Step(released))
        {
            OnSampleEnd(i, last);
            return;
        }
        const float v = SampleValue();
        r[i] = v;
        // In stereo the chosen sample goes right and its partner left; a mono sample goes to both.
        l[i] = Stereo ? PartnerSampleValue() : v;
    }
}

void ug_osc_sf::writeSilence(int32_t o, int32_t n)
{
    std::fill(leftOut + o, leftOut + o + n, 0.0f);
    std::fill(rightOut + o, rightOut + o + n, 0.0f);
}

void ug_osc_sf::process_silence(int32_t o, int32_t n)
{
    writeSilence(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

void ug_osc_sf::process_gate(int32_t o, int32_t n)
{
    // Stays at the start of the whole block while the runs move on, so OnSampleEnd can still turn
    // an index into a time.
    baseOffset = o;
    // std::invoke, not ->*: GCC's sanitizer build takes the bare member call
    // in this lambda for a read of something uninitialised.
    ForEachGateRun(
        gateIn, o, n, gate, [this](int32_t i, int32_t count) { std::invoke(chosen, this, i, count); },
        [this, o](int32_t j) {
            // Pitch and velocity are taken at the sample of the rise, not at the block start; a
            // rise 10 samples in is timed clock + 10.
            if (gate)
                NoteOn(clock + (j - o), pitchIn[j], velocityIn[j]);
        });
}

} // namespace qx
