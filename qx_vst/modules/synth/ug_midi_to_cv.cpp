/*
 * Turns the note, bend and aftertouch events of one voice into four control outputs. The event
 * handlers only set targets, increments and ramps, then choose the note source's sub-process;
 * sub_process renders them slice by slice. Pitch is the sum of two independent linear slides,
 * glide and bend, computed here, while Gate, Velocity and Aftertouch are left to OutputRamp
 * objects. Gate edges run as deferred calls a few samples after their note event. Once both slides
 * have ended and `staticCount` has run out, the module may go idle.
 */
#include "qx_vst/modules/synth/ug_midi_to_cv.h"

#include "qx_vst/modules/pin_list.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/voice_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Midi to CV", [] { return static_cast<ug_base*>(new ug_midi_to_cv()); });

// Samples a ramp needs from `distance` at `increment` per sample, rounded;
// never negative, and bounded so that a glide of hours cannot overflow.
int32_t samplesLeft(float distance, float increment)
{
    const double x = (double)distance / (double)increment;
    // Distance and increment share a sign while the target lies ahead. A zero, reversed or NaN
    // ratio gives 0, which makes sub_process finish the slide at once.
    if (!(x > 0.0))
        return 0;
    // The cap is not the end of the slide: sub_process asks again for each segment, from the
    // position reached by then.
    if (x > 1.0e9)
        return 1000000000;
    return (int32_t)(x + 0.5);
}
} // namespace

ug_midi_to_cv::ug_midi_to_cv() { flags |= UGF_VOICE_MUTE_DEFAULT_ON | UGF_FULL_VOICE_SET; }

void ug_midi_to_cv::CreateFixedPlugs()
{
    // The base adds plugs 0 and 1, so it has to run first for the indices below to match the Pin
    // enum.
    ug_notesource::CreateFixedPlugs();                    // 0 MIDI In, 1 Channel
    AddPlug(DR_IN, DT_ENUM, &bendRange);                  // 2 Bend Range
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, nullptr);        // 3 Gate
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &pitchOut);      // 4 Pitch
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, nullptr);        // 5 Velocity
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, nullptr);        // 6 Aftertouch
    AddPlug(DR_IN, DT_ENUM, &monoMode);                   // 7 Mono Mode
    AddPlug(DR_IN, DT_ENUM, &retrigger);                  // 8 Retrigger
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &portamentoTime); // 9 Portamento Time
    AddPlug(DR_IN, DT_ENUM, &monoNotePriority);           // 10 Mono Note Priority
    AddPlug(DR_IN, DT_INT);                               // 11 Polyphony (kept for projects)
    AddPlug(DR_IN, DT_INT);                               // 12 Polyphony Reserve
    AddPlug(DR_IN, DT_ENUM, &polyphonyMode);              // 13 Polyphony Mode
    AddPlug(DR_IN, DT_FLOAT, &voiceActive);               // 14 Voice/Active
    AddPlug(DR_IN, DT_ENUM, &portamentoRate);             // 15 Portamento Rate
    AddPlug(DR_IN, DT_ENUM, &autoGlide);                  // 16 Auto Glide
}

namespace {
// Row order must match the Pin enum, the plugs made above and the positional bindings in
// getPinList.
const InternalPin kPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L""},
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
    {L"Bend Range", DR_IN, DT_ENUM, L"2", L"range 0,12", 0, L"Maximum MIDI bender range in semitones"},
    {L"Gate", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Use this to control an envelope (ADSR)"},
    {L"Pitch", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Use this to control an Oscillator or Filter Pitch"},
    {L"Velocity", DR_OUT, DT_FSAMPLE, L"0", L"", 0,
     L"Provides MIDI velocity level (How fast you hit the key)"},
    {L"Aftertouch", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Provides MIDI Aftertouch level"},
    {L"Mono Mode", DR_IN, DT_ENUM, L"0", L"On=1,Off=0", IO_IGNORE_PATCH_CHANGE,
     L"Limit sound to one voice. Enables the Retrigger option"},
    {L"Retrigger", DR_IN, DT_ENUM, L"1", L"On=1,Off=0", IO_IGNORE_PATCH_CHANGE,
     L"Retrigger Envelopes when playing legato (you hit a note before releasing previous). "
     L"Used with Mono Mode."},
    {L"Portamento Time", DR_IN, DT_FSAMPLE, L"0", L"", IO_IGNORE_PATCH_CHANGE | IO_LINEAR_INPUT,
     L"Time for pitch to slide to a new note (When you play legato)"},
    {L"Mono Note Priority", DR_IN, DT_ENUM, L"3", L"Off,Low,High,Last", IO_IGNORE_PATCH_CHANGE, L""},
    {L"Polyphony", DR_IN, DT_INT, L"6", L"", IO_PRIVATE | IO_NO_AUTOMATION, L""},
    {L"Polyphony Reserve", DR_IN, DT_INT, L"3", L"", IO_PRIVATE | IO_NO_AUTOMATION, L""},
    {L"Polyphony Mode", DR_IN, DT_ENUM, L"1", L"Overriden =-1,Soft Steal, Hard Steal, Overlap", 0, L""},
    {L"Voice/Active", DR_IN, DT_FLOAT, L"", L"", IO_PRIVATE | IO_HOST_CONTROL | IO_POLYPHONIC, L""},
    {L"Portamento Rate", DR_IN, DT_ENUM, L"0", L"Constant Time,Constant Rate", 0, L""},
    {L"Auto Glide", DR_IN, DT_ENUM, L"0", L"Off,On", 0, L""},
};
} // namespace

void ug_midi_to_cv::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {{},
                Value(&midiChannel),
                Value(&bendRange),
                {},
                Buffer(&pitchOut),
                {},
                {},
                Value(&monoMode),
                Value(&retrigger),
                Buffer(&portamentoTime),
                Value(&monoNotePriority),
                {},
                {},
                Value(&polyphonyMode),
                Value(&voiceActive),
                Value(&portamentoRate),
                Value(&autoGlide)});
}

void ug_midi_to_cv::open()
{
    ug_notesource::open();
    if (!isVoiceMaster())
        plugs[kMidiIn]->DeleteConnections(); // only the master reads MIDI
    plugs[kPitch]->TransmitState(clock, ST_STATIC);
    pitchStreaming = false;
    // These three plugs were created without a buffer variable; their ramps work on the plugs
    // directly, so they are attached before any note can set a target.
    velocity.Attach(plugs[kVelocity]);
    aftertouch.Attach(plugs[kAftertouch]);
    gate.Attach(plugs[kGate]);
}

void ug_midi_to_cv::Wake()
{
    ug_notesource::Wake();
    gate.ResetCountdown();
    velocity.ResetCountdown();
    aftertouch.ResetCountdown();
    // The next velocity is set at once instead of sliding from a value left by an earlier note.
    velocityJump = true;
}

void ug_midi_to_cv::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    if (plug == plugs[kVoiceActive])
        velocityJump = true;
    // Runs only when Mono Mode is on, and only in the master, so the container gets one request
    // and not one per voice.
    if (isVoiceMaster() && plug == plugs[kMonoMode] && monoMode && container)
        container->ReleaseKey(clock, -1);
    ug_notesource::OnPlugStateChange(timestamp, plug, state);
}

void ug_midi_to_cv::OnMidiData(int32_t size, const uint8_t* bytes)
{
    if (size >= 1 && bytes)
    {
        // Drops the channel nibble: 0xA3 becomes 0xA0.
        const int status = bytes[0] & 0xF0;
        if (status == 0xA0)
        {
            if (size >= 3 && container)
                container->PolyAftertouch(clock, bytes[1] & 0x7F, bytes[2] & 0x7F);
            // Polyphonic aftertouch ends here and does not reach the base, even when the message
            // is too short to use.
            return;
        }
        if (status == 0xB0 && size >= 3 && container)
        {
            const int cc = bytes[1] & 0x7F;
            // All Sound Off and All Notes Off. The held keys are cleared first, then the message
            // still goes on to the base.
            if (cc == 120 || cc == 123)
                container->ClearHeldKeys();
        }
    }
    ug_notesource::OnMidiData(size, bytes);
}

void ug_midi_to_cv::TransmitPitchState(int64_t timestamp)
{
    // Callers must set both increments first, since the announced state is derived from them. The
    // flag lets sub_process notice a slide that stopped without an announcement.
    pitchStreaming = glideIncrement != 0.0f || bendIncrement != 0.0f;
    plugs[kPitch]->TransmitState(timestamp, pitchStreaming ? ST_RUN : ST_STATIC);
}

void ug_midi_to_cv::OnNoteOn(int key, int vel, int32_t pitch)
{
    ug_notesource::OnNoteOn(key, vel, pitch);
    setNoteSourceProcess();

    const ChannelState* table = channelTable();
    // A new note starts at the channel's present bend with no slide. An octave is 0.1, so a
    // semitone is 1/120, and a bend of 1 with range 2 adds 2/120.
    bendCurrent = bendTarget = table ? bendRange * table[0].bend / 120.0f : 0.0f;
    bendIncrement = 0.0f;

    const int32_t mode = VoiceAllocationMode();
    const int32_t low = voiceModeLow(mode);
    const bool mono = low >= VM_MONO;
    // With Auto Glide on, only a legato note glides. The gate is read here because the lines below
    // may lower it.
    const bool glide = mono && (autoGlide == 0 || gate.getValue() > 0.0f);

    // The gate falls now and rises kGateDelay samples later, giving envelopes a fresh edge. In the
    // other mono modes it stays high through a legato note.
    if (!mono || low == VM_MONO_RETRIGGER)
        gate.SetTargetIn(clock, 0.0f, 0);

    const float v = (float)vel / 127.0f;
    if (velocityJump)
        velocity.SetTargetIn(clock, v, 0);
    else
        velocity.SetTargetIn(clock, v, (int32_t)((std::fabs(v - velocity.getValue()) + 1.0f) * 60.0f));
    velocityJump = false;

    AddEventRunFunction<&ug_midi_to_cv::GateOn>(clock + kGateDelay);

    // `pitch` counts 1/16384 of a semitone: key 69 gives 0.5, and key 81 gives 12/120 more, 0.6.
    pitchTarget = (float)((pitch / 16384.0 - 69.0) / 120.0 + 0.5);
    glideIncrement = 0.0f;
    if (glide)
    {
        // Each 0.1 of t doubles the time: t = 1 gives 2^(8 - 6.667), about 2.5 s, and t = 0.9 half
        // that. At t = 0 the formula still yields about 2.5 ms, so zero needs its own test to mean
        // no glide.
        const float t = plugs[kPortamentoTime]->getValue();
        // Seconds for the whole glide (constant time) or per octave (constant rate).
        const double T = std::exp2(((10.0 * t - 2.0) * 1200.0 - 8000.0) / 1200.0);
        if (t != 0.0f && T >= 0.00001 && std::isfinite(T)) // NaN input: no glide
        {
            // Constant time spreads the whole distance over T; constant rate always covers one
            // octave, 0.1, in T. With T = 1 s, two octaves take 1 s in the first case and 2 s in
            // the second.
            const double d = portamentoRate == 0 ? (double)pitchTarget - pitchCurrent
                                                 : (pitchTarget > pitchCurrent ? 0.1 : -0.1);
            glideIncrement = (float)(d / (getSampleRate() * T));
        }
    }
    // No glide, or a distance of zero: the pitch jumps to the note.
    if (glideIncrement == 0.0f)
        pitchCurrent = pitchTarget;
    TransmitPitchState(clock);
    ResetStaticCount();
}

void ug_midi_to_cv::GateOn()
{
    setNoteSourceProcess();
    gate.SetTargetIn(clock, 1.0f, 0);
    // Remembered so that GateOff can tell whether it falls on the same sample as the rise.
    gateOnTime = clock;
}

void ug_midi_to_cv::GateOff()
{
    // A note on and off both at 100 put both edges at 103; the fall is then posted again for 104.
    if (clock == gateOnTime)
    {
        // A gate is high for at least one sample.
        AddEventRunFunction<&ug_midi_to_cv::GateOff>(clock + 1);
        return;
    }
    setNoteSourceProcess();
    gate.SetTargetIn(clock, 0.0f, 0);
}

void ug_midi_to_cv::OnNoteOff(int /*key*/, int /*velocity*/)
{
    if (sleeping)
        Resume();
    setNoteSourceProcess();
    // The same delay as for the rise, so the gate lasts as long as the key was held: 100 to 1100
    // becomes 103 to 1103.
    AddEventRunFunction<&ug_midi_to_cv::GateOff>(clock + kGateDelay);
}

void ug_midi_to_cv::OnPitchBend(float b)
{
    if (sleeping)
        Resume();
    bendTarget = bendRange * b / 120.0f;
    const float before = bendIncrement;
    // Each bend message starts a new slide of a sixtieth of a second from wherever the last one
    // had got to: 735 samples at 44100 Hz.
    bendIncrement = (bendTarget - bendCurrent) / (getSampleRate() / 60.0f);
    // A slide already under way has been announced. If the new increment is zero, sub_process
    // finds `pitchStreaming` still set and announces the stop.
    if (before == 0.0f && bendIncrement != 0.0f)
    {
        setNoteSourceProcess();
        ResetStaticCount();
        TransmitPitchState(clock);
    }
}

void ug_midi_to_cv::OnNotePitch(float p)
{
    if (sleeping)
        Resume();
    // Current and target move together, so a glide in progress is dropped and the pitch jumps.
    pitchTarget = pitchCurrent = p;
    glideIncrement = 0.0f;
    setNoteSourceProcess();
    ResetStaticCount();
    TransmitPitchState(clock); // still streaming while a bend slides
}

void ug_midi_to_cv::OnAftertouch(float a)
{
    setNoteSourceProcess();
    aftertouch.SetTarget(clock, a);
}

void ug_midi_to_cv::WritePitch(int32_t o, int32_t n)
{
    std::fill(pitchOut + o, pitchOut + o + n, pitchCurrent + bendCurrent);
}

void ug_midi_to_cv::sub_process(int32_t o, int32_t n)
{
    bool canSleep = true;
    bool pitchStatic = true;
    if (glideIncrement == 0.0f && bendIncrement == 0.0f)
    {
        if (pitchStreaming) // a slide was cut short by a new target
        {
            TransmitPitchState(clock);
            ResetStaticCount();
        }
        // The constant value is written until the count runs out; only then may pitch allow sleep.
        if (staticCount > 0)
        {
            WritePitch(o, n);
            staticCount -= n;
            if (staticCount > 0)
                canSleep = false;
        }
    }
    else
    {
        pitchStatic = false;
        canSleep = false;
        const int32_t end = o + n;
        int32_t p = o;
        while (p < end)
        {
            // A slide that is not running counts as endless, so it never limits the segment below.
            const int32_t gl = glideIncrement != 0.0f
                                   ? samplesLeft(pitchTarget - pitchCurrent, glideIncrement)
                                   : std::numeric_limits<int32_t>::max();
            const int32_t bl = bendIncrement != 0.0f ? samplesLeft(bendTarget - bendCurrent, bendIncrement)
                                                     : std::numeric_limits<int32_t>::max();
            // Segments break where a slide ends. In a slice of 64 with the glide ending after 10
            // samples and the bend after 40, they are 10 and 30 samples, and the last 24 are
            // filled as constant.
            const int32_t s = std::min({end - p, gl, bl});
            float pc = pitchCurrent, bc = bendCurrent;
            const float gi = glideIncrement, bi = bendIncrement;
            float* out = pitchOut + p;
            for (int32_t i = 0; i < s; ++i)
            {
                pc += gi;
                bc += bi;
                out[i] = pc + bc;
            }
            pitchCurrent = pc;
            bendCurrent = bc;
            p += s;
            bool ended = false;
            // Landing on the target removes the rounding error built up by repeated addition.
            if (glideIncrement != 0.0f && gl == s)
            {
                pitchCurrent = pitchTarget;
                glideIncrement = 0.0f;
                ended = true;
            }
            if (bendIncrement != 0.0f && bl == s)
            {
                bendCurrent = bendTarget;
                bendIncrement = 0.0f;
                ended = true;
            }
            // A slide with nothing left to cover ends with s = 0; without this test the write
            // could land before the slice.
            if (ended && s > 0)
                pitchOut[p - 1] = pitchCurrent + bendCurrent; // the target exactly
            if (glideIncrement == 0.0f && bendIncrement == 0.0f)
            {
                // Stamped at the sample where the last slide ended, not at the start of the slice.
                TransmitPitchState(clock + (p - o));
                ResetStaticCount();
                WritePitch(p, end - p);
                // The samples just filled count towards the static run that ResetStaticCount
                // began.
                staticCount -= end - p;
                break;
            }
        }
    }
    gate.Process(o, n, canSleep);
    velocity.Process(o, n, canSleep);
    aftertouch.Process(o, n, canSleep);
    // A slice that contained any sliding never goes idle, even if both slides ended within it.
    if (pitchStatic && canSleep)
        setIdle();
}

} // namespace qx
