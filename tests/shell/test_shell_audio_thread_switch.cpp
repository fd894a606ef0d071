// Hosts move processing to another thread after a stop and start or a change
// of device. Written projects packed into the runtime and played through the
// VST 2 entry: resumed on the host's thread, the first block on each new
// audio thread (notes in it, more than there are voices) allocates nothing,
// whether the graph was just built, kept over a stop and start, or built
// again for a new sample rate; and the notes sound. Sixteen instances
// resumed together and each played on its own thread allocate nothing there
// either.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/packed_plugin.h"
#include "shell/shell_rig.h"
#include "support/counting_allocator.h"
#include "support/oversampled_projects.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;

namespace {

constexpr int32_t kBlock = 256;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI;

// The demo voice in a container with six voices and three spare.
std::vector<uint8_t> DemoVoiceProject()
{
    ProjectBuilder p;
    const int k = p.container(0);
    auto [midiOuter, midiInner] = p.boundary(k, IN, MIDI);
    auto [audioOuter, audioInner] = p.boundary(k, OUT, AUDIO);
    const int vca = AddDemoVoice(p, k, midiInner);
    p.connect(p.plug(vca, 2), audioInner);
    p.connect(p.boundary(0, IN, MIDI).second, midiOuter);
    p.connect(audioOuter, p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxAt";
    return WriteProjectFile(header, p);
}

// Two outer voices, each with a container of its own voices inside.
std::vector<uint8_t> NestedVoicesProject()
{
    PolyHoldingSynth r = PolyHoldingOversampledSynth();
    r.p.hostControlParameter(r.poly, 21, L"Polyphony", 2, 1, 128);
    r.p.hostControlParameter(r.poly, 22, L"Reserve", 0, 0, 32);
    ProjectFileHeader header;
    header.pluginId = L"QxAn";
    return WriteProjectFile(header, r.p);
}

// What one audio thread saw: the allocations of its first block and the
// loudest sample of its blocks.
struct ThreadRun
{
    long firstBlockAllocations = -1;
    float peak = 0.0f;
};

// Blocks on a new thread: the first carries `notes` (on MIDI channels 1
// and 2), the rest nothing.
ThreadRun PlayOnNewThread(HostedPlugin& host, VstEvents* notes)
{
    ThreadRun r;
    std::thread audio([&] {
        std::vector<std::vector<float>> outs(2, std::vector<float>(kBlock));
        float* outPtrs[2] = {outs[0].data(), outs[1].data()};
        AEffect* e = host.effect();
        for (int b = 0; b < 16; ++b)
        {
            {
                AllocationCounter counter;
                if (b == 0)
                    e->dispatcher(e, effProcessEvents, 0, 0, notes, 0.0f);
                e->processReplacing(e, nullptr, outPtrs, kBlock);
                if (b == 0)
                    r.firstBlockAllocations = counter.count();
            }
            for (float s : outs[0])
                r.peak = std::max(r.peak, std::fabs(s));
        }
    });
    audio.join();
    return r;
}

} // namespace

TEST(ShellAudioThreadSwitch, TheFirstBlockOnEveryNewAudioThreadAllocatesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> project;
    };
    for (const Case& c :
         {Case{"demo voice", DemoVoiceProject()}, Case{"nested voices", NestedVoicesProject()}})
    {
        SCOPED_TRACE(c.name);
        PackedPlugin packed(c.project, "athr");
        HostedPlugin host;
        host.sampleRate = 44100.0;
        host.blockSize = kBlock;
        ASSERT_TRUE(host.load(packed.path)) << host.error();
        // Twelve notes on each channel: more than either container's voices.
        HostEvents notes;
        for (int k = 0; k < 12; ++k)
        {
            notes.note(k * 7, 0x90, (uint8_t)(48 + k), 100);
            notes.note(k * 7 + 3, 0x91, (uint8_t)(60 + k), 100);
        }
        VstEvents* block = notes.get();
        host.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.dispatch(effSetBlockSize, 0, kBlock);
        const char* steps[] = {"built", "kept over a stop and start", "built again at 48 kHz"};
        for (int step = 0; step < 3; ++step)
        {
            SCOPED_TRACE(steps[step]);
            if (step > 0)
            {
                host.dispatch(effStopProcess);
                host.dispatch(effMainsChanged, 0, 0);
            }
            if (step == 2)
                host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
            host.dispatch(effMainsChanged, 0, 1);
            host.dispatch(effStartProcess);
            const ThreadRun r = PlayOnNewThread(host, block);
            EXPECT_EQ(r.firstBlockAllocations, 0);
            EXPECT_GT(r.peak, 0.05f);
        }
        host.dispatch(effStopProcess);
        host.dispatch(effMainsChanged, 0, 0);
        host.unload();
    }
}

namespace {

// The demo synthesiser at 16 voices, as a host would load many of them.
std::vector<uint8_t> DemoAt16Voices()
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    synth.hostControlParameter(0, 21, L"Polyphony", 16, 1, 32);
    ProjectFileHeader header;
    header.pluginId = L"QxAm";
    header.vstFlags = vst2::kVstFlagSynth;
    return WriteProjectFile(header, synth);
}

// Chords of `count` notes from `key`, spread over the block.
VstEvents* Chord(HostEvents& events, uint8_t status, int key, int count)
{
    for (int k = 0; k < count; ++k)
        events.note(k * 3, status, (uint8_t)(key + k), status == 0x90 ? 100 : 0);
    return events.get();
}

} // namespace

TEST(ShellAudioThreadSwitch, SixteenInstancesResumedTogetherAllocateNothingOnTheirAudioThreads)
{
    constexpr int kInstances = 16;
    constexpr int kBlocks = 100;
    constexpr int32_t kSmallBlock = 64;
    PackedPlugin packed(DemoAt16Voices(), "amany");
    std::vector<std::unique_ptr<HostedPlugin>> hosts;
    for (int i = 0; i < kInstances; ++i)
    {
        auto host = std::make_unique<HostedPlugin>();
        host->sampleRate = 44100.0;
        host->blockSize = kSmallBlock;
        ASSERT_TRUE(host->load(packed.path)) << host->error();
        host->dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host->dispatch(effSetBlockSize, 0, kSmallBlock);
        hosts.push_back(std::move(host));
    }
    // Every instance resumed before any of them processes.
    for (auto& host : hosts)
    {
        host->dispatch(effMainsChanged, 0, 1);
        host->dispatch(effStartProcess);
    }
    // Twenty notes (more than the voices) in a burst of two thousand
    // controller moves, as a host sends at the start of a song; released
    // halfway, then twenty more.
    HostEvents on, off, again;
    for (int k = 0; k < 2000; ++k)
        on.note(k % kSmallBlock, 0xB0, 1, (uint8_t)(k % 128));
    VstEvents* notesOn = Chord(on, 0x90, 40, 20);
    VstEvents* notesOff = Chord(off, 0x80, 40, 20);
    VstEvents* notesAgain = Chord(again, 0x90, 52, 20);
    std::vector<long> allocations(kInstances, -1);
    std::vector<float> peaks(kInstances, 0.0f);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            std::vector<std::vector<float>> outs(2, std::vector<float>(kSmallBlock));
            float* outPtrs[2] = {outs[0].data(), outs[1].data()};
            AEffect* e = hosts[(size_t)i]->effect();
            ready.fetch_add(1);
            while (ready.load() < kInstances)
                std::this_thread::yield();
            float peak = 0.0f;
            ThreadAllocationCounter counter;
            for (int b = 0; b < kBlocks; ++b)
            {
                if (b == 0 || b == 50 || b == 60)
                    e->dispatcher(e, effProcessEvents, 0, 0,
                                  b == 0    ? notesOn
                                  : b == 50 ? notesOff
                                            : notesAgain,
                                  0.0f);
                e->processReplacing(e, nullptr, outPtrs, kSmallBlock);
                for (float s : outs[0])
                    peak = std::max(peak, std::fabs(s));
            }
            allocations[(size_t)i] = counter.count();
            peaks[(size_t)i] = peak;
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kInstances; ++i)
    {
        EXPECT_EQ(allocations[(size_t)i], 0) << "instance " << i;
        EXPECT_GT(peaks[(size_t)i], 0.05f) << "instance " << i;
    }
    for (auto& host : hosts)
    {
        host->dispatch(effStopProcess);
        host->dispatch(effMainsChanged, 0, 0);
        host->unload();
    }
}
