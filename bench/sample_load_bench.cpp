// Sample files as the players meet them.
// - "Wave Player" streaming: 30 MB 16-bit and 32-bit float stereo files and
//   a 200 MB 16-bit file (made by sox at start), and a 2 GiB sparse file,
//   each played for 30 s of audio in a child process of its own with a gate
//   rising every 2 s. Reported: the peak memory the player adds, the time
//   from each rising gate to its first sample (in samples: where the file's
//   first frames begin after the edge; and the wall time of the block that
//   carries the edge against the steady blocks'), samples played late
//   (the worker behind), and the allocations once playing (audio thread and
//   worker: 0).
// - The streaming reader's throughput (the whole file decoded through the
//   stream, as the worker reads it) and a 30 MB SoundFont bank's load (from
//   the fixture writer), each from the page cache: MB/s and peak memory, then
//   timed interleaved, 9 rounds of at least 50 ms each, WAV over SF2 per MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "interleaved.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/engine/sampling/wave_stream.h"
#include "qx_vst/modules/synth/ug_wave_in.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "support/counting_allocator.h"
#include "support/sf2_writer.h"
#include "support/test_modules.h"
#include "support/wave_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;
constexpr int64_t kGatePeriod = 88200; // 2 s
constexpr int64_t kPlayed = 30 * 44100;
constexpr int32_t kCompared = 64; // frames compared after each edge

struct Files
{
    fs::path dir = fs::temp_directory_path() / ("qx_sample_load_" + std::to_string(::getpid()));
    fs::path wav16 = dir / "pcm16.wav";
    fs::path wavFloat = dir / "float.wav";
    fs::path wav200 = dir / "pcm16_200mb.wav";
    fs::path huge = dir / "sparse_2gib.wav";
    fs::path sf2 = dir / "bank.sf2";
    bool ok = false;
    Files()
    {
        fs::create_directories(dir);
        // 30 MiB of data each: 44100 Hz stereo, 4 or 8 bytes a frame; 200 MB of 16-bit.
        const double mib = 30.0 * 1024 * 1024;
        char cmd[2048];
        std::snprintf(
            cmd, sizeof cmd,
            "sox -n -r 44100 -c 2 -b 16 -e signed-integer '%s' synth %.4f sine 440 sine 660 gain -3 && "
            "sox -n -r 44100 -c 2 -b 32 -e floating-point '%s' synth %.4f sine 440 sine 660 gain -3 && "
            "sox -n -r 44100 -c 2 -b 16 -e signed-integer '%s' synth %.4f sine 330 sine 550 gain -3",
            wav16.c_str(), mib / (44100.0 * 4), wavFloat.c_str(), mib / (44100.0 * 8), wav200.c_str(),
            200e6 / (44100.0 * 4));
        const bool soxOk = std::system(cmd) == 0;
        WriteSparse();
        // Written by a child, so that the writer's buffers stay out of this process.
        if (pid_t pid = fork(); pid == 0)
        {
            const std::vector<uint8_t> b = qx::test::LargeBankBytes(30);
            std::ofstream(sf2, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
            _exit(0);
        }
        else
            waitpid(pid, nullptr, 0);
        ok = soxOk && fs::exists(sf2);
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The header of 2 GiB of 16-bit stereo, a short ramp at its start (so a
    // gate's first frames are seen) and a hole for the rest.
    void WriteSparse()
    {
        using namespace qx::test::wav;
        const uint32_t data = 0x80000000u;
        Bytes h = {'R', 'I', 'F', 'F'};
        Put(h, data + 36, 4);
        h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        Put(h, 16, 4);
        const Bytes f = Fmt(1, 2, 16);
        h.insert(h.end(), f.begin(), f.end());
        h.insert(h.end(), {'d', 'a', 't', 'a'});
        Put(h, data, 4);
        for (int k = 0; k < 2 * kCompared; ++k)
            Put(h, (uint32_t)(uint16_t)(int16_t)(100 * (k + 1)), 2);
        std::ofstream(huge, std::ios::binary).write((const char*)h.data(), (std::streamsize)h.size());
        fs::resize_file(huge, 44 + (uint64_t)data);
    }
};

Files& files()
{
    static Files f;
    return f;
}

// The whole file through the stream, as the worker reads it (this thread fills).
bool StreamWave(const fs::path& p)
{
    qx::WaveStream s;
    if (s.Open(qx::file_io::OpenReadSource(p.string())) != qx::WaveLoadResult::kOk || s.format().frames == 0)
        return false;
    std::vector<float> buffer(4096 * 2);
    for (;;)
    {
        qx::WaveStream::Stop why;
        s.Read(buffer.data(), 4096, false, why);
        if (why == qx::WaveStream::Stop::kBehind)
            s.Fill();
        else if (why != qx::WaveStream::Stop::kFull)
            return why == qx::WaveStream::Stop::kEnded;
        benchmark::DoNotOptimize(buffer.data());
    }
}

bool LoadBank(const fs::path& p)
{
    auto* bank = new qx::SoundfontBank();
    bank->AddRef();
    const bool ok = bank->LoadFile(p.wstring()) == 0;
    benchmark::DoNotOptimize(bank->getSampleData());
    bank->Release();
    return ok;
}

double StatusKb(const std::string& key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + key.size());
    return 0.0;
}

// Runs `work` in a fresh child and hands back what it wrote.
template <class Result> bool InChild(const std::function<Result()>& work, Result& result)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    if (pid_t pid = fork(); pid == 0)
    {
        ::close(fds[0]);
        const Result r = work();
        (void)!::write(fds[1], &r, sizeof r);
        _exit(0);
    }
    else
    {
        ::close(fds[1]);
        const bool ok = ::read(fds[0], &result, sizeof result) == sizeof result;
        ::close(fds[0]);
        waitpid(pid, nullptr, 0);
        return ok;
    }
}

// The memory one load adds at its peak, MB, measured in a fresh child.
double PeakAddedMb(const std::function<bool()>& load)
{
    double mb = -1;
    InChild<double>(
        [&] {
            std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark := what is held now
            const double before = StatusKb("VmRSS:");
            return load() ? (StatusKb("VmHWM:") - before) / 1024.0 : -1.0;
        },
        mb);
    return mb;
}

// --- the streamed player in a graph ---

struct Shell : qx::test::TestShell
{
    qx::file_io::FileWorker* worker = nullptr;
    qx::file_io::FileWorker* getFileWorker() override { return worker; }
};

// High for 3/4 of each period from sample 0: a rising edge every period.
struct Gate : qx::ug_base
{
    float* out = nullptr;
    qx::ug_base* Create() override { return new Gate(); }
    void CreateFixedPlugs() override { AddPlug(qx::DR_OUT, qx::DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&Gate::run>();
        plugs[0]->TransmitState(0, qx::ST_RUN);
    }
    void run(int32_t o, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            out[o + i] = (clock + i) % kGatePeriod < kGatePeriod * 3 / 4 ? 1.0f : 0.0f;
    }
};

// Keeps the first frames after each edge; the rest is only heard.
struct Listener : qx::ug_base
{
    float* in = nullptr;
    std::vector<float> afterEdges = std::vector<float>((size_t)(kPlayed / kGatePeriod + 1) * 2 * kBlock);
    qx::ug_base* Create() override { return new Listener(); }
    void CreateFixedPlugs() override { AddPlug(qx::DR_IN, qx::DT_FSAMPLE, nullptr, &in); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&Listener::run>();
    }
    void run(int32_t o, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const int64_t t = clock + i, edge = t / kGatePeriod, since = t % kGatePeriod;
            if (since < 2 * kBlock && (size_t)(edge * 2 * kBlock + since) < afterEdges.size())
                afterEdges[(size_t)(edge * 2 * kBlock + since)] = in[o + i];
        }
    }
};

struct PlayReport
{
    double peakAddedMb = -1;
    int32_t gates = 0;
    int32_t gatesExact = 0;    // the file's first frames from the edge's own sample
    int32_t worstLatency = -1; // samples from an edge to the file's first frame
    double edgeBlockUs = 0;    // median wall time of the blocks that carry an edge
    double steadyBlockUs = 0;  // median of the others
    int64_t late = 0;
    long allocations = -1;
    uint64_t heldBytes = 0;
};

PlayReport Play(const fs::path& p)
{
    PlayReport report;
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = StatusKb("VmRSS:");

    // The file's first frames, halved as the player plays them.
    std::vector<float> first;
    {
        qx::WaveStream s;
        if (s.Open(qx::file_io::OpenReadSource(p.string())) != qx::WaveLoadResult::kOk)
            return report;
        std::vector<float> frames((size_t)kCompared * s.format().channels);
        qx::WaveStream::Stop why;
        s.Read(frames.data(), kCompared, false, why);
        for (int32_t k = 0; k < kCompared; ++k)
            first.push_back(frames[(size_t)k * s.format().channels] * 0.5f);
    }

    {
        qx::file_io::FileWorker worker;
        Shell shell;
        shell.worker = &worker;
        qx::QxAudioMaster master((float)kRate, &shell);
        master.ChooseBlockSize(kBlock);
        auto* root = new qx::ug_container();
        master.setRoot(root);
        auto add = [&](qx::ug_base* m) {
            m->master = &master;
            root->AddModule(m);
            m->CreateFixedPlugs();
            m->CreateAudioBuffers();
            return m;
        };
        auto* player = static_cast<qx::ug_wave_in*>(add(qx::InternalModules::Create(L"Wave Player")));
        auto* gate = add(new Gate());
        gate->CreateAllPlugStorage();
        auto* listener = static_cast<Listener*>(add(new Listener()));
        listener->CreateAllPlugStorage();
        qx::ug_base::Connect(gate->plugs[0], player->plugs[qx::ug_wave_in::PN_GATE]);
        qx::ug_base::Connect(player->plugs[qx::ug_wave_in::PN_LEFT], listener->plugs[0]);
        player->plugs[qx::ug_wave_in::PN_PITCH]->SetDefaultFromText("5"); // volts: the file's own rate
        player->plugs[qx::ug_wave_in::PN_FILE_NAME]->SetDefaultFromText(p.string());
        root->FinishBuild();
        master.Start();
        master.setRunning(true);

        std::vector<double> edgeUs, steadyUs;
        edgeUs.reserve(64);
        steadyUs.reserve((size_t)(kPlayed / kBlock) + 1);
        qx::test::AllocationCounter* counter = nullptr;
        alignas(qx::test::AllocationCounter) unsigned char counterRoom[sizeof(qx::test::AllocationCounter)];
        for (int64_t t = 0; t < kPlayed; t += kBlock)
        {
            // One second in, the first blocks' events have been handled.
            if (t >= 44100 && !counter)
                counter = new (counterRoom) qx::test::AllocationCounter();
            const bool edge = t / kGatePeriod != (t + kBlock - 1) / kGatePeriod || t % kGatePeriod == 0;
            const auto a = std::chrono::steady_clock::now();
            master.Run(kBlock);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
            (edge ? edgeUs : steadyUs).push_back(us);
        }
        report.allocations = counter ? counter->count() : -1;
        if (counter)
            counter->~AllocationCounter();
        report.edgeBlockUs = qx::bench::Summarise(edgeUs).median;
        report.steadyBlockUs = qx::bench::Summarise(steadyUs).median;
        report.late = player->lateSamples();
        report.heldBytes = player->waveStream() ? player->waveStream()->heldBytes() : 0;
        report.peakAddedMb = (StatusKb("VmHWM:") - before) / 1024.0;
        for (int64_t e = 0; e * kGatePeriod < kPlayed; ++e)
        {
            const float* heard = listener->afterEdges.data() + e * 2 * kBlock;
            ++report.gates;
            int32_t at = -1;
            for (int32_t d = 0; d + kCompared <= 2 * kBlock && at < 0; ++d)
                if (std::equal(first.begin(), first.end(), heard + d))
                    at = d;
            report.gatesExact += at == 0;
            report.worstLatency = at < 0 ? 1 << 30 : std::max(report.worstLatency, at);
        }
        root->close();
    }
    return report;
}

void Run(benchmark::State& state, const fs::path& p, bool wave)
{
    if (!files().ok)
    {
        state.SkipWithError("sox or the bank writer failed");
        return;
    }
    for (auto _ : state)
        if (!(wave ? StreamWave(p) : LoadBank(p)))
            state.SkipWithError("the file does not load");
    const uint64_t bytes = fs::file_size(p);
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
    state.counters["file_MB"] = (double)bytes / (1024.0 * 1024.0);
    state.counters["peak_added_MB"] = PeakAddedMb([&] { return wave ? StreamWave(p) : LoadBank(p); });
}

void BM_StreamWav16(benchmark::State& s) { Run(s, files().wav16, true); }
void BM_StreamWavFloat(benchmark::State& s) { Run(s, files().wavFloat, true); }
void BM_LoadSf2(benchmark::State& s) { Run(s, files().sf2, false); }
BENCHMARK(BM_StreamWav16)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StreamWavFloat)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LoadSf2)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Files& f = files();
    if (!f.ok)
    {
        std::printf("sample loading: skipped (sox missing or the files could not be written)\n");
        return 0;
    }
    struct Played
    {
        const char* name;
        const fs::path* path;
    };
    for (const Played& p : {Played{"pcm16 30 MB", &f.wav16}, Played{"float 30 MB", &f.wavFloat},
                            Played{"pcm16 200 MB", &f.wav200}, Played{"sparse 2 GiB", &f.huge}})
    {
        PlayReport r;
        if (!InChild<PlayReport>([&] { return Play(*p.path); }, r))
        {
            std::printf("streamed player, %s: the child failed\n", p.name);
            continue;
        }
        std::printf("streamed player, %s (%.0f MB): peak memory added %.1f MB (the stream holds %.0f KB); "
                    "gate to first sample: %d of %d gates from the edge's own sample, worst %d samples; "
                    "block with a gate %.1f us, steady blocks %.1f us (medians, %d-sample blocks); "
                    "samples played late %lld; allocations once playing %ld\n",
                    p.name, (double)fs::file_size(*p.path) / (1024.0 * 1024.0), r.peakAddedMb,
                    (double)r.heldBytes / 1024.0, r.gatesExact, r.gates, r.worstLatency, r.edgeBlockUs,
                    r.steadyBlockUs, kBlock, (long long)r.late, r.allocations);
    }

    const double mb16 = (double)fs::file_size(f.wav16) / (1024.0 * 1024.0);
    const double mbFloat = (double)fs::file_size(f.wavFloat) / (1024.0 * 1024.0);
    const double mbSf2 = (double)fs::file_size(f.sf2) / (1024.0 * 1024.0);
    qx::bench::Interleaved t({{"wav16 stream", {}, [&](int) { StreamWave(f.wav16); }},
                              {"wav_float stream", {}, [&](int) { StreamWave(f.wavFloat); }},
                              {"sf2 load", {}, [&](int) { LoadBank(f.sf2); }}},
                             9, 0.05);
    const double mbs[3] = {mb16, mbFloat, mbSf2};
    for (size_t k = 0; k < 3; ++k)
    {
        // MB/s from seconds per load: the spread's order flips.
        const qx::bench::Spread s = t.SecondsOf(k);
        qx::bench::Spread rate{mbs[k] / s.median, mbs[k] / s.max, mbs[k] / s.min, mbs[k] / s.q3,
                               mbs[k] / s.q1};
        std::printf("%s, MB/s: %s\n", t.name(k).c_str(), t.Describe(rate, 1.0, "%.0f").c_str());
    }
    // Seconds per MB, WAV over SF2, within each round.
    std::vector<double> r16, rFloat;
    for (size_t i = 0; i < t.seconds[0].size(); ++i)
    {
        r16.push_back(t.seconds[0][i] / mb16 / (t.seconds[2][i] / mbSf2));
        rFloat.push_back(t.seconds[1][i] / mbFloat / (t.seconds[2][i] / mbSf2));
    }
    std::printf("wav16 stream / sf2 load, time per MB: %s\n", t.Describe(qx::bench::Summarise(r16)).c_str());
    std::printf("wav_float stream / sf2 load, time per MB: %s\n",
                t.Describe(qx::bench::Summarise(rFloat)).c_str());
    return 0;
}
