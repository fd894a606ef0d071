// Instances made, played, saved, restored and closed from the threads hosts
// use, while the GUI thread idles another: the timer every instance shares
// never ticks one that is half made or gone, and a chunk taken or restored
// from a host thread never meets the GUI thread's work on the same document.
// Built and run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "qx_vst/shell/qx_vst_effect.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::vst2;
using namespace qx::test;

namespace {

VstIntPtr QuietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

std::vector<uint8_t> Project()
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    synth.hostControlParameter(0, 21, L"Polyphony", 8, 1, 32);
    const int slider = synth.add(L"Slider", SliderPins());
    synth.bindParameter(slider, 12, L"Level", 2.0f, 0.0f, 10.0f);
    return WriteProjectFile({}, synth);
}

// One instance as a host holds it: made and opened, resumed at 44.1 kHz.
struct Instance
{
    AEffect* effect = nullptr;
    explicit Instance(const std::vector<uint8_t>& project)
    {
        bool failed = false;
        auto* vst = new QxVst(&QuietHost, project, failed, "/opt/plugins/threads_synth.so");
        effect = vst->getAeffect();
        EXPECT_FALSE(failed);
        call(effOpen);
        call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(effSetBlockSize, 0, 64);
        call(effMainsChanged, 0, 1);
    }
    ~Instance()
    {
        call(effMainsChanged, 0, 0);
        call(effClose);
    }
    VstIntPtr call(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    // A block with a note-on every `every` blocks; the block's peak.
    float play(int block, int every = 64)
    {
        VstMidiEvent note{};
        note.type = kVstMidiType;
        note.byteSize = sizeof note;
        note.midiData[0] = (char)0x90;
        note.midiData[1] = (char)(48 + block / every % 24);
        note.midiData[2] = 100;
        struct
        {
            VstInt32 numEvents;
            VstIntPtr reserved;
            VstEvent* events[2];
        } list{1, 0, {reinterpret_cast<VstEvent*>(&note), nullptr}};
        if (block % every == 0)
            call(effProcessEvents, 0, 0, &list);
        float left[64], right[64];
        float* out[2] = {left, right};
        effect->processReplacing(effect, nullptr, out, 64);
        float peak = 0.0f;
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
        return peak;
    }
};

} // namespace

// Four loader threads make, play and close instances over and over while the
// GUI thread idles another one 40 times a second (every idle ticks every
// instance the process holds) and its audio thread plays.
TEST(InstanceThreads, MadeAndClosedOnLoaderThreadsWhileTheGuiThreadIdlesAnother)
{
    const std::vector<uint8_t> project = Project();
    Instance held(project);
    std::atomic<bool> stop{false};
    std::atomic<float> heldPeak{0.0f};
    std::thread audio([&] {
        for (int b = 0; !stop; ++b)
            heldPeak = std::max(heldPeak.load(), held.play(b));
    });
    std::atomic<int> made{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&] {
            while (!stop)
            {
                Instance i(project);
                float peak = 0.0f;
                for (int b = 0; b < 8; ++b)
                    peak = std::max(peak, i.play(b, 4));
                void* data = nullptr;
                EXPECT_GT(i.call(effGetChunk, 0, 0, &data), 0);
                EXPECT_GT(peak, 0.0f) << "a note in a fresh instance sounds";
                ++made;
            }
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until)
    {
        held.call(effIdle);
        held.call(effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop = true;
    for (auto& l : loaders)
        l.join();
    audio.join();
    EXPECT_GT(made.load(), 4);
    EXPECT_GT(heldPeak.load(), 0.0f);
}

// Instances playing on threads of their own while a host thread takes and
// restores their chunks (changed ones too) and reads their parameter
// displays, and the GUI thread idles them.
TEST(InstanceThreads, ChunksAndDisplaysFromAHostThreadWhileInstancesPlay)
{
    constexpr int kInstances = 16;
    const std::vector<uint8_t> project = Project();
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < kInstances; ++i)
        instances.push_back(std::make_unique<Instance>(project));
    std::atomic<bool> stop{false};
    std::vector<std::atomic<float>> peaks(kInstances);
    std::vector<std::thread> audio;
    for (int i = 0; i < kInstances; ++i)
        audio.emplace_back([&, i] {
            for (int b = 0; !stop; ++b)
                peaks[(size_t)i] = std::max(peaks[(size_t)i].load(), instances[(size_t)i]->play(b));
        });
    std::atomic<int> restores{0};
    std::thread host([&] {
        for (int round = 0; !stop; ++round)
            for (auto& in : instances)
            {
                void* data = nullptr;
                const VstIntPtr size = in->call(effGetChunk, 0, 0, &data);
                ASSERT_GT(size, 0);
                std::vector<uint8_t> chunk((uint8_t*)data, (uint8_t*)data + size);
                char text[64] = {};
                for (VstInt32 p = 0; p < in->effect->numParams; ++p)
                {
                    in->call(effGetParamDisplay, p, 0, text);
                    in->call(effGetParamName, p, 0, text);
                }
                in->call(effSetChunk, 0, (VstIntPtr)chunk.size(), chunk.data());
                // A value that changes: from the host thread, then restored.
                in->effect->setParameter(in->effect, 1, (round % 10) / 10.0f);
                in->call(effSetChunk, 0, (VstIntPtr)chunk.size(), chunk.data());
                ++restores;
            }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until)
    {
        for (auto& in : instances)
            in->call(effIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop = true;
    host.join();
    for (auto& a : audio)
        a.join();
    EXPECT_GT(restores.load(), kInstances);
    for (int i = 0; i < kInstances; ++i)
        EXPECT_GT(peaks[(size_t)i].load(), 0.0f) << "instance " << i;
    instances.clear();
}
