#pragma once
// Command starts handed from the audio thread to the GUI thread: a ring of
// 16 fixed slots, one writing and one reading thread, no lock and no
// allocation. A start recorded while 16 wait is dropped.
#include <atomic>
#include <cstdint>
#include <cstring>

namespace qx::platform {

class CommandHandOff
{
public:
    static constexpr uint32_t kSlots = 16;
    // Longest command in bytes of UTF-8; a longer one is never recorded,
    // because a cut command line would run something else.
    static constexpr uint32_t kMaxBytes = 4095;

    // Writer thread (audio). False, nothing kept, when the ring is full or
    // the text too long.
    bool Record(const char* text, uint32_t length)
    {
        if (length > kMaxBytes)
            return false;
        const uint32_t w = writeCount.load(std::memory_order_relaxed);
        if (w - readCount.load(std::memory_order_acquire) >= kSlots)
            return false;
        const uint32_t slot = w % kSlots;
        if (length)
            std::memcpy(texts[slot], text, length);
        lengths[slot] = length;
        writeCount.store(w + 1, std::memory_order_release);
        return true;
    }

    // Reader thread (GUI): hands each recorded command to `start` (as a
    // pointer and a length) in order; returns how many.
    template <typename Start> int32_t Drain(Start&& start)
    {
        int32_t n = 0;
        uint32_t r = readCount.load(std::memory_order_relaxed);
        while (r != writeCount.load(std::memory_order_acquire))
        {
            const uint32_t slot = r % kSlots;
            start(static_cast<const char*>(texts[slot]), lengths[slot]);
            readCount.store(++r, std::memory_order_release);
            ++n;
        }
        return n;
    }

    uint32_t pending() const
    {
        return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire);
    }

private:
    // The texts are written only when a command is recorded, so the 64 KiB
    // take no memory in an instance that never starts one.
    uint32_t lengths[kSlots] = {};
    char texts[kSlots][kMaxBytes + 1];
    std::atomic<uint32_t> writeCount{0};
    std::atomic<uint32_t> readCount{0};
};

} // namespace qx::platform
