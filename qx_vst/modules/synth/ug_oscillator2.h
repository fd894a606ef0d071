/*
 * Declares an oscillator whose sample loops are template instances, chosen at run time through
 * member-function pointers. Each instance of wave is fixed by whether pitch and phase modulation
 * stream and by a kind number; process_direct points it at the output buffer, while the sync path
 * reaches one through inner. What such a loop advances lives in plain members, and save and
 * restore move that state out to a Running value and back, so the same samples can be run twice.
 * Pitch becomes a phase step through a lookup table.
 */
#pragma once
// "Oscillator": sine, saw, ramp, triangle and pulse from band-limited wave
// tables, white and pink noise. 1 V/octave (5 V = 440 Hz) or 1 V/kHz; hard
// sync with sub-sample timing, phase and pulse-width modulation. Waveforms
// span -0.5 .. +0.5; the output always streams.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/synth/wave_tables.h"

namespace qx {

class ug_oscillator2 : public ug_base
{
public:
    enum Waveform : int16_t
    {
        WS_SINE = 0,
        WS_SAW,
        WS_RAMP,
        WS_TRIANGLE,
        WS_PULSE,
        WS_WHITE_NOISE,
        WS_PINK_NOISE,
    };
    // PN_COUNT has to stay last, because it sizes kPins.
    enum Pin
    {
        PN_PITCH = 0,
        PN_PULSE_WIDTH,
        PN_WAVEFORM,
        PN_OUT,
        PN_SYNC,
        PN_PHASE_MOD,
        PN_FREQ_SCALE,
        PN_PM_DEPTH,
        PN_SMOOTH,
        PN_SYNC_XFADE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kTableFade = 20;
    static constexpr int32_t kSyncFade = 4;

    ug_base* Create() override { return new ug_oscillator2(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void close() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Gives a step of 0 while there is no pitch table, so the phase stands still instead of a null
    // table being read. The qx:: prefix is needed: this method hides the free function of the same
    // name.
    uint32_t PitchToIncrement(float pitch) const
    {
        return pitchTable ? qx::PitchToIncrement(pitchTable, pitch, freqScale, sampleRate) : 0u;
    }
    void SelectTable(uint32_t increment);
    void ChooseProcess();

    // Read by tests and the phase-distortion twin.
    const float* currentTable() const { return current; }
    const float* targetTable() const { return target; }
    int32_t tableFadeLeft() const { return fadeLeft; }

    // --- pin variables ---
    float* pitchBuf = nullptr;
    float* pulseWidthBuf = nullptr;
    int16_t waveform = WS_SAW;
    float* outBuf = nullptr;
    float* syncBuf = nullptr;
    float* phaseModBuf = nullptr;
    int16_t freqScale = 0;
    float* pmDepthBuf = nullptr;
    bool smoothPeaks = true;
    bool syncCrossFade = true;

    using WaveFn = void (ug_oscillator2::*)(int32_t offset, int32_t count, float* dest);

private:
    // Everything a wave routine advances; copied to run a routine twice.
    struct Running
    {
        uint32_t phase = 0;
        int32_t pmOffset = 0;
        int32_t fadeLeft = 0;
        const float* current = nullptr;
        const float* target = nullptr;
        const float* playing = nullptr;
        uint32_t windowFloor = 0, windowCeiling = 0;
    };
    Running save() const
    {
        // Filled by position, so the order must match the fields of Running. Several neighbours
        // share a type, and swapping current with target, for example, would still compile.
        return {phase, pmOffset, fadeLeft, current, target, playing, windowFloor, windowCeiling};
    }
    // Puts back just what Running holds; increment, pulseOffset and the sync state stay as they
    // are. A new member that a wave routine advances must be added to Running, save and this
    // method together.
    void restore(const Running& r)
    {
        phase = r.phase;
        pmOffset = r.pmOffset;
        fadeLeft = r.fadeLeft;
        current = r.current;
        target = r.target;
        playing = r.playing;
        windowFloor = r.windowFloor;
        windowCeiling = r.windowCeiling;
    }

    void Start();
    void ChooseSet();
    void SyncReset(float previous, float present, uint32_t increment, float pm, float depth);
    static int32_t PmOffset(float pm, float depth);
    static uint32_t PulseOffset(float width);
    static WaveFn WaveFor(bool pitchRuns, bool pmRuns, int kind);
    static SubProcessFn DirectFor(bool pitchRuns, bool pmRuns, int kind);

    template <bool PitchRuns, bool PmRuns, int Kind> void wave(int32_t o, int32_t n, float* dest);
    template <bool PitchRuns, bool PmRuns, int Kind> void process_direct(int32_t o, int32_t n)
    {
        // The destination is already moved on by o: with o = 32 the routine receives outBuf + 32,
        // the address of its first output sample, plus the offset itself.
        wave<PitchRuns, PmRuns, Kind>(o, n, outBuf + o);
    }
    void tableFade(int32_t o, int32_t n, float* dest);
    void process_table_fade(int32_t o, int32_t n) { tableFade(o, n, outBuf + o); }
    void process_sync(int32_t o, int32_t n);
    // inner starts as null, and calling through a null member pointer is undefined, so it must be
    // set before this runs.
    void runInner(int32_t o, int32_t n, float* dest) { (this->*inner)(o, n, dest); }
    void syncSegment(int32_t o, int32_t n);
    void process_silent(int32_t o, int32_t n);
    void process_white(int32_t o, int32_t n);
    void process_pink(int32_t o, int32_t n);

    uint32_t phase = 0;
    uint32_t increment = 0;
    int32_t pmOffset = 0;
    // Half of the 32-bit range, 2^31 out of 2^32.
    uint32_t pulseOffset = 0x80000000u;
    float sampleRate = 44100.0f;

    WaveTableSet sine, sawSmooth, saw, triangle;
    LookupTable* silence = nullptr;
    LookupTable* pitchLookup = nullptr;
    const uint32_t* pitchTable = nullptr;
    WaveTableSet* set = nullptr;
    // Running copies these pointers and not the samples behind them, so a saved state is usable
    // only as long as the tables live.
    const float* current = nullptr;
    const float* target = nullptr;
    const float* playing = nullptr; // the record the wave routines read
    uint32_t windowFloor = 0, windowCeiling = 0;
    int32_t fadeLeft = 0;

    bool syncHigh = false;
    float previousSync = 0.0f;
    int32_t syncFadeLeft = 0;
    uint32_t syncJump = 0;

    float pink[6] = {};

    WaveFn waveRoutine = nullptr; // the wave routine for the present inputs
    WaveFn inner = nullptr;       // what the sync wrapper runs
};

} // namespace qx
