#pragma once
// A small VST 2 host: loads a Linux VST 2 plug-in through its entry
// (VSTPluginMain, then main), feeds it MIDI at sample offsets and renders its
// output as a host does (open, rate, block size, resume, processReplacing in
// blocks, suspend, close). Used by the qx_host tool and the tests.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/platform/dynlib/dynamic_library.h"
#include "qx_vst/platform/vst2/vst2_abi.h"

namespace qx::host {

// One short MIDI message at a time in seconds.
struct MidiAt
{
    double seconds = 0.0;
    uint8_t bytes[3] = {0, 0, 0};
};

// One event the plug-in sent the host (audioMasterProcessEvents): a MIDI
// message (its 4 data bytes, trailing bytes as sent) or a SysEx dump, at
// the render's sample position (the block's first sample + deltaFrames).
struct MidiFromPlugin
{
    int64_t sample = 0;
    bool sysex = false;
    std::vector<uint8_t> bytes;
};

// SysEx dumps longer than this are kept cut to it.
inline constexpr int32_t kMaxKeptSysex = 65536;

// Channel counts a plug-in reports are trusted only up to this.
inline constexpr int32_t kMaxChannels = 64;

class HostedPlugin
{
public:
    HostedPlugin() = default;
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // False with error() set when the library does not load, has no entry,
    // the entry returns null or a record without the 'VstP' magic.
    bool load(const std::string& path);
    // effClose (the plug-in deletes itself) and unloads the library.
    void unload();

    vst2::AEffect* effect() const { return effect_; }
    const std::string& error() const { return error_; }
    // The entry that was used: "VSTPluginMain" or "main".
    const std::string& entryName() const { return entryName_; }
    int32_t numInputs() const;
    int32_t numOutputs() const;
    bool isSynth() const;
    std::string effectName();
    // The index of the parameter effGetParamName calls `name`, -1 for none.
    int32_t parameterIndex(const std::string& name);

    vst2::VstIntPtr dispatch(int32_t opcode, int32_t index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);

    // What the host callback answers from, and what it saw.
    double sampleRate = 48000.0;
    int32_t blockSize = 512;
    vst2::VstTimeInfo timeInfo{};
    // The transport's tempo, which a host's other threads may change at any
    // time: every effGetTime answer (timeInfo) carries its value then.
    void setTempo(double bpm) { tempo_.store(bpm, std::memory_order_relaxed); }
    double tempo() const { return tempo_.load(std::memory_order_relaxed); }
    int32_t eventsFromPlugin = 0;
    bool wantsMidi = false;
    // Every event the plug-in sent, in the order sent; positions are counted
    // from blockStart, which RenderBlocks sets before each process call.
    std::vector<MidiFromPlugin> midiFromPlugin;
    int64_t blockStart = 0;

    // What audioMasterProcessEvents does with the plug-in's events.
    void KeepEvents(const vst2::VstEvents& events);

    // One audioMasterAutomate: the parameter index and its new value.
    struct Automation
    {
        int32_t index = 0;
        float value = 0.0f;
    };
    // Every audioMasterAutomate so far, in order. The plug-in may call from
    // any thread, so the list is read through this copy.
    std::vector<Automation> automations() const;

    static vst2::VstIntPtr HostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index,
                                        vst2::VstIntPtr value, void* ptr, float opt);

private:
    std::atomic<double> tempo_{120.0};
    mutable std::mutex automationLock_;
    std::vector<Automation> automations_;
    DynamicLibrary library_;
    vst2::AEffect* effect_ = nullptr;
    bool opened_ = false;
    std::string error_;
    std::string entryName_;
};

// A host's change between two blocks: setParameter(index, value) or, with a
// program of 0 or more, effSetProgram. It goes to the plug-in before the
// block that holds its time (on the rendering thread, the host's GUI thread).
struct HostChangeAt
{
    double seconds = 0.0;
    int32_t index = 0;
    float value = 0.0f;
    int32_t program = -1;
    int line = 0; // of the file it came from, for messages
};

struct RenderSettings
{
    double sampleRate = 48000.0;
    int32_t blockSize = 512;
    double seconds = 1.0;
    // effIdle after each block, as a host's GUI thread calls it between
    // audio calls; the plug-in's timer work runs there.
    bool idleBetweenBlocks = false;
    // Audio for the plug-in's inputs from the first sample, one vector per
    // channel (not owned; null: silent inputs). Input c takes channel c; a
    // single channel feeds every input; inputs without a channel, and every
    // input past the end of the audio, get silence.
    const std::vector<std::vector<float>>* input = nullptr;
    // The block's event list lives only during effProcessEvents, as the
    // interface allows: it is overwritten and freed before the block runs.
    bool eventsFreedAfterCall = false;
    // Host automation and program changes (any order; equal times keep it).
    // A parameter index the plug-in does not have throws std::runtime_error.
    std::vector<HostChangeAt> changes{};
};

// One rendered block: a pointer per output channel, `frames` samples each.
using BlockSink = std::function<void(const float* const* channels, int32_t count, int32_t frames)>;

// Renders `events` (any order; at equal times they keep their order) through
// an opened plug-in, handing each block to `sink` as it is made; memory does
// not grow with the length. Events later than the end are dropped.
void RenderBlocks(HostedPlugin& plugin, const std::vector<MidiAt>& events, const RenderSettings& settings,
                  const BlockSink& sink);

// As RenderBlocks, kept whole: one vector per output channel of
// seconds * sampleRate samples.
std::vector<std::vector<float>> Render(HostedPlugin& plugin, const std::vector<MidiAt>& events,
                                       const RenderSettings& settings);

// "start duration note [velocity]" per line, seconds, '#' starts a comment:
// each line becomes a note-on and a note-off on MIDI channel 1. At equal
// times note-offs of earlier notes go first (a repeated note restarts), then
// note-ons, then the note-offs of zero-length notes (which thus still end).
// Throws std::runtime_error naming the line on a malformed one.
std::vector<MidiAt> ParseNoteList(const std::string& text);

// "seconds index value" per line ('#' starts a comment): host automation of
// parameter `index` to the normalised `value` (0..1). Throws
// std::runtime_error naming the line on a malformed one.
std::vector<HostChangeAt> ParseAutomation(const std::string& text);

// The note-ons and note-offs (and other channel messages) of a Standard MIDI
// File, format 0 or 1, timed by its tempo map. Throws std::runtime_error on a
// damaged file.
std::vector<MidiAt> ReadMidiFile(const std::vector<uint8_t>& bytes);

// A 32-bit float WAV written block by block; finish() patches the header's
// sizes. Throws std::runtime_error when the file cannot be written or would
// pass 4 GB. Unfinished, the header claims no data.
// Blocks are interleaved into large chunks that a thread of the writer's own
// puts on disk while the caller renders the next ones; a failed write shows
// in the next write() or in finish().
class WavWriter
{
public:
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;
    // Samples per chunk handed to the disk thread (32 KiB: two are held).
    static constexpr size_t kChunkSamples = 8192;
    WavWriter(const std::string& path, int32_t channels, double sampleRate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    void write(const float* const* channels, int32_t frames);
    void finish();
    uint64_t frames() const { return frames_; }

private:
    // Hands the filled part of chunk_ to the disk thread once it is free.
    void handOver();
    // Waits for the disk thread to finish and end; throws if a write failed.
    void stopDiskThread();
    void diskLoop();

    std::string path_;
    std::ofstream file_;
    int32_t channels_;
    uint64_t frames_ = 0;
    std::vector<float> chunk_;
    size_t filled_ = 0;
    // Owned by the disk thread while `pending_` is set.
    std::vector<float> onDisk_;
    size_t onDiskCount_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    bool pending_ = false, stop_ = false, failed_ = false;
    std::thread disk_;
};

// 32-bit float WAV.
void WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate);
// One vector per channel of a WAV file of 16-, 24- or 32-bit integer PCM or
// 32-bit float samples (plain or WAVE_FORMAT_EXTENSIBLE), integers scaled
// to -1..1. Throws std::runtime_error naming the file when it is missing,
// no WAV file, damaged or of another sample format.
std::vector<std::vector<float>> ReadWav(const std::string& path, double* sampleRate = nullptr);

} // namespace qx::host
