/*
 * Plays a WAV file from two decoded blocks and a ring filled by one worker for one player. Read
 * copies from the block it is in and then goes on to the ring, which was asked for when the block
 * was entered, so the worker has the block's length to catch up. A request is a frame number
 * published under a new tag; Fill answers with that tag and the ring count where its frames begin.
 * Only Fill stores written_ and only the player's side stores read_, and each release store of a
 * count hands over the samples or the room behind it.
 */
#include "qx_vst/engine/sampling/wave_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace qx {

WaveStream::~WaveStream() = default;

WaveLoadResult WaveStream::Open(std::unique_ptr<std::istream> file)
{
    if (!file || !*file)
        return WaveLoadResult::kCantOpen;
    // The stream goes into its member first, because the source made from it reads through it
    // during playback.
    file_ = std::move(file);
    return Open(file_io::StreamReadSource(*file_));
}

WaveLoadResult WaveStream::Open(std::unique_ptr<file_io::ReadSource> source)
{
    source_ = std::move(source);
    if (!source_)
        return WaveLoadResult::kCantOpen;
    const WaveLoadResult r = ReadWaveFormat(*source_, format_);
    if (r != WaveLoadResult::kOk)
        return r;
    channels_ = format_.channels;
    fillFrame_ = format_.frames; // nothing asked for yet
    // Both buffers must exist before the blocks are read: ReadFrames decodes by way of raw_.
    raw_.reset(new (std::nothrow) uint8_t[(size_t)kReadFrames * format_.frameBytes]);
    ring_.reset(new (std::nothrow) float[(size_t)kRingFrames * (size_t)channels_]);
    if (!raw_ || !ring_)
        return WaveLoadResult::kNoMemory;
    WaveLoadResult b = ReadBlock(head_, 0);
    if (b == WaveLoadResult::kOk && format_.hasLoop())
        b = ReadBlock(loop_, format_.loopStart);
    if (b != WaveLoadResult::kOk)
        return b;
    // The ring follows the head, ready for the first gate.
    Restart();
    // Needs the request Restart has just published; without it Fill finds nothing to do. In a long
    // file the head holds frames 0 to 8191 and the ring then 8192 to 24575.
    Fill();
    return WaveLoadResult::kOk;
}

uint64_t WaveStream::heldBytes() const
{
    const uint64_t floats = (uint64_t)(head_.frames + loop_.frames) * (uint64_t)channels_ +
                            (ring_ ? (uint64_t)kRingFrames * (uint64_t)channels_ : 0);
    return floats * sizeof(float) + (raw_ ? (uint64_t)kReadFrames * format_.frameBytes : 0);
}

WaveLoadResult WaveStream::ReadBlock(Block& block, int64_t start)
{
    block.start = start;
    // Clipped at the end of the data: a loop starting at 5000 in a file of 10000 frames gets a
    // block of 5000.
    block.frames = (int32_t)std::min<int64_t>(kBlockFrames, format_.frames - start);
    block.samples.reset(new (std::nothrow) float[(size_t)std::max(block.frames, 1) * (size_t)channels_]);
    if (!block.samples)
    {
        block.frames = 0;
        return WaveLoadResult::kNoMemory;
    }
    return ReadFrames(start, block.frames, block.samples.get()) ? WaveLoadResult::kOk
                                                                : WaveLoadResult::kCutShort;
}

// Reads in pieces of at most kReadFrames, the size of raw_, so a full block takes two. The caller
// keeps the range inside the data. On false, part of `out` may already be written.
bool WaveStream::ReadFrames(int64_t frame, int32_t frames, float* out)
{
    while (frames > 0)
    {
        const int32_t n = std::min(frames, kReadFrames);
        const uint64_t at = format_.dataOffset + (uint64_t)frame * format_.frameBytes;
        if (!source_->ReadAt(at, raw_.get(), (size_t)n * format_.frameBytes))
            return false;
        DecodeWaveFrames(format_, raw_.get(), (size_t)n, out);
        out += (size_t)n * (size_t)channels_;
        frame += n;
        frames -= n;
    }
    return true;
}

// --- the worker ---

void WaveStream::Fill()
{
    if (!ring_)
        return;
    for (;;)
    {
        // Pairs with the release in AskRing, so the frame read below is at least as new as this
        // tag. If it is newer, its own tag follows and the fill starts over; the player ignores an
        // answer to an outdated tag.
        const uint32_t tag = askedTag_.load(std::memory_order_acquire);
        if (tag != fillTag_)
        {
            // Frames written before this point belong to an older request.
            fillTag_ = tag;
            fillFrame_ = askedFrame_.load(std::memory_order_relaxed);
            fillFailed_ = false;
            fillBase_ = written_.load(std::memory_order_relaxed);
            servedBase_.store(fillBase_, std::memory_order_relaxed);
            servedTag_.store(tag, std::memory_order_release);
        }
        if (fillFailed_ || fillFrame_ >= format_.frames)
            return;
        const uint32_t w = written_.load(std::memory_order_relaxed);
        // Frames before the request's base are never read again (the player
        // asked only once it was done with them), so they are room too.
        uint32_t r = read_.load(std::memory_order_acquire);
        // The signed difference holds when the counts wrap. With r at 100 and the base at 300 it
        // is -200, so r becomes 300 and the 200 stale frames count as room.
        if ((int32_t)(r - fillBase_) < 0)
            r = fillBase_;
        const uint32_t room = kRingFrames - (w - r);
        if (room == 0)
            return;
        const uint32_t at = w % kRingFrames;
        // One contiguous piece at a time: with w at 16000 at most 384 frames fit before the ring's
        // end, and the next pass goes on at index 0.
        const int32_t n = (int32_t)std::min<int64_t>(
            {(int64_t)room, (int64_t)(kRingFrames - at), (int64_t)kReadFrames, format_.frames - fillFrame_});
        if (!ReadFrames(fillFrame_, n, ring_.get() + (size_t)at * (size_t)channels_))
        {
            // Stops further attempts until a new request arrives. Frames already in the ring still
            // play, as Read looks at failedTag_ only once the ring is empty.
            fillFailed_ = true;
            failedTag_.store(tag, std::memory_order_release);
            return;
        }
        written_.store(w + (uint32_t)n, std::memory_order_release);
        fillFrame_ += n;
    }
}

// --- the player ---

void WaveStream::AskRing(int64_t frame)
{
    if (frame >= format_.frames)
        return; // the block reaches the end: nothing follows it
    if (ringTag_ != 0 && ringStart_ == frame && ringTaken_ == 0)
        return; // already there, untouched (a short loop jumps often)
    ringStart_ = frame;
    ringTaken_ = 0;
    ringSeen_ = false;
    // Tag 0 stands for no request, the value all the tags start with, so a wrapped count skips to
    // 1.
    if (++ringTag_ == 0)
        ringTag_ = 1;
    askedFrame_.store(frame, std::memory_order_relaxed);
    askedTag_.store(ringTag_, std::memory_order_release);
}

bool WaveStream::RingAcknowledged()
{
    if (ringSeen_)
        return true;
    if (servedTag_.load(std::memory_order_acquire) != ringTag_)
        return false;
    // Skips what the ring still holds for older requests. Done once per request, which ringSeen_
    // ensures: a second time would move read_ back and replay frames.
    read_.store(servedBase_.load(std::memory_order_relaxed), std::memory_order_release);
    ringSeen_ = true;
    return true;
}

void WaveStream::Restart()
{
    pos_ = 0;
    from_ = Source::kHead;
    AskRing(head_.frames);
}

void WaveStream::Copy(const float* from, int32_t frames, float* out, int32_t& done)
{
    std::memcpy(out + (size_t)done * (size_t)channels_, from,
                (size_t)frames * (size_t)channels_ * sizeof(float));
    done += frames;
    pos_ += frames;
}

int32_t WaveStream::Read(float* out, int32_t frames, bool looping, Stop& why)
{
    why = Stop::kFull;
    int32_t done = 0;
    const bool hasLoop = format_.hasLoop();
    while (done < frames)
    {
        // Comes before the end test because loopEnd may equal the file's frame count. Stopping
        // here with frames in hand returns them first; the next call starts at this point with
        // none and either jumps or, when not looping, plays on past the loop.
        if (hasLoop && pos_ == format_.loopEnd)
        {
            if (done > 0)
            {
                why = Stop::kLoopPoint;
                return done;
            }
            if (looping)
            {
                pos_ = format_.loopStart;
                from_ = Source::kLoop;
                // The ring continues after the block even when the loop is shorter. A loop from
                // 1000 to 1500 asks for frame 9192, which is needed only once looping stops.
                AskRing(loop_.start + loop_.frames);
            }
        }
        if (pos_ >= format_.frames)
        {
            why = Stop::kEnded;
            return done;
        }
        // A copy must end exactly on loopEnd, since the jump above tests for equality.
        const int64_t stop = hasLoop && pos_ < format_.loopEnd ? format_.loopEnd : format_.frames;
        const int64_t want = std::min<int64_t>(frames - done, stop - pos_);
        const Block* block = from_ == Source::kHead ? &head_ : from_ == Source::kLoop ? &loop_ : nullptr;
        if (block && pos_ < block->start + block->frames)
        {
            const int32_t n = (int32_t)std::min<int64_t>(want, block->start + block->frames - pos_);
            Copy(block->samples.get() + (size_t)(pos_ - block->start) * (size_t)channels_, n, out, done);
            continue;
        }
        // Past the block: the ring was asked for this frame when the block
        // was entered, and has been read in order since.
        from_ = Source::kRing;
        // Where the ring's next frame lies in the file: asked for at 8192 with 500 taken, it is
        // 8692. If that is not the play position, the ring is asked for anew.
        if (ringStart_ + ringTaken_ != pos_)
            AskRing(pos_);
        if (!RingAcknowledged())
        {
            why = Stop::kBehind;
            return done;
        }
        const uint32_t r = read_.load(std::memory_order_relaxed);
        const uint32_t have = written_.load(std::memory_order_acquire) - r;
        if (have == 0)
        {
            why = failedTag_.load(std::memory_order_acquire) == ringTag_ ? Stop::kFailed : Stop::kBehind;
            return done;
        }
        const uint32_t at = r % kRingFrames;
        const int32_t n = (int32_t)std::min<int64_t>({want, (int64_t)have, (int64_t)(kRingFrames - at)});
        Copy(ring_.get() + (size_t)at * (size_t)channels_, n, out, done);
        // Stored after the copy, because the worker may overwrite these frames as soon as it sees
        // the new count.
        read_.store(r + (uint32_t)n, std::memory_order_release);
        ringTaken_ += n;
    }
    return done;
}

// Polls and yields, leaving the ring's counts alone. The deadline is tested first, so one already
// past gives false without a look at the worker.
bool WaveStream::WaitForWorker(std::chrono::steady_clock::time_point until)
{
    while (std::chrono::steady_clock::now() < until)
    {
        if (servedTag_.load(std::memory_order_acquire) == ringTag_)
        {
            // Until the player has acknowledged the request, read_ still belongs to the older one,
            // so the count starts from the served base.
            const uint32_t from = ringSeen_ ? read_.load(std::memory_order_relaxed)
                                            : servedBase_.load(std::memory_order_relaxed);
            if (written_.load(std::memory_order_acquire) != from ||
                failedTag_.load(std::memory_order_acquire) == ringTag_)
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

} // namespace qx
