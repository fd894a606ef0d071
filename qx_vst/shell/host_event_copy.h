#pragma once
// The host's MIDI for the next block, copied when the host hands it over:
// a host's event list is promised to live only as long as effProcessEvents.
// Audio thread only (effProcessEvents and the processing calls); the storage
// is sized once, so taking events never allocates.
#include <atomic>
#include <cstdint>
#include <memory>

#include "qx_vst/platform/vst2/vst2_abi.h"

namespace qx {

class HostEventCopy
{
public:
    // Per block: events of every kind, and the bytes of all SysEx dumps.
    static constexpr int32_t kMaxEvents = 4096;
    static constexpr int32_t kMaxSysexBytes = 65536;

    HostEventCopy();

    // Appends the list's MIDI and SysEx events (a host may call more than
    // once per block). When they do not all fit, releases (note-offs, sustain
    // off, all notes / sound off) are kept first, then the others in order;
    // a SysEx dump that does not fit is dropped whole. Drops are counted.
    void Take(const vst2::VstEvents* events);
    void Clear()
    {
        count_ = 0;
        sysexUsed_ = 0;
    }
    int32_t size() const { return count_; }

    // f(deltaFrames as the host gave it, bytes, length), in the order taken.
    template <class F> void ForEach(F&& f) const
    {
        for (int32_t i = 0; i < count_; ++i)
        {
            const Record& r = records_[(size_t)i];
            f(r.delta, r.length > 3 ? sysex_.get() + r.offset : r.midi, r.length);
        }
    }

    // Counted since the effect was made; read from any thread.
    uint64_t droppedEvents() const { return droppedEvents_.load(std::memory_order_relaxed); }
    uint64_t droppedSysex() const { return droppedSysex_.load(std::memory_order_relaxed); }

    // A MIDI message that ends a sound: it must not be lost to a full block.
    static bool IsRelease(const uint8_t* midi);

private:
    struct Record
    {
        int32_t delta;
        int32_t length; // over 3: the bytes live in sysex_
        uint32_t offset;
        uint8_t midi[4];
    };
    void Append(int32_t delta, const uint8_t* bytes, int32_t length);

    std::unique_ptr<Record[]> records_;
    std::unique_ptr<uint8_t[]> sysex_;
    int32_t count_ = 0;
    int32_t sysexUsed_ = 0;
    std::atomic<uint64_t> droppedEvents_{0};
    std::atomic<uint64_t> droppedSysex_{0};
};

} // namespace qx
