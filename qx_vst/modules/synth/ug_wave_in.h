#pragma once
// "Audio In" and "Wave Player": play a WAV file with gate and pitch. The
// file is streamed (engine/sampling/wave_stream.h): its header is read and
// its head buffered when the name arrives (the project's name at open, a
// later one on the file worker, silent until it is ready), and the worker
// reads ahead while it plays, so memory never grows with the file. A rising
// gate plays from the start at the edge's sample; a "smpl" loop repeats
// while the gate is high. "Audio In" in "Soundcard In" mode is silent (no
// sound card input here). Choices: docs/wave-files.md.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/sampling/wave_stream.h"
#include "qx_vst/platform/file_io/file_worker.h"

namespace qx {

class ug_wave_in : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_GATE,
        PN_PITCH,
        PN_LEFT,
        PN_RIGHT,
        PN_FILE_NAME,
        PN_MODE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    // Longer names are refused: the audio thread copies a name without allocating.
    static constexpr int32_t kMaxName = 1024;
    // Frames in play order around the read position, for the 8-tap kernel.
    static constexpr int32_t kWindowFrames = 512;
    // How long the audio thread waits for the worker when it is behind (a
    // host rendering faster than the disk reads); a wait that runs out is
    // not repeated until frames come again.
    static constexpr int32_t kWaitMs = 100;

    ug_wave_in();
    ~ug_wave_in() override;
    ug_base* Create() override { return new ug_wave_in(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void close() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    // 8.24 fixed point; 0.5 (5 V) at equal rates is exactly 1 << 24.
    static uint32_t PitchToIncrement(float pitch, double fileRate, double hostRate);
    uint32_t increment() const { return inc; }
    bool isPlaying() const { return playing; }
    bool isLoading() const { return loadState.load(std::memory_order_acquire) != kIdle; }
    // Files read so far (tests: a name set twice is read once).
    int32_t loadCount() const { return loads.load(std::memory_order_acquire); }
    // The file's format, null when none is read (not while loading).
    const WaveFormat* waveFormat() const { return stream ? &stream->format() : nullptr; }
    const WaveStream* waveStream() const { return stream.get(); }
    // Output samples left silent because the worker was behind.
    int64_t lateSamples() const { return late; }

protected:
    int16_t mode = 0; // 0 File, 1 Soundcard In
    bool withMode = true;
    float* gateIn = nullptr;
    float* pitchIn = nullptr;
    float* leftOut = nullptr;
    float* rightOut = nullptr;
    std::wstring fileName;

private:
    // The worker's part: a requested name is read, else the ring is filled.
    class Loader : public file_io::FileWorker::Job
    {
    public:
        explicit Loader(ug_wave_in& m) : owner(m) {}
        void Run() override { owner.RunOnWorker(); }

    private:
        ug_wave_in& owner;
    };
    enum : int32_t
    {
        kIdle,      // the audio thread owns the name and the result; the stream is shared
        kRequested, // the loader owns the name, the stream and the result
    };

    void RunOnWorker();
    void CopyName();
    // Any thread but the audio thread: reads the requested name.
    void LoadRequested();
    void BeginLoad();
    void TakeLoaded();
    bool SameAsLastName() const; // the name's file is read
    bool SameText() const;       // the name is the one last tried
    void StartPlayback(int64_t time);
    void ChooseProcess();
    template <bool Stereo, bool Streaming> void play(int32_t offset, int32_t count);
    template <bool Stereo, bool Streaming> void process_direct(int32_t offset, int32_t count)
    {
        baseOffset = offset;
        play<Stereo, Streaming>(offset, count);
    }
    void process_gate(int32_t offset, int32_t count);
    void process_silence(int32_t offset, int32_t count);
    void process_loading(int32_t offset, int32_t count);
    void writeSilence(int32_t offset, int32_t count);
    void InitialOutputs();
    // The window holds the frames the kernel reads around `at`; false when
    // the worker is behind.
    bool FillWindow();
    template <bool Stereo> float Interpolate(int32_t channel) const;

    using Routine = void (ug_wave_in::*)(int32_t, int32_t);

    Routine chosen = &ug_wave_in::writeSilence;
    bool fileMode = true;
    bool playing = false;
    bool gate = false;
    bool gateStreams = false;
    bool pitchStreams = false;
    bool startWaiting = false; // a rising gate came while a file loaded
    int32_t baseOffset = 0;
    uint32_t inc = 1u << 24;
    uint32_t frac = 0; // 24-bit fraction of a frame

    // Frames in play order from the last start: the window holds
    // [windowStart, windowStart + windowFrames); `at` is the read position.
    float window[kWindowFrames * 2] = {};
    int64_t windowStart = 0;
    int32_t windowFrames = 0;
    int64_t fedTo = 0; // the next frame the stream gives, in play order
    int32_t channels = 1;
    int64_t at = 0;
    int64_t endAt = -1; // where the data ends in play order, once known
    bool stalled = false;
    bool readFailed = false; // told once per file
    int64_t late = 0;

    std::unique_ptr<WaveStream> stream;
    WaveLoadResult result = WaveLoadResult::kOk;
    std::wstring resultMessage; // made by the loader
    std::atomic<int32_t> loadState{kIdle};
    std::atomic<int32_t> loads{0};
    wchar_t lastName[kMaxName + 1] = {};
    int32_t lastNameLength = -1; // -1: nothing tried
    bool lastFailed = false;     // the name tried gave no file
    int64_t openedAt = 0;
    bool nameTooLong = false;  // lastName holds the first kMaxName characters
    bool nameWaiting = false;  // a further name came while loading
    bool messageShown = false; // "Can't open" once per name
    const float* table = nullptr;

    Loader loader{*this};
    file_io::FileWorker* worker = nullptr;
    std::unique_ptr<file_io::FileWorker> ownWorker;
};

class ug_wave_player : public ug_wave_in
{
public:
    static const InternalPin kPins[PN_MODE];
    ug_wave_player() { withMode = false; } // Mode stays File
    ug_base* Create() override { return new ug_wave_player(); }
    void getPinList(std::vector<InterfaceObject*>& pins) override;
};

} // namespace qx
