#pragma once
// "Audio In" and "Wave Player": play a WAV file with gate and pitch. The file
// is read whole before it plays, never on the audio thread: the name the
// project gives is read at open, a later name on the file worker (silent
// until it is ready). A rising gate plays from the start; a "smpl" loop
// repeats while the gate is high. "Audio In" in "Soundcard In" mode is
// silent (no sound card input here). Choices: docs/wave-files.md.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/sampling/wave_file.h"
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
    const WaveFile* waveFile() const { return wave.get(); }

protected:
    int16_t mode = 0; // 0 File, 1 Soundcard In
    bool withMode = true;
    float* gateIn = nullptr;
    float* pitchIn = nullptr;
    float* leftOut = nullptr;
    float* rightOut = nullptr;
    std::wstring fileName;

private:
    class Loader : public file_io::FileWorker::Job
    {
    public:
        explicit Loader(ug_wave_in& m) : owner(m) {}
        void Run() override { owner.LoadRequested(); }

    private:
        ug_wave_in& owner;
    };
    enum : int32_t
    {
        kIdle,      // the audio thread owns the name, the file and the result
        kRequested, // the loader owns them
    };

    // Any thread but the audio thread: reads the requested name.
    void LoadRequested();
    void BeginLoad();
    void TakeLoaded();
    bool SameAsLastName() const;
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
    float Interpolate(int64_t frame, int32_t channel) const;

    using Routine = void (ug_wave_in::*)(int32_t, int32_t);

    Routine chosen = &ug_wave_in::writeSilence;
    bool fileMode = true;
    bool playing = false;
    bool gate = false;
    bool gateStreams = false;
    bool pitchStreams = false;
    int32_t baseOffset = 0;
    uint32_t inc = 1u << 24;
    uint32_t frac = 0;     // 24-bit fraction of a frame
    int64_t position = 0;  // frame
    const float* table = nullptr;

    std::unique_ptr<WaveFile> wave;     // audio thread
    std::unique_ptr<WaveFile> incoming; // the loader's until it is done
    std::unique_ptr<WaveFile> retired;  // freed by the loader, not the audio thread
    WaveLoadResult result = WaveLoadResult::kOk;
    std::wstring resultMessage; // made by the loader
    std::atomic<int32_t> loadState{kIdle};
    std::atomic<int32_t> loads{0};
    wchar_t lastName[kMaxName + 1] = {};
    int32_t lastNameLength = -1; // -1: nothing read
    bool nameWaiting = false;    // a further name came while loading
    bool messageShown = false;   // "Can't open" once per name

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
