// Does what a host does when it opens a project holding a plug-in: loads the
// library through its VST 2 entry, resumes it for the first time and plays
// one block with a note in it, then closes it. Prints when its main() began
// (the steady clock, which the caller shares, so it can tell how long the
// process took to start) and the milliseconds of the load, of the first
// resume and of the first block.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tools/qx_host_core.h"

using namespace qx::vst2;

int main(int argc, char** argv)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: startup_probe PLUGIN.so\n");
        return 2;
    }
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    constexpr int32_t kBlock = 512;
    qx::host::HostedPlugin plugin;
    if (!plugin.load(argv[1]))
    {
        std::fprintf(stderr, "startup_probe: %s\n", plugin.error().c_str());
        return 1;
    }
    const auto loaded = Clock::now();
    AEffect* e = plugin.effect();
    plugin.sampleRate = 44100.0;
    plugin.blockSize = kBlock;
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(effSetBlockSize, 0, kBlock);
    plugin.dispatch(effMainsChanged, 0, 1);
    plugin.dispatch(effStartProcess);
    const auto resumed = Clock::now();

    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = (char)0x90;
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    std::vector<std::vector<float>> outBuffers((size_t)std::max(e->numOutputs, 1), std::vector<float>(kBlock));
    std::vector<float*> outs;
    for (auto& b : outBuffers)
        outs.push_back(b.data());
    std::vector<float> silence(kBlock);
    std::vector<float*> ins((size_t)std::max(e->numInputs, 1), silence.data());
    const bool replacing = (e->flags & effFlagsCanReplacing) && e->processReplacing;
    if (!replacing || e->numOutputs < 1)
    {
        std::fprintf(stderr, "startup_probe: the plug-in has no replacing output\n");
        return 1;
    }
    plugin.dispatch(effProcessEvents, 0, 0, &events);
    e->processReplacing(e, ins.data(), outs.data(), kBlock);
    const auto played = Clock::now();
    plugin.dispatch(effStopProcess);
    plugin.dispatch(effMainsChanged, 0, 0);
    plugin.unload();
    std::printf(
        "main_ns %lld load_ms %.3f resume_ms %.3f block_ms %.3f\n",
        (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count(),
        ms(start, loaded), ms(loaded, resumed), ms(resumed, played));
    return 0;
}
