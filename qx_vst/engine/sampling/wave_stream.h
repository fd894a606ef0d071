#pragma once
// A WAV file streamed for a player. Held in memory: the first frames of the
// file (the head) and of its "smpl" loop, decoded when the file is opened,
// and a ring of decoded frames that the file worker keeps filled ahead of
// the player from wherever the player asks. A rising gate plays from the
// head at once while the worker catches up behind it; a loop's jump plays
// from the loop's block the same way. Memory is a few hundred kilobytes
// whatever the file's size.
//
// Threads: Open and the destructor on any thread but the audio thread, while
// no other thread uses the stream; then Fill on the file worker only, and
// the player's calls (Restart, Read, WaitForWorker) on the audio thread
// only: no lock, no allocation, no file call. The two meet through atomics.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>

#include "qx_vst/engine/sampling/wave_file.h"
#include "qx_vst/platform/file_io/read_source.h"

namespace qx {

class WaveStream
{
public:
    // About 190 ms at 44.1 kHz: the worker's time to answer a jump.
    static constexpr int32_t kBlockFrames = 8192;
    // About 370 ms at 44.1 kHz of frames read ahead.
    static constexpr uint32_t kRingFrames = 16384;
    // Frames per read of the worker.
    static constexpr int32_t kReadFrames = 4096;

    // Why a Read gave fewer frames than asked.
    enum class Stop
    {
        kFull,      // it did not
        kLoopPoint, // at the loop's end: the next Read decides whether to loop
        kEnded,     // at the end of the data
        kBehind,    // the worker has not read the next frames yet
        kFailed,    // the next frames cannot be read (the file was cut short)
    };

    WaveStream() = default;
    ~WaveStream();
    WaveStream(const WaveStream&) = delete;
    WaveStream& operator=(const WaveStream&) = delete;

    // Reads the header, the head and the loop's block, and fills the ring
    // from the head's end. The stream (a disk file or bytes the application
    // keeps in memory) stays open for playback. kNoMemory when a buffer
    // cannot be had.
    WaveLoadResult Open(std::unique_ptr<std::istream> file);
    WaveLoadResult Open(std::unique_ptr<file_io::ReadSource> source);
    const WaveFormat& format() const { return format_; }

    // File worker: reads ahead until the ring is full or the data ends.
    void Fill();

    // Audio thread: the next read starts at frame 0.
    void Restart();
    // Audio thread: up to `frames` frames in play order into `out`
    // (interleaved, channels per frame), through the loop while `looping`.
    // Stops at the loop's end so the caller decides there with its gate.
    int32_t Read(float* out, int32_t frames, bool looping, Stop& why);
    // Audio thread, after kBehind: waits for the worker until `until`; true
    // when frames (or a failure) arrived.
    bool WaitForWorker(std::chrono::steady_clock::time_point until);
    // The file frame the next Read starts at.
    int64_t position() const { return pos_; }

    // Bytes held for this stream (tests and the benchmark).
    uint64_t heldBytes() const;

private:
    struct Block
    {
        std::unique_ptr<float[]> samples;
        int64_t start = 0;
        int32_t frames = 0;
    };
    enum class Source
    {
        kHead,
        kLoop,
        kRing
    };

    WaveLoadResult ReadBlock(Block& block, int64_t start);
    bool ReadFrames(int64_t frame, int32_t frames, float* out);
    // The ring from `frame` on, unless it stands there untouched already.
    void AskRing(int64_t frame);
    void Copy(const float* from, int32_t frames, float* out, int32_t& done);
    bool RingAcknowledged();

    std::unique_ptr<std::istream> file_;
    std::unique_ptr<file_io::ReadSource> source_;
    WaveFormat format_;
    int32_t channels_ = 1;
    Block head_, loop_;
    std::unique_ptr<uint8_t[]> raw_; // one read of the worker
    std::unique_ptr<float[]> ring_;

    // Audio thread -> worker: the frame the ring should start at, tagged.
    std::atomic<int64_t> askedFrame_{0};
    std::atomic<uint32_t> askedTag_{0};
    // Worker -> audio thread: the tag served, where its frames start in the
    // ring's count, and a tag whose next read failed.
    std::atomic<uint32_t> servedTag_{0};
    std::atomic<uint32_t> servedBase_{0};
    std::atomic<uint32_t> failedTag_{0};
    // Free-running frame counts: written by the worker, read by the player.
    std::atomic<uint32_t> written_{0};
    std::atomic<uint32_t> read_{0};

    // Worker's own.
    uint32_t fillTag_ = 0;
    uint32_t fillBase_ = 0;
    int64_t fillFrame_ = 0;
    bool fillFailed_ = false;

    // Audio thread's own.
    int64_t pos_ = 0;
    Source from_ = Source::kHead;
    uint32_t ringTag_ = 0;
    int64_t ringStart_ = 0;
    int64_t ringTaken_ = 0; // frames read from the ring since it was asked for
    bool ringSeen_ = false; // the worker has served ringTag_
};

} // namespace qx
