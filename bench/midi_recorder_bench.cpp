// "MIDI Recorder" taking 10,000 events per second: audio-thread time per
// event with the file worker running, and with it stalled (held, as a disk
// that does not answer). The audio thread only fills the ring, so the two
// should not differ. Before each timing the ring is emptied (untimed) and it
// is large enough that nothing is dropped within one; timed interleaved in
// one run, the last line printed is the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "interleaved.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/control/ug_midi_recorder.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "support/test_modules.h"

using namespace qx;

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kUnitSamples = 441; // 10 ms
constexpr int32_t kUnitEvents = 100;  // 10,000 per second

struct WorkerShell : test::TestShell
{
    std::wstring folder;
    file_io::FileWorker worker;
    std::wstring ResolveFileName(const std::wstring& n, const std::wstring&) override { return folder + n; }
    std::wstring getPluginDataFolder() override { return folder; }
    file_io::FileWorker* getFileWorker() override { return &worker; }
};

struct Patch
{
    std::filesystem::path dir;
    WorkerShell shell;
    QxAudioMaster master;
    ug_container* root;
    ug_midi_recorder* rec;
    int64_t at = 0;

    explicit Patch(const char* name) : master(kRate, &shell)
    {
        dir = std::filesystem::temp_directory_path() / ("qx_recorder_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        shell.folder = Utf8ToWString(dir.string()) + L"/";
        master.ChooseBlockSize(512);
        root = new ug_container();
        master.setRoot(root);
        rec = new ug_midi_recorder();
        rec->master = &master;
        root->AddModule(rec);
        rec->CreateFixedPlugs();
        rec->CreateAudioBuffers();
        rec->CreateAllPlugStorage();
        *rec->plugs[ug_midi_recorder::kFileName]->valueAs<std::wstring>() = Utf8ToWString(name);
        rec->ringBytes = 64u << 20; // one timing never fills it
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    ~Patch()
    {
        root->close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // 10 ms of audio carrying 100 note messages.
    void unit()
    {
        for (int32_t k = 0; k < kUnitEvents; ++k)
        {
            const uint8_t m[3] = {(uint8_t)(k & 1 ? 0x80 : 0x90), (uint8_t)(36 + k % 48), 100};
            rec->AddPinDataEvent(at + k * kUnitSamples / kUnitEvents, ug_midi_recorder::kMidiIn, DT_MIDI, m,
                                 3);
        }
        master.Run(kUnitSamples);
        at += kUnitSamples;
    }
    // Untimed: the worker writes everything, then runs or holds for the timing.
    void prepare(bool stalled)
    {
        shell.worker.Hold(false);
        shell.worker.WaitUntilWritten(rec->fileStream(), 60000);
        shell.worker.Hold(stalled);
    }
};

std::optional<bench::Interleaved> result;
uint32_t droppedRunning = 0, droppedStalled = 0;

void BM_RecorderWorkerRunningAgainstStalled(benchmark::State& state)
{
    Patch running("running.mid"), stalled("stalled.mid");
    for (auto _ : state)
        result.emplace(std::vector<bench::Side>{
            {"worker running", [&](int) { running.prepare(false); }, [&](int) { running.unit(); }},
            {"worker stalled", [&](int) { stalled.prepare(true); }, [&](int) { stalled.unit(); }},
        });
    droppedRunning = running.rec->droppedEvents();
    droppedStalled = stalled.rec->droppedEvents();
    if (!running.rec->isRecording() || !stalled.rec->isRecording() || droppedRunning || droppedStalled)
        state.SkipWithError("a recorder stopped or dropped events");
    stalled.shell.worker.Hold(false);
    const bench::Spread ratio = result->Ratio(1, 0);
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_max"] = ratio.max;
}
BENCHMARK(BM_RecorderWorkerRunningAgainstStalled)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (result)
    {
        for (size_t k = 0; k < 2; ++k)
            std::printf("MIDI Recorder, %s: %s ns of audio thread per event\n", result->name(k).c_str(),
                        result->Describe(result->SecondsOf(k), 1e9 / kUnitEvents, "%.1f").c_str());
        std::printf("events dropped: %u running, %u stalled\n", droppedRunning, droppedStalled);
        std::printf("MIDI Recorder at 10,000 events/s, stalled / running worker (goal: no difference): %s\n",
                    result->Describe(result->Ratio(1, 0), 1.0, "%.3f").c_str());
    }
    benchmark::Shutdown();
    return 0;
}
