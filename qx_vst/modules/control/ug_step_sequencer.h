#pragma once
// "Step Sequencer" and "Drum Sequencer": plays bars of MIDI events, one
// pattern per bar, clocked by itself (24 clocks per beat) or by MIDI clock on
// "MIDI In". The patterns come from a StepPatternSource (the document
// object); without one every bar is empty and Start and clock still go out.
// Audio thread, except setTempo and RequestReload.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/control/step_pattern_source.h"

namespace qx {

class ug_step_sequencer : public ug_base
{
public:
    enum Pin : int32_t
    {
        kChannel,
        kMidiIn,
        kIgnoreProgramChange,
        kMidiOut,
        kClockSync,
    };
    enum ClockSync : int16_t
    {
        kInternal = 0,
        kMidiInSync = 1,
    };
    static constexpr int32_t kNotHeld = 9999;
    // The bar played while no pattern source is set: one 4/4 bar.
    static constexpr int64_t kEmptyBarClocks = 96;

    ug_step_sequencer();
    ug_base* Create() override { return new ug_step_sequencer(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void HandleEvent(EngineEvent* e) override;

    // Set while the graph is stopped; the source outlives the graph.
    void setPatternSource(StepPatternSource* s) { source = s; }

    // Any thread; read at the next clock. BPM clamped to 1..300.
    void setTempo(float bpm);
    // Any thread; the next bar is filled anew even for the same pattern.
    void RequestReload() { forceReload.store(true, std::memory_order_release); }

    // Tests.
    double samplesPerClock() const;
    int32_t beatIndicator() const { return beat; }
    int32_t transposition() const { return transpose; }
    // Any thread (the document follows it on "refr").
    int32_t chainPosition() const { return chainPos.load(std::memory_order_relaxed); }
    bool chainEnded() const { return chainDone; }
    int64_t barClock() const { return barClocks; }
    const MidiBar& currentBar() const { return *bar; }

private:
    struct Iterator
    {
        const MidiBar* bar = nullptr;
        int32_t position = 0;
        int64_t waited = 0; // clocks waited for the event at position
        bool finished() const { return !bar || position >= bar->size(); }
    };

    void Tick();
    void LoadNextBar();
    void Restart();
    void AllNotesOff();
    void OnMidiIn(int32_t size, const uint8_t* bytes);
    void SendEvent(int32_t message);
    void Send(uint8_t status, uint8_t d1, uint8_t d2);
    void SendRealtime(uint8_t status);

    bool ignoreProgramChange = false; // the document's, not played
    int16_t clockSync = kInternal;
    std::atomic<int32_t> chainPos{0};
    int32_t beat = 0;
    int64_t barClocks = 0;
    bool chainDone = false;
    bool running = false; // MIDI Start or Continue received
    MidiBar* bar = nullptr;
    std::array<std::unique_ptr<MidiBar>, 2> bars;
    Iterator iterA, iterB;
    Iterator* playing = nullptr;
    std::atomic<bool> forceReload{false};
    std::atomic<float> tempo{120.0f};
    double carry = 0.0; // fractional samples between clocks
    int32_t transpose = 0;
    std::array<int32_t, 128> held; // transposition at each pattern note's note-on
    MidiOutput midiOut;
    int16_t channel = -1;
    StepPatternSource* source = nullptr;
};

} // namespace qx
