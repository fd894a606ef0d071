/*
 * Writes byte streams to files on a background thread, so the thread producing the bytes never
 * waits for the disk. Append copies into a stream's ring without a lock, and Loop drains the rings
 * on a short period, hands finished files to their finishers and runs requested jobs. One mutex
 * guards the lists and is held through every round of Loop, so Detach, DetachJob and Hold wait for
 * a round to end. Finishers and jobs therefore must not call back into methods that take it.
 */
#include "qx_vst/platform/file_io/file_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "qx_vst/platform/file_io/read_source.h"

namespace qx::file_io {

// --- the stream ---

namespace {
// Rounds up within 16 to 2^30, so 100 becomes 128. A power of two lets a mask turn the running
// counts into ring positions, even after they wrap.
uint32_t PowerOfTwoAtLeast(uint32_t n)
{
    uint32_t c = 16;
    while (c < n && c < (1u << 30))
        c <<= 1;
    return c;
}
} // namespace

FileWorker::Stream::Stream(std::FILE* f, uint32_t capacity)
    : file(f), ring(new uint8_t[PowerOfTwoAtLeast(capacity)]), mask(PowerOfTwoAtLeast(capacity) - 1)
{
}

// Takes all n bytes or none. Only one thread may append to a stream at a time, as nothing guards
// writeCount against a second writer.
bool FileWorker::Stream::Append(const uint8_t* bytes, uint32_t n)
{
    if (failed_.load(std::memory_order_relaxed))
        return false;
    const uint32_t w = writeCount.load(std::memory_order_relaxed);
    const uint32_t r = readCount.load(std::memory_order_acquire);
    // The counts run freely and wrap, and unsigned subtraction still gives the fill: w = 5 and r =
    // 2^32 - 5 make 10.
    if (n > capacity() - (w - r))
        return false;
    const uint32_t at = w & mask;
    // In a ring of 16 at position 12, 10 bytes split into 4 up to the end and 6 from the start.
    const uint32_t first = std::min(n, capacity() - at);
    std::memcpy(ring.get() + at, bytes, first);
    std::memcpy(ring.get(), bytes + first, n - first);
    // Release makes the copied bytes visible before the new count.
    writeCount.store(w + n, std::memory_order_release);
    return true;
}

void FileWorker::Stream::Drain()
{
    const uint32_t w = writeCount.load(std::memory_order_acquire);
    uint32_t r = readCount.load(std::memory_order_relaxed);
    if (r == w || waitingForFile)
        return;
    if (!file || failed_.load(std::memory_order_relaxed))
    {
        readCount.store(w, std::memory_order_release); // nothing more is written
        return;
    }
    TellFileCall("write");
    // At most two passes: up to the ring's end, then from its start.
    bool ok = true;
    while (ok && r != w)
    {
        const uint32_t at = r & mask;
        const uint32_t n = std::min(w - r, capacity() - at);
        ok = std::fwrite(ring.get() + at, 1, n, file) == n;
        r += n;
    }
    // Flushed at once, so a full disk shows while the recording runs.
    ok = ok && std::fflush(file) == 0;
    if (!ok)
        failed_.store(true, std::memory_order_release);
    // Stored after failed_, so a thread that acquires this count sees the failure too.
    readCount.store(w, std::memory_order_release);
}

// --- the worker ---

FileWorker::~FileWorker()
{
    {
        // Set under the lock, so Loop cannot miss it between its test and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    // Only after the join, as the thread may still be writing to these files.
    for (auto& s : streams)
        if (s->file)
            std::fclose(s->file);
}

FileWorker::Stream* FileWorker::Attach(std::FILE* file, uint32_t ringBytes)
{
    if (!file)
        return nullptr;
    return Adopt(std::unique_ptr<Stream>(new Stream(file, ringBytes)));
}

FileWorker::Stream* FileWorker::AttachWaiting(uint32_t ringBytes)
{
    std::unique_ptr<Stream> s(new Stream(nullptr, ringBytes));
    // Set before Adopt makes the stream visible to the worker; until it is cleared, Drain leaves
    // the bytes in the ring.
    s->waitingForFile = true;
    return Adopt(std::move(s));
}

FileWorker::Stream* FileWorker::Adopt(std::unique_ptr<Stream> s)
{
    Stream* stream = s.get();
    {
        std::lock_guard<std::mutex> lock(mutex);
        streams.push_back(std::move(s));
        if (!thread.joinable())
            thread = std::thread([this] { Loop(); });
    }
    wake.notify_all();
    return stream;
}

// The returned file is the caller's to close, even when ok is false.
std::FILE* FileWorker::Detach(Stream* stream, bool& ok)
{
    ok = false;
    if (!stream)
        return nullptr;
    std::unique_ptr<Stream> owned;
    {
        // The worker writes under the lock: once it is ours, the stream is too.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::find_if(streams.begin(), streams.end(),
                               [stream](const std::unique_ptr<Stream>& s) { return s.get() == stream; });
        if (it == streams.end())
            return nullptr;
        owned = std::move(*it);
        streams.erase(it);
    }
    // Off the list, the stream is out of the worker's reach, so the rest is written on the calling
    // thread.
    owned->Drain();
    if (!owned->file)
    {
        ok = true; // its finisher had it
        return nullptr;
    }
    TellFileCall("flush");
    ok = !owned->failed() && std::fflush(owned->file) == 0;
    return owned->file;
}

// The job is not owned: it must stay alive until DetachJob returns.
void FileWorker::AttachJob(Job* job)
{
    if (!job)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(job);
        if (!thread.joinable())
            thread = std::thread([this] { Loop(); });
    }
    wake.notify_all();
}

void FileWorker::RunIfRequested(Job* job)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The exchange claims the request, so either this thread or the worker runs it, not both.
    if (job && job->pending.exchange(false, std::memory_order_acq_rel))
        job->Run();
}

void FileWorker::DetachJob(Job* job)
{
    std::lock_guard<std::mutex> lock(mutex);
    jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
}

void FileWorker::Hold(bool on)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = on;
    }
    wake.notify_all();
}

// Polls, since Drain signals nobody; the stream must stay attached meanwhile.
bool FileWorker::WaitUntilWritten(const Stream* stream, int32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stream->waiting() != 0)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FileWorker::Loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit)
    {
        if (!held)
        {
            for (auto& s : streams)
            {
                // Looked at before the drain: every byte appended before the
                // request is written before the file is handed over.
                Stream::Finisher* finisher = s->finisher_.load(std::memory_order_acquire);
                s->Drain();
                if (finisher && s->file)
                {
                    const bool ok = !s->failed() && std::fflush(s->file) == 0;
                    // Cleared before the handover, so neither a later round nor the destructor
                    // touches a file that is now the finisher's.
                    std::FILE* f = s->file;
                    s->file = nullptr;
                    finisher->Finish(f, ok);
                    s->finished_.store(true, std::memory_order_release);
                }
            }
            // pending is cleared before Run, so a request made while it runs is kept for the next
            // round.
            for (Job* j : jobs)
                if (j->pending.exchange(false, std::memory_order_acq_rel))
                    j->Run();
        }
        // The audio thread never signals (that would be a system call there):
        // the rings and jobs are looked at on a short period while attached.
        if ((streams.empty() && jobs.empty()) || held)
            wake.wait(lock);
        else
            wake.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
}

} // namespace qx::file_io
