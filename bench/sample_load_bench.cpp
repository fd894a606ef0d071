// Loading samples: a 30 MB WAV file as "Wave Player" reads it (16-bit
// stereo and 32-bit float stereo, made by sox at start) and a 30 MB SoundFont
// bank from the fixture writer, each from the page cache (as a file loaded
// again is). Reported per kind: MB/s and the peak memory one load adds (in a
// child process of its own, so nothing earlier is counted). The three loads
// are then timed interleaved, 9 rounds of at least 50 ms each, and the
// WAV/SF2 time per megabyte printed as the median with its spread.
#include <benchmark/benchmark.h>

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
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/engine/sampling/wave_stream.h"
#include "support/sf2_writer.h"

namespace fs = std::filesystem;

namespace {

struct Files
{
    fs::path dir = fs::temp_directory_path() / ("qx_sample_load_" + std::to_string(::getpid()));
    fs::path wav16 = dir / "pcm16.wav";
    fs::path wavFloat = dir / "float.wav";
    fs::path sf2 = dir / "bank.sf2";
    bool ok = false;
    Files()
    {
        fs::create_directories(dir);
        // 30 MiB of data each: 44100 Hz stereo, 4 or 8 bytes a frame.
        const double mib = 30.0 * 1024 * 1024;
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd,
                      "sox -n -r 44100 -c 2 -b 16 -e signed-integer '%s' synth %.4f sine 440 sine 660 gain -3 && "
                      "sox -n -r 44100 -c 2 -b 32 -e floating-point '%s' synth %.4f sine 440 sine 660 gain -3",
                      wav16.c_str(), mib / (44100.0 * 4), wavFloat.c_str(), mib / (44100.0 * 8));
        const bool soxOk = std::system(cmd) == 0;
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
};

Files& files()
{
    static Files f;
    return f;
}

bool LoadWave(const fs::path& p)
{
    qx::WaveStream w;
    const bool ok = w.Open(qx::file_io::OpenReadSource(p.string())) == qx::WaveLoadResult::kOk && w.format().frames > 0;
    benchmark::DoNotOptimize(&w);
    return ok;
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

// The memory one load adds at its peak, MB, measured in a fresh child.
double PeakAddedMb(const std::function<bool()>& load)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    if (pid_t pid = fork(); pid == 0)
    {
        ::close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark := what is held now
        const double before = StatusKb("VmRSS:");
        const double mb = load() ? (StatusKb("VmHWM:") - before) / 1024.0 : -1.0;
        (void)!::write(fds[1], &mb, sizeof mb);
        _exit(0);
    }
    else
    {
        ::close(fds[1]);
        double mb = -1;
        if (::read(fds[0], &mb, sizeof mb) != sizeof mb)
            mb = -1;
        ::close(fds[0]);
        waitpid(pid, nullptr, 0);
        return mb;
    }
}

void Run(benchmark::State& state, const fs::path& p, bool wave)
{
    if (!files().ok)
    {
        state.SkipWithError("sox or the bank writer failed");
        return;
    }
    for (auto _ : state)
        if (!(wave ? LoadWave(p) : LoadBank(p)))
            state.SkipWithError("the file does not load");
    const uint64_t bytes = fs::file_size(p);
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
    state.counters["file_MB"] = (double)bytes / (1024.0 * 1024.0);
    state.counters["peak_added_MB"] = PeakAddedMb([&] { return wave ? LoadWave(p) : LoadBank(p); });
}

void BM_LoadWav16(benchmark::State& s) { Run(s, files().wav16, true); }
void BM_LoadWavFloat(benchmark::State& s) { Run(s, files().wavFloat, true); }
void BM_LoadSf2(benchmark::State& s) { Run(s, files().sf2, false); }
BENCHMARK(BM_LoadWav16)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LoadWavFloat)->Unit(benchmark::kMillisecond)->MinTime(0.5);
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
    const double mb16 = (double)fs::file_size(f.wav16) / (1024.0 * 1024.0);
    const double mbFloat = (double)fs::file_size(f.wavFloat) / (1024.0 * 1024.0);
    const double mbSf2 = (double)fs::file_size(f.sf2) / (1024.0 * 1024.0);
    qx::bench::Interleaved t({{"wav16", {}, [&](int) { LoadWave(f.wav16); }},
                              {"wav_float", {}, [&](int) { LoadWave(f.wavFloat); }},
                              {"sf2", {}, [&](int) { LoadBank(f.sf2); }}},
                             9, 0.05);
    const double mbs[3] = {mb16, mbFloat, mbSf2};
    for (size_t k = 0; k < 3; ++k)
    {
        // MB/s from seconds per load: the spread's order flips.
        const qx::bench::Spread s = t.SecondsOf(k);
        qx::bench::Spread rate{mbs[k] / s.median, mbs[k] / s.max, mbs[k] / s.min, mbs[k] / s.q3, mbs[k] / s.q1};
        std::printf("%s load, MB/s: %s\n", t.name(k).c_str(), t.Describe(rate, 1.0, "%.0f").c_str());
    }
    // Seconds per MB, WAV over SF2, within each round.
    std::vector<double> r16, rFloat;
    for (size_t i = 0; i < t.seconds[0].size(); ++i)
    {
        r16.push_back(t.seconds[0][i] / mb16 / (t.seconds[2][i] / mbSf2));
        rFloat.push_back(t.seconds[1][i] / mbFloat / (t.seconds[2][i] / mbSf2));
    }
    std::printf("wav16 / sf2, time per MB: %s\n", t.Describe(qx::bench::Summarise(r16)).c_str());
    std::printf("wav_float / sf2, time per MB: %s\n", t.Describe(qx::bench::Summarise(rFloat)).c_str());
    return 0;
}
