/*
 * Turns MIDI notes into enveloped sample playback, one voice per clone. MIDI passes a channel
 * filter into the note-source base; OnNoteOn then picks a zone, converts its generators to
 * envelope settings and a pitch increment, and installs process. That routine renders in pieces
 * that end at nextStageTime, where NextEnvelopeStage sets the next gain slope. EndVoice frees the
 * voice and returns it to silence. The voices share the prototype's ROM flag, and open must have
 * fetched the interpolation table before a note can sound.
 */
#include "qx_vst/modules/synth/ug_sample_player2.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"Soundfont Player", [] { return static_cast<ug_base*>(new ug_sample_player2()); });

// Equals 1/1200, so a generator value in timecents, raised by 8000, becomes the scaled time that
// StartStage converts back.
constexpr float kTimeScale = 10.0f * 8.333333e-5f;
constexpr float kCentsPerOctave = 1.0f / 1200.0f;
} // namespace

// The first seven entries follow the plug order in CreateFixedPlugs; File Name, the last, gets no
// plug there.
const InternalPin ug_sample_player2::kPins[PN_COUNT] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"0", L"", 0, L""},
    {L"Left Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Right Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Bank", DR_IN, DT_ENUM, L"0", L"1,2,3", 0,
     L"Provides external choice of bank. NOTE: Changing bank via external control only works while audio "
     L"engine is running"},
    {L"Patch", DR_IN, DT_ENUM, L"0", L"1,2,3", 0,
     L"Provides external choice of patch. NOTE: Changing patch via external control only works while audio "
     L"engine is running"},
    {L"Polyphony", DR_IN, DT_INT, L"6", L"", IO_PRIVATE | IO_NO_AUTOMATION, L""},
    {L"Polyphony Reserve", DR_IN, DT_INT, L"3", L"", IO_PRIVATE | IO_NO_AUTOMATION, L""},
    {L"File Name", DR_OUT, DT_TEXT, L"", L"sf2",
     IO_IGNORE_PATCH_CHANGE | IO_FILENAME | IO_PRIVATE | IO_UI_COMMUNICATION | IO_PATCH_STORE |
         IO_FLAG_0x20000,
     L""},
};

ug_sample_player2::ug_sample_player2()
{
    // Voice mutes after each module of the voices (module flag 0x100000).
    flags |= UGF_VOICE_MUTE_DEFAULT_ON | UGF_FULL_VOICE_SET;
    midiChannel = -1; // every channel
    setSubProcess<&ug_sample_player2::process_silence>();
}

void ug_sample_player2::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);                      // 0 MIDI In
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &left);  // 1 Left Out
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &right); // 2 Right Out
    AddPlug(DR_IN, DT_ENUM, &bankPin);            // 3 Bank
    AddPlug(DR_IN, DT_ENUM, &patchPin);           // 4 Patch
    AddPlug(DR_IN, DT_INT);                       // 5 Polyphony (kept for projects)
    AddPlug(DR_IN, DT_INT);                       // 6 Polyphony Reserve
}

void ug_sample_player2::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {{}, Buffer(&left), Buffer(&right), Value(&bankPin), Value(&patchPin)});
}

void ug_sample_player2::open()
{
    ug_notesource::open();
    if (!isVoiceMaster())
        plugs[PN_MIDI_IN]->DeleteConnections(); // only the master reads MIDI
    bend = prototype().bend;
    stage = kIdle;
    gain = step = 0.0f;
    nextStageTime = kNever;
    table = getSincInterpolationTable();
    AcquireBank(prototype(), false); // every voice holds its own reference
    Silence();
    SetOutputState(clock, ST_STATIC);
}

void ug_sample_player2::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    // Voice clones ignore Bank and Patch; the selected channel is slot 0.
    if (isVoiceMaster())
    {
        if (plug == plugs[PN_BANK])
            OnBankChange(0, bankPin);
        else if (plug == plugs[PN_PATCH])
        {
            // Notes raise this flag when their sample lies in ROM; a new patch or bank clears it
            // until a note raises it again.
            romFlag = 0;
            if (bank)
                bank->setChannelPatch(0, patchPin);
            SendRefresh();
        }
    }
    // Not the note source's: this module has no Channel pin.
    ug_base::OnPlugStateChange(timestamp, plug, state);
}

void ug_sample_player2::OnUiNotify(int32_t code, int32_t value)
{
    switch (code)
    {
    case 1:
        // The panel control's table for all 16 channels; without a control
        // the slots keep what the pins and MIDI chose.
        CopySourceChannels(prototype(), 16);
        SendRefresh();
        break;
    case 9:
        // The voice must stop before the bank is exchanged, so that it does not play on with a
        // zone of the old file.
        if (stage != kIdle || hasZone)
            EndVoice(clock); // a new file: the voice stops
        FollowSourceBank(prototype());
        break;
    default: ug_notesource::OnUiNotify(code, value); break;
    }
}

void ug_sample_player2::OnMidiData(int32_t size, const uint8_t* bytes)
{
    if (!bank || size < 1 || !bytes)
        return;
    // Channel messages carry the channel in the low four bits: 0x93 belongs to slot 3 and is
    // dropped if that slot is disabled. Bytes outside 0x80..0xEF skip this test and go on to the
    // base.
    if (bytes[0] >= 0x80 && bytes[0] < 0xF0 && !bank->isChannelEnabled(bytes[0] & 0x0F))
        return;
    ug_notesource::OnMidiData(size, bytes);
}

void ug_sample_player2::OnBankChange(int channel, int value)
{
    romFlag = 0;
    if (bank)
        bank->setChannelBank(channel, value);
    SendRefresh();
}

// --- notes ---

void ug_sample_player2::OnNoteOn(int key, int velocity, int32_t pitch)
{
    ug_notesource::OnNoteOn(key, velocity, pitch);
    if (sleeping)
        Resume();
    const ChannelState* channels = channelTable();
    bend = channels ? channels[0].bend : 0.0f;
    released = false;
    // Only channel slot 0's preset sounds, whatever the note's channel.
    const int32_t choice = table ? ChooseSample(0, key, velocity) : kNoZone;
    ug_sample_player2& proto = prototype();
    // With nothing playable, a voice still sounding from an earlier note is cut at once, without a
    // release stage.
    if (choice != kPlayable)
    {
        if (choice == kRomSample)
        {
            proto.romFlag = 1;
            proto.SendRefresh();
        }
        if (stage != kIdle)
            SetOutputState(clock, ST_STOP);
        hasZone = false;
        stage = kIdle;
        nextStageTime = kNever;
        Silence();
        return;
    }
    if (proto.romFlag)
    {
        proto.romFlag = 0;
        proto.SendRefresh();
    }
    if (isStereo())
        setSubProcess<&ug_sample_player2::process<true>>();
    else
        setSubProcess<&ug_sample_player2::process<false>>();
    const int16_t* g = zone.generators;
    attack = ((float)g[SFG_ATTACK_VOL_ENV] + 8000.0f) * kTimeScale;
    decay = ((float)g[SFG_DECAY_VOL_ENV] + 8000.0f) * kTimeScale;
    // Sustain runs from 10 (full gain) down to 0. A generator value of 200 gives 8, which the
    // envelope uses as gain 0.8; values outside 0..1000 are clamped first.
    sustain = 10.0f - (float)std::clamp<int32_t>(g[SFG_SUSTAIN_VOL_ENV], 0, 1000) * 0.01f;
    release = ((float)g[SFG_RELEASE_VOL_ENV] + 8000.0f) * kTimeScale;
    SetOutputState(clock, ST_RUN);
    // The increment must be known before the phase is set one increment back from the start; the
    // unsigned subtraction wraps by design.
    UpdatePitch();
    phase = 0u - increment; // the first output is the start point itself
    stage = kIdle;
    NextEnvelopeStage(clock); // a sounding voice restarts from gain 0
}

void ug_sample_player2::OnNoteOff(int /*key*/, int /*velocity*/)
{
    if (sleeping)
        Resume();
    released = true;
    // A voice already releasing or idle is left alone, so a repeated note off does not restart the
    // release. Setting kSustain first steers NextEnvelopeStage into its release branch from attack
    // and decay as well.
    if (stage < kRelease)
    {
        stage = kSustain;
        NextEnvelopeStage(clock); // release from the gain reached
    }
}

void ug_sample_player2::OnPitchBend(float b)
{
    // Stored even when no zone sounds, but the next note on reads the bend afresh from channel
    // slot 0.
    bend = b;
    if (hasZone)
        UpdatePitch();
}

void ug_sample_player2::UpdatePitch()
{
    const int16_t* g = zone.generators;
    // A negative override means that the zone sets no root key, so the sample's own is used.
    const int32_t root = g[SFG_OVERRIDING_ROOT_KEY] >= 0 ? g[SFG_OVERRIDING_ROOT_KEY] : sample.rootKey;
    const ChannelState* channels = channelTable();
    const float range = channels ? channels[0].bendRange : 2.0f;
    const float semitones = (float)g[SFG_SCALE_TUNING] * 0.01f * (float)(currentKey - root) +
                            (float)(g[SFG_FINE_TUNE] + sample.correction) * 0.01f +
                            (float)g[SFG_COARSE_TUNE] + range * bend;
    // The increment counts 2^24 per source sample. Key 72 over root 60 at scale tuning 100 is 12
    // semitones, a factor of 2; with equal sample rates and no other tuning this gives 33554432,
    // two source samples per output sample.
    increment =
        ToIncrement(std::exp2(semitones / 12.0f) * (float)sample.sampleRate / getSampleRate() * 16777216.0f);
}

// --- envelope ---

void ug_sample_player2::StartStage(int64_t time, float target, float v)
{
    // Undoes the scaling from OnNoteOn, so v is not in seconds: 0 timecents arrive as 6.667 and
    // give 2^0 = 1 second, while -12000 gives 2^-10 seconds, about 43.07 samples at 44100 Hz.
    float n = std::exp2((v * 12000.0f * 0.1f - 8000.0f) * kCentsPerOctave) * getSampleRate();
    if (!(n >= 1.0f))
        n = 1.0f; // NaN too
    // Keeps the conversion to int64_t below in range for extreme generator values.
    if (n > 1.0e12f)
        n = 1.0e12f;
    // The slope uses the fractional n but the stage lasts whole samples, so the gain may stop
    // slightly short of its target. The next stage starts from the gain reached.
    step = (target - gain) / n;
    nextStageTime = time + (int64_t)n;
}

void ug_sample_player2::NextEnvelopeStage(int64_t time)
{
    // Sustain has no end of its own, so this value stays until note off; the timed stages
    // overwrite it in StartStage.
    nextStageTime = kNever;
    switch (stage)
    {
    case kIdle:
        gain = 0.0f;
        stage = kAttack;
        StartStage(time, 1.0f, attack);
        break;
    case kAttack:
        stage = kDecay;
        StartStage(time, sustain * 0.1f, decay);
        break;
    case kDecay:
        stage = kSustain;
        step = 0.0f;
        // Sets the exact level, removing the small error the ramp leaves.
        gain = sustain * 0.1f;
        // A zone that decays to nothing frees its voice here instead of holding silence until note
        // off.
        if (sustain == 0.0f)
            EndVoice(time);
        break;
    case kSustain:
        stage = kRelease;
        StartStage(time, 0.0f, release);
        break;
    // Reached when the release has run out.
    default:
        stage = kIdle;
        step = 0.0f;
        gain = 0.0f;
        EndVoice(time);
        break;
    }
}

void ug_sample_player2::EndVoice(int64_t time)
{
    SetOutputState(time, ST_STOP);
    if (container)
        container->ClearVoiceModule(this); // the voice is free
    hasZone = false;
    stage = kIdle;
    step = gain = 0.0f;
    nextStageTime = kNever;
    Silence();
}

void ug_sample_player2::Silence()
{
    setSubProcess<&ug_sample_player2::process_silence>();
    ResetStaticCount();
}

// --- routines ---

template <bool Stereo> void ug_sample_player2::process(int32_t o, int32_t n)
{
    const int32_t last = o + n;
    int64_t t = clock;
    float* r = right;
    float* l = left;
    int32_t i = o;
    while (i < last)
    {
        int32_t piece = last - i;
        // Cuts the piece at the stage boundary: with 64 samples to render and a boundary 20 ahead,
        // the loop renders 20, changes stage and goes on with the other 44.
        if (nextStageTime - t < piece)
            piece = (int32_t)std::max<int64_t>(0, nextStageTime - t);
        const bool releasedLoop = released; // loop mode 3 plays out from note off on
        float g = gain;
        const float s = step;
        for (int32_t k = 0; k < piece; ++k)
        {
            // The sample data has run out: the rest of the block is zeroed and the voice ends at
            // this exact sample, whatever its envelope stage.
            if (!Step(releasedLoop))
            {
                gain = g;
                std::fill(r + i + k, r + last, 0.0f);
                std::fill(l + i + k, l + last, 0.0f);
                EndVoice(t + k);
                return;
            }
            // The gain moves before it is used, so the first sample of an attack already has one
            // step of gain.
            g += s;
            const float v = SampleValue() * g;
            r[i + k] = v;
            // The chosen sample feeds the right output and its partner the left; a mono zone sends
            // the same value to both.
            l[i + k] = Stereo ? PartnerSampleValue() * g : v;
        }
        gain = g;
        i += piece;
        t += piece;
        if (t >= nextStageTime)
        {
            // StartStage makes every timed stage at least one sample long, so the loop always
            // moves forward.
            NextEnvelopeStage(t);
            if (stage == kIdle) // the voice ended there
            {
                std::fill(r + i, r + last, 0.0f);
                std::fill(l + i, l + last, 0.0f);
                // EndVoice has just reset the static count, and the zeros written here already
                // count toward it.
                staticCount -= last - i;
                return;
            }
        }
    }
}

void ug_sample_player2::process_silence(int32_t o, int32_t n)
{
    std::fill(right + o, right + o + n, 0.0f);
    std::fill(left + o, left + o + n, 0.0f);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle(); // the voice sleeps until its next note
}

} // namespace qx
