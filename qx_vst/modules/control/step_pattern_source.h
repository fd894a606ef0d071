#pragma once
// What "Step Sequencer" needs of the object that owns its patterns: the
// current pattern, the chain, and a bar filled for a pattern number. The bar
// is a fixed-capacity record filled on the audio thread, so loading a bar
// never allocates.
#include <array>
#include <cstdint>

namespace qx {

// One event of a bar: `delta` MIDI clocks after the previous event of the
// bar (0: the same clock); `message` packs status (bits 0-7), data 1 (8-15)
// and data 2 (16-23). `spare` is kept but not played.
struct MidiEvent
{
    int32_t delta = 0;
    int32_t spare = 0;
    int32_t message = 0;
};

class MidiBar
{
public:
    // Patterns larger than this keep their first events only.
    static constexpr int32_t kMaxEvents = 4096;
    static constexpr int32_t kNoPattern = -99;

    // False, nothing kept, once the bar is full.
    bool Add(int32_t delta, int32_t message, int32_t spare = 0)
    {
        if (count >= kMaxEvents)
            return false;
        events[(size_t)count++] = {delta, spare, message};
        return true;
    }
    void Clear()
    {
        count = 0;
        length = 0;
    }
    int32_t size() const { return count; }
    const MidiEvent& operator[](int32_t k) const { return events[(size_t)k]; }

    int64_t length = 0;           // MIDI clocks, 24 per beat
    int32_t pattern = kNoPattern; // the pattern it holds

private:
    std::array<MidiEvent, kMaxEvents> events{};
    int32_t count = 0;
};

// Implemented by the sequencer's document object. Every call comes from the
// audio thread and must neither wait nor allocate: an editor changing
// patterns publishes them so that these reads see whole values.
class StepPatternSource
{
public:
    static constexpr int32_t kChainSlots = 100;
    virtual ~StepPatternSource() = default;
    virtual int32_t currentPattern() = 0;
    virtual bool chainMode() = 0;
    // Slot 0..kChainSlots-1; a negative entry ends the chain.
    virtual int32_t chainEntry(int32_t slot) = 0;
    // Fills the emptied `bar` with pattern `pattern`'s events and its length
    // in clocks; a negative pattern is an empty bar.
    virtual void BuildBar(int32_t pattern, MidiBar& bar) = 0;
};

} // namespace qx
