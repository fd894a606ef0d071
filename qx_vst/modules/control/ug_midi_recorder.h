#pragma once
// "MIDI Recorder": writes the MIDI on its input into a Standard MIDI File in
// the plug-in's data folder (format 0, one track, 1 ms per tick). The file is
// made at open and finished at close (resume/suspend side); the audio thread
// only encodes each event into the file worker's ring and never waits on the
// disk. Layout and choices: docs/step-sequencer-and-recorder.md.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/platform/file_io/file_worker.h"

namespace qx {

class ug_midi_recorder : public ug_base
{
public:
    enum Pin : int32_t
    {
        kFileName,
        kMidiIn,
        kChannel,
    };
    // Ring per recording: about 20 s of 10,000 events per second while the
    // disk stalls.
    static constexpr uint32_t kRingBytes = 1u << 20;
    // Both headers: "MThd" and its 10 bytes of body, then "MTrk" and the length.
    static constexpr int32_t kHeaderBytes = 24;

    ug_midi_recorder() = default;
    ~ug_midi_recorder() override;
    ug_base* Create() override { return new ug_midi_recorder(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void close() override;
    void HandleEvent(EngineEvent* e) override;

    // Audio thread: one short message at sample time t; what it records.
    void WriteEvent(int64_t t, int32_t size, const uint8_t* bytes);

    // Tests and benchmarks: set before open.
    uint32_t ringBytes = kRingBytes;
    // The worker writing this recording (the shell's, else one of its own).
    file_io::FileWorker* fileWorker() const { return worker; }
    const file_io::FileWorker::Stream* fileStream() const { return stream; }
    bool isRecording() const { return stream != nullptr && !stopped; }
    uint32_t trackBytes() const { return trackByteCount; }
    uint32_t droppedEvents() const { return dropped; }
    // The file's full name once open; empty when refused.
    const std::wstring& filePath() const { return path; }

private:
    void OpenFile();
    void FinishFile();

    uint32_t trackByteCount = 0; // bytes of events after the track header
    std::wstring fileName;
    int64_t lastEventTime = 0; // ms since the DSP started
    int16_t channel = -1;      // shown, not used by the recording

    std::wstring path;
    file_io::FileWorker* worker = nullptr;
    std::unique_ptr<file_io::FileWorker> ownWorker; // when the shell has none
    file_io::FileWorker::Stream* stream = nullptr;  // attached while recording
    bool stopped = false;                           // a write failed
    bool errorShown = false;                        // "Error writing file" goes out once
    uint32_t dropped = 0;                           // events the full ring refused
};

} // namespace qx
