#pragma once
// The plug-in instance's one file worker: the audio thread appends bytes to a
// stream's lock-free ring and never waits; one thread of the worker writes
// them to the stream's file in order. Hosts rendering offline make no GUI
// calls, so the writes cannot wait for a GUI timer. Attach, Detach and Hold
// are for any thread but the audio thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::file_io {

// Creates or truncates a file for writing ("wb"); a link planted at the name
// is never written through. Null with errno set on failure.
std::FILE* CreateForWriting(const std::string& path);

// Makes one folder when it is missing (not its parents), with no group or
// other write bits whatever the umask; true when it exists.
bool MakeFolder(const std::string& path);

class FileWorker
{
public:
    class Stream
    {
    public:
        // Takes a stream's file once its bytes are written, on the worker's
        // thread (under its lock: Finish must not call the worker).
        class Finisher
        {
        public:
            virtual ~Finisher() = default;
            // `ok` is false when any write failed; the file is Finish's to close.
            virtual void Finish(std::FILE* file, bool ok) = 0;
        };
        // Audio thread, one writer: all n bytes or none; false when the ring
        // lacks room (a stalled disk) or a write has failed. No lock, no
        // allocation, no system call.
        bool Append(const uint8_t* bytes, uint32_t n);
        // A write to the file failed: nothing more reaches it.
        bool failed() const { return failed_.load(std::memory_order_acquire); }
        uint32_t capacity() const { return mask + 1; }
        // Audio thread, after the last Append: the worker writes what waits
        // and hands the file to `finisher` (no lock, no system call here).
        void RequestFinish(Finisher* finisher) { finisher_.store(finisher, std::memory_order_release); }
        // The finisher has run; Detach then hands back no file.
        bool finished() const { return finished_.load(std::memory_order_acquire); }
        // Bytes appended and not yet written.
        uint32_t waiting() const
        {
            return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire);
        }
        // A stream attached without its file (AttachWaiting) keeps what is
        // appended until a job gives it the file, or null (nothing is then
        // written). A job's Run only: it runs under the worker's lock.
        void setFileFromJob(std::FILE* f)
        {
            file = f;
            waitingForFile = false;
        }

    private:
        friend class FileWorker;
        Stream(std::FILE* file, uint32_t capacity);
        // Writes what waits; the worker's thread or the detaching one.
        void Drain();

        std::FILE* file;
        std::unique_ptr<uint8_t[]> ring;
        uint32_t mask;
        std::atomic<uint32_t> writeCount{0}; // free-running byte counts
        std::atomic<uint32_t> readCount{0};
        std::atomic<bool> failed_{false};
        std::atomic<Finisher*> finisher_{nullptr};
        std::atomic<bool> finished_{false};
        bool waitingForFile = false; // under the worker's lock
    };

    // Work the audio thread asks for without waiting (a file to load). A job
    // is attached from another thread; Request only sets a flag (no lock, no
    // system call) and the worker's thread runs it on its next look.
    class Job
    {
    public:
        virtual ~Job() = default;
        virtual void Run() = 0;
        void Request() { pending.store(true, std::memory_order_release); }
        bool isPending() const { return pending.load(std::memory_order_acquire); }

    private:
        friend class FileWorker;
        std::atomic<bool> pending{false};
    };

    FileWorker() = default;
    // Stops the thread; files of streams never detached are closed as they are.
    ~FileWorker();
    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

    // Takes an open file; its bytes go through a ring of at least `ringBytes`
    // (rounded up to a power of two). Starts the thread on first use. The
    // stream lives until Detach.
    Stream* Attach(std::FILE* file, uint32_t ringBytes);
    // The same before the file is open (a name that comes once the audio
    // runs): the ring is made here, the file is set later by a job.
    Stream* AttachWaiting(uint32_t ringBytes);
    // Once the writer has stopped appending: writes what waits (even while
    // held), flushes and hands the still open file back. `ok` is false when
    // any write failed. The stream is deleted. Null (ok true) when its
    // finisher has already taken the file.
    std::FILE* Detach(Stream* stream, bool& ok);

    // Jobs run under the worker's lock: after DetachJob the job is not
    // running and never runs again.
    void AttachJob(Job* job);
    void DetachJob(Job* job);
    // Runs a requested job now on the calling thread (under the lock), so
    // what it was asked for is done before its owner goes.
    void RunIfRequested(Job* job);

    // Tests and benchmarks: a held worker writes nothing, as a stalled disk.
    void Hold(bool on);
    // Tests: waits until the worker has written everything appended so far
    // (false after `timeoutMs` or while held).
    bool WaitUntilWritten(const Stream* stream, int32_t timeoutMs);

    // How often the worker looks at its rings while a stream is attached.
    static constexpr int32_t kPollMs = 2;

private:
    void Loop();
    Stream* Adopt(std::unique_ptr<Stream> stream);

    std::mutex mutex; // the stream list; the audio thread never takes it
    std::condition_variable wake;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<Job*> jobs;
    std::thread thread;
    bool quit = false;
    bool held = false;
};

} // namespace qx::file_io
