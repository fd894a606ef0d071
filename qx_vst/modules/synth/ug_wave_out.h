#pragma once
// "Audio Out" and "Wave Recorder": write their inputs to a WAV file in the
// plug-in's data folder (16-bit PCM or 32-bit float, mono unless Right is
// wired). The file and its placeholder header are made at open, or, for a
// name that comes along a wire (a panel's text entry) once the audio runs,
// by a job on the file worker while the ring already takes the frames; the
// audio thread converts into a small staging buffer and hands whole buffers
// to the file worker's ring; the header is written on the worker once the
// limit is reached or a write fails, else at close. "Speaker" and
// "No Audio" record nothing. With "Play Wavefile" the finished ".wav" file
// is handed to the system's sound player. Choices: docs/wave-files.md.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/platform/file_io/file_worker.h"

namespace qx {

class ug_wave_out : public ug_base
{
public:
    static constexpr int32_t kHeaderBytes = 44;
    static constexpr int32_t kStagingBytes = 2048;
    // Per recording: about 6 s of float stereo at 44.1 kHz while the disk stalls.
    static constexpr uint32_t kRingBytes = 2u << 20;
    // The RIFF sizes are 32-bit: the data stops before 4 GiB - 44.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 44;
    // Longer names arriving along a wire are refused: the audio thread
    // copies the name without allocating.
    static constexpr int32_t kMaxName = 1024;
    static const InternalPin kPins[8];

    ug_wave_out() = default;
    ~ug_wave_out() override;
    ug_base* Create() override { return new ug_wave_out(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void close() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // Tests: set before open. `holeFrames` starts the data with that many
    // frames of a sparse hole, as if already recorded (the size cap without
    // writing 4 GiB).
    uint32_t ringBytes = kRingBytes;
    uint64_t maxDataBytes = kMaxDataBytes;
    uint64_t holeFrames = 0;
    // The file is closed with its header written.
    bool isFinished() const { return finishedFile; }
    bool isRecording() const { return stream != nullptr && !stopped; }
    uint64_t framesWritten() const { return frames; }
    const std::wstring& filePath() const { return path; }
    const file_io::FileWorker::Stream* fileStream() const { return stream; }
    file_io::FileWorker* fileWorker() const { return worker; }

protected:
    float* leftIn = nullptr;
    float* rightIn = nullptr;
    std::wstring fileName;
    int16_t mode = 0; // 0 File, 1 Speaker, 2 No Audio
    double seconds = 4.0;
    bool playWavefile = false;
    bool reportStats = false;
    int16_t format = 0;           // 0 16-bit, 1 32-bit float
    UPlug* restartPlug = nullptr; // Mode, or Format on the recorder

private:
    // Writes the header on the worker's thread; what failed is told on the
    // audio thread (or at close).
    class Finisher : public file_io::FileWorker::Stream::Finisher
    {
    public:
        explicit Finisher(ug_wave_out& m) : owner(m) {}
        void Finish(std::FILE* file, bool ok) override { owner.CloseWithHeader(file, ok); }

    private:
        ug_wave_out& owner;
    };

    // Opens the file named by a wire at start-up, on the worker's thread.
    class Opener : public file_io::FileWorker::Job
    {
    public:
        explicit Opener(ug_wave_out& m) : owner(m) {}
        void Run() override { owner.OpenRequested(); }

    private:
        ug_wave_out& owner;
    };

    void AcquireWorker();
    void OpenFile();
    // The file made from its name and its placeholder header written; null
    // with `message` set when that fails.
    std::FILE* MakeFile(const std::wstring& name, std::wstring& message);
    void WaitForName();
    void TakeName();
    void OpenRequested();
    void FinishFile();
    void CloseWithHeader(std::FILE* file, bool writesOk);
    void PlayFinished();
    // The 44-byte header of a file holding dataBytes of samples.
    void BuildHeader(uint8_t* header, uint64_t dataBytes) const;
    void EndRecording();
    void process_record(int32_t offset, int32_t count);
    void process_finishing(int32_t offset, int32_t count);
    void ReportFinish(bool atClose);
    template <bool Float, bool Stereo> void convert(int32_t offset, int32_t count);
    void Deliver();
    void Stop();

    int32_t channels = 1;
    int32_t bits = 16;
    uint8_t staging[kStagingBytes] = {};
    int32_t staged = 0;
    uint64_t frames = 0;    // frames handed to the worker
    uint64_t limit = 0;     // frames to record
    uint64_t converted = 0; // frames converted so far
    uint64_t droppedFrames = 0;
    bool stopped = false;
    bool errorShown = false;
    bool sizeLimitHit = false;
    bool finishedFile = false;
    std::atomic<bool> writeFailed{false};
    std::atomic<bool> headerFailed{false};
    // Read where the file is finished (the worker or the closing thread).
    std::atomic<bool> playWhenFinished{false};
    std::atomic<bool> playerMissing{false};
    Finisher finisher{*this};
    std::chrono::steady_clock::time_point started;
    std::wstring path;
    file_io::FileWorker* worker = nullptr;
    std::unique_ptr<file_io::FileWorker> ownWorker;
    file_io::FileWorker::Stream* stream = nullptr;
    // A name coming along a wire: taken at start-up, opened by the opener.
    bool waitingForName = false;
    bool openerAttached = false;
    wchar_t requestedName[kMaxName + 1] = {};
    int32_t requestedLength = 0;
    std::atomic<bool> openFailed{false};
    std::wstring openMessage; // the opener's
    Opener opener{*this};
};

class ug_wave_recorder : public ug_wave_out
{
public:
    static const InternalPin kPins[7];
    ug_wave_recorder() = default;
    ug_base* Create() override { return new ug_wave_recorder(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
};

} // namespace qx
