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

#include "qx_vst/shell/offscreen_editor.h"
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

std::vector<uint8_t> Project(int panelWidth = 0, int panelHeight = 0)
{
    ProjectBuilder synth = DemoSynth(false, 0, true);
    synth.hostControlParameter(0, 21, L"Polyphony", 8, 1, 32);
    const int slider = synth.add(L"Slider", SliderPins());
    synth.bindParameter(slider, 12, L"Level", 2.0f, 0.0f, 10.0f);
    ProjectFileHeader header;
    header.panelWidth = panelWidth;
    header.panelHeight = panelHeight;
    return WriteProjectFile(header, synth);
}

// One instance as a host holds it: made and opened, resumed at 44.1 kHz.
struct Instance
{
    AEffect* effect = nullptr;
    explicit Instance(const std::vector<uint8_t>& project, vst2::audioMasterCallback host = &QuietHost)
    {
        bool failed = false;
        auto* vst = new QxVst(host, project, failed, "/opt/plugins/threads_synth.so");
        effect = vst->getAeffect();
        EXPECT_FALSE(failed);
        call(effOpen);
        call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(effSetBlockSize, 0, 64);
        call(effMainsChanged, 0, 1);
    }
    ~Instance() { close(); }
    // As a host closes it: suspended, then let go (the record is freed).
    void close()
    {
        if (!effect)
            return;
        call(effMainsChanged, 0, 0);
        call(effClose);
        effect = nullptr;
    }
    VstIntPtr call(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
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

// A host closing instances on a loader thread while their editors are open
// (no effEditClose first) and its GUI thread goes on idling another one,
// whose idles tick every instance's timers, the open editors' included.
TEST(InstanceThreads, ClosedOnALoaderThreadWhileTheirEditorsAreOpen)
{
    const std::vector<uint8_t> project = Project(300, 200);
    Instance idled(project);
    std::vector<uint32_t> pixels(300 * 200);
    OffscreenPixels image{300, 200, 300, pixels.data()};
    for (int round = 0; round < 20; ++round)
    {
        Instance closing(project);
        ASSERT_EQ(closing.call(effVendorSpecific, kVendorOpenOffscreenEditor), 1);
        closing.call(effEditIdle);
        ASSERT_EQ(closing.call(effVendorSpecific, kVendorReadOffscreenEditor, 0, &image), 1);
        std::atomic<bool> closed{false};
        std::thread loader([&] {
            closing.play(0, 1);
            closing.close();
            closed = true;
        });
        // The GUI thread idles the other instance all the while, and a while on.
        for (int k = 0; !closed || k < 5; ++k)
        {
            idled.call(effIdle);
            idled.call(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loader.join();
    }
    EXPECT_GT(idled.play(0, 1), 0.0f) << "the instance left plays on";
}

namespace {
// Host calls made by the instance while a chunk is being restored: each
// holds the restoring thread a little, so a close from another thread
// arrives while the restore is still under way.
std::atomic<std::thread::id> restoringThread{};
std::atomic<int> callsDuringRestore{0};
VstIntPtr SlowHost(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (std::this_thread::get_id() == restoringThread.load())
    {
        ++callsDuringRestore;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return QuietHost(e, opcode, index, value, ptr, opt);
}
} // namespace

// effClose from one host thread while another restores a chunk that changes
// values (the polyphony among them, so the graph restarts): the close waits
// for the restore, and nothing is freed under it.
TEST(InstanceThreads, ClosedWhileAnotherThreadRestoresAChunk)
{
    const std::vector<uint8_t> project = Project();
    std::vector<uint8_t> changed;
    {
        Instance source(project);
        source.effect->setParameter(source.effect, 0, 0.9f);
        source.effect->setParameter(source.effect, 1, 0.3f);
        void* data = nullptr;
        const VstIntPtr size = source.call(effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        changed.assign((uint8_t*)data, (uint8_t*)data + size);
    }
    int overlapped = 0;
    for (int round = 0; round < 20; ++round)
    {
        Instance target(project, &SlowHost);
        target.play(0, 1);
        std::atomic<bool> started{false}, restored{false};
        std::thread restorer([&] {
            restoringThread = std::this_thread::get_id();
            started = true;
            target.call(effSetChunk, 0, (VstIntPtr)changed.size(), changed.data());
            restoringThread = std::thread::id{};
            restored = true;
        });
        while (!started)
            std::this_thread::yield();
        const int before = callsDuringRestore;
        // The host's other thread closes once the restore is under way (it
        // has called the host).
        std::thread closer([&] {
            while (callsDuringRestore == before && !restored)
                std::this_thread::yield();
            overlapped += !restored;
            target.close();
        });
        closer.join();
        restorer.join();
    }
    EXPECT_GT(overlapped, 0) << "no close met a restore under way";
}
