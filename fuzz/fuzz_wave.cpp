// Arbitrary bytes as a WAV file: streamed from memory in play order (through
// its loop, then out to its end), then written to a file and played by a
// "Wave Player" in a small graph (the module reads it by name, as a project
// does), under a gate that rises, falls and rises again and a pitch from a
// crawl to the largest step, static or streaming. A damaged file must be
// refused with its message, or play within its samples, never read out of
// bounds, and what the stream holds never grows with the file. With
// QX_WAVE_SEEDS the same file writes fixture files as seeds.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#ifdef QX_WAVE_SEEDS
#include "support/wave_writer.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace qx::test::wav;
    int n = 0;
    auto write = [&](const Bytes& bytes) {
        std::ofstream f(std::string(argv[1]) + "/wav_" + std::to_string(n++), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    };
    std::vector<int16_t> ramp(400);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = (int16_t)(k * 160 - 32000);
    write(Wave(Fmt(1, 1, 16), Pcm16(ramp)));
    write(Wave(Fmt(1, 2, 16, 22050), Pcm16(ramp), Smpl(1, 20, 150)));
    write(Wave(Fmt(1, 1, 8, 8000), Bytes(300, 200), Smpl(1, 0, 299)));
    Bytes floats;
    for (int k = 0; k < 200; ++k)
        Put(floats, k % 2 ? 0x3F000000u : 0xBF400000u, 4); // 0.5, -0.75
    write(Wave(Fmt(3, 2, 32, 96000), floats));
    write(Wave(Fmt(1, 1, 24), Bytes(30, 1)));               // refused: 24-bit PCM
    write(Wave(Fmt(1, 3, 16), Bytes(60, 1)));               // refused: three channels
    write(Wave(Fmt(1, 1, 16), Pcm16(ramp), Smpl(0, 0, 0))); // a loop chunk without a loop
    // Bad headers: no channels, 65535 channels, rates of 0 and 4 GHz.
    write(Wave(Fmt(1, 0, 16), Pcm16(ramp)));
    write(Wave(Fmt(1, 65535, 16), Pcm16(ramp)));
    write(Wave(Fmt(1, 1, 16, 0), Pcm16(ramp)));
    write(Wave(Fmt(1, 1, 16, 4000000000u), Pcm16(ramp)));
    // Loops past the end and reversed.
    write(Wave(Fmt(1, 1, 16), Pcm16(ramp), Smpl(1, 100, 401)));
    write(Wave(Fmt(1, 1, 16), Pcm16(ramp), Smpl(1, 300, 100)));
    // A data chunk whose size runs past the file, and a file cut short.
    {
        Bytes b = Wave(Fmt(1, 1, 16), Pcm16(ramp));
        b[40] = 0xFF;
        b[41] = 0xFF;
        write(b);
        b = Wave(Fmt(1, 2, 16), Pcm16(ramp));
        b.resize(b.size() / 2);
        write(b);
    }
    // Longer than what the stream holds at once, looped beyond its first block.
    {
        std::vector<int16_t> longRamp(40000);
        for (size_t k = 0; k < longRamp.size(); ++k)
            longRamp[k] = (int16_t)(k * 7 - 30000);
        write(Wave(Fmt(1, 1, 16), Pcm16(longRamp), Smpl(1, 1000, 30000)));
    }
    return 0;
}

#else

#include <unistd.h>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/sampling/wave_stream.h"
#include "qx_vst/modules/synth/ug_wave_in.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "support/test_modules.h"

namespace {

using namespace qx;

struct Shell : test::TestShell
{
    file_io::FileWorker* worker = nullptr;
    file_io::FileWorker* getFileWorker() override { return worker; }
};

// A square gate of `period` samples, or a pitch sweeping over `span`.
struct Source : ug_base
{
    float* out = nullptr;
    bool isGate = true;
    int32_t period = 1000;
    float base = 0.5f, span = 0.0f;
    ug_base* Create() override { return new Source(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &out); }
    void open() override
    {
        ug_base::open();
        setSubProcess<&Source::run>();
        plugs[0]->TransmitState(0, ST_RUN);
    }
    void run(int32_t o, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const int64_t t = clock + i;
            out[o + i] = isGate ? (t % period < period * 3 / 4 ? 1.0f : 0.0f)
                                : base + span * (float)(t % period) / (float)period;
        }
    }
};

// One file per process, removed at exit.
const std::string& FilePath()
{
    static const struct File
    {
        std::string path = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                           "/qx_fuzz_wave_" + std::to_string(getpid()) + ".wav";
        ~File() { unlink(path.c_str()); }
    } file;
    return file.path;
}

void Play(const uint8_t* data, size_t size)
{
    {
        std::ofstream f(FilePath(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    }
    static file_io::FileWorker worker;
    Shell shell;
    shell.worker = &worker;
    QxAudioMaster master(44100.0f, &shell);
    master.ChooseBlockSize(128);
    auto* root = new ug_container();
    master.setRoot(root);
    ug_base* m = InternalModules::Create(L"Wave Player");
    m->master = &master;
    root->AddModule(m);
    m->CreateFixedPlugs();
    m->CreateAudioBuffers();
    // From the last byte: which inputs stream, and how fast the pitch goes.
    const uint8_t pick = size ? data[size - 1] : 0;
    auto add = [&](bool gate, int32_t plug) {
        auto* s = new Source();
        s->master = &master;
        root->AddModule(s);
        s->CreateFixedPlugs();
        s->CreateAudioBuffers();
        s->CreateAllPlugStorage();
        s->isGate = gate;
        s->period = 300 + 97 * (pick & 15);
        s->base = (float)(pick >> 4) / 10.0f - 0.3f; // -3 V .. 12 V
        s->span = pick & 1 ? 0.4f : 0.0f;
        ug_base::Connect(s->plugs[0], m->plugs[plug]);
    };
    if (pick & 2)
        add(true, ug_wave_in::PN_GATE);
    else
        m->plugs[ug_wave_in::PN_GATE]->SetDefaultFromText("10");
    if (pick & 4)
        add(false, ug_wave_in::PN_PITCH);
    else
        m->plugs[ug_wave_in::PN_PITCH]->SetDefaultFromText(std::to_string((float)(pick >> 4) / 10.0f - 0.3f));
    m->plugs[ug_wave_in::PN_FILE_NAME]->SetDefaultFromText(FilePath());
    root->FinishBuild();
    master.Start();
    master.setRunning(true);
    for (int32_t block = 0; block < 48; ++block)
        master.Run(128);
    root->close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WaveStream s;
    if (s.Open(file_io::MemoryReadSource(data, size)) == WaveLoadResult::kOk)
    {
        // What the player relies on.
        const WaveFormat& w = s.format();
        if (w.channels < 1 || w.channels > 2 || w.frames < 0 ||
            w.dataOffset + (uint64_t)w.frames * w.frameBytes > size ||
            (w.hasLoop() && !(w.loopStart >= 0 && w.loopStart < w.loopEnd && w.loopEnd <= w.frames)) ||
            s.heldBytes() > (1u << 20))
            __builtin_trap();
        // In play order: three times through the loop, then out to the end.
        // This thread is the worker too: it fills when the stream is behind.
        std::vector<float> frames(512 * 2);
        int32_t jumps = 0;
        int64_t total = 0;
        const int64_t most = w.frames + (w.hasLoop() ? 3 * (w.loopEnd - w.loopStart) : 0);
        int32_t behind = 0;
        for (;;)
        {
            WaveStream::Stop why;
            const int64_t from = s.position();
            const int32_t got = s.Read(frames.data(), 512, jumps < 3, why);
            if (from + got != s.position())
                ++jumps; // at most one jump a read: it stops at the loop's end
            total += got;
            if (total > most || got < 0 || got > 512)
                __builtin_trap();
            if (why == WaveStream::Stop::kEnded || why == WaveStream::Stop::kFailed)
                break;
            if (why != WaveStream::Stop::kBehind)
                behind = 0;
            else if (++behind > 2)
                __builtin_trap(); // filled, and still nothing to read
            else
                s.Fill();
        }
        if (total != most)
            __builtin_trap();
    }
    Play(data, size);
    return 0;
}

#endif
