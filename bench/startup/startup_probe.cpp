// Does what a host does when it opens a project holding a plug-in: loads the
// library through its VST 2 entry, resumes it for the first time and plays
// one block with a note in it, then closes it. Prints the milliseconds of the
// load and of the resume with its block; the caller times the whole process.
#include <chrono>
#include <cstdio>

#include "tools/qx_host_core.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: startup_probe PLUGIN.so\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    const auto start = Clock::now();
    qx::host::HostedPlugin plugin;
    if (!plugin.load(argv[1]))
    {
        std::fprintf(stderr, "startup_probe: %s\n", plugin.error().c_str());
        return 1;
    }
    const auto loaded = Clock::now();
    qx::host::RenderSettings settings;
    settings.sampleRate = 44100.0;
    settings.blockSize = 512;
    settings.seconds = 512.0 / 44100.0; // one block
    qx::host::MidiAt note;
    note.bytes[0] = 0x90;
    note.bytes[1] = 60;
    note.bytes[2] = 100;
    const auto out = qx::host::Render(plugin, {note}, settings);
    const auto played = Clock::now();
    plugin.unload();
    if (out.empty() || out[0].size() != 512)
    {
        std::fprintf(stderr, "startup_probe: no block came back\n");
        return 1;
    }
    std::printf("load_ms %.3f resume_block_ms %.3f\n", ms(start, loaded), ms(loaded, played));
    return 0;
}
