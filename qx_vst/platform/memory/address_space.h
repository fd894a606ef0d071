#pragma once
// Address space that holds no memory until it is written: the system backs a
// page with memory when it is first touched. For reserves sized for the
// worst case that a process rarely meets. Not the audio thread (reserve,
// commit, release); writing committed pages is fine from any thread.
#include <cstddef>

namespace qx::platform {

// Multiple of the page size; null when the system has no room.
void* ReserveAddressSpace(size_t bytes);
// Makes part of a reserved range writable (its pages still come on first
// touch). False when the system refuses.
bool CommitAddressSpace(void* at, size_t bytes);
// Gives back a whole range from ReserveAddressSpace.
void ReleaseAddressSpace(void* at, size_t bytes);

// Backs the whole pages inside [at, at + bytes) with memory now, in one call
// to the system, so that writing them takes no page fault each: a large
// buffer made before the audio thread writes it. Any writable memory (heap
// blocks too); the contents stay as they are. Does nothing where the system
// has no such call.
void PrefaultPages(void* at, size_t bytes);

// A zero-filled block of whole pages, committed at once, that takes memory
// only as its pages are first written: a large table most of which a
// process never sets. Null data() when the system refuses.
class ZeroPages
{
public:
    explicit ZeroPages(size_t bytes) : bytes_((bytes + kPage - 1) / kPage * kPage)
    {
        at_ = bytes_ ? ReserveAddressSpace(bytes_) : nullptr;
        if (at_ && !CommitAddressSpace(at_, bytes_))
        {
            ReleaseAddressSpace(at_, bytes_);
            at_ = nullptr;
        }
    }
    ~ZeroPages() { ReleaseAddressSpace(at_, bytes_); }
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;

    void* data() const { return at_; }

private:
    // A multiple of the page size of every system the runtime runs on
    // (Windows reserves in 64 KiB steps, commits in 4 KiB).
    static constexpr size_t kPage = 4096;
    size_t bytes_;
    void* at_ = nullptr;
};

} // namespace qx::platform
