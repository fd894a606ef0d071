// A host that only renders: loads a plug-in through its entry, plays a chord
// for a second, then prints the peak of the first channel and every file the
// process has mapped (/proc/self/maps), one per line. Links nothing but the
// host core, so whatever GUI library shows up came with the plug-in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tools/qx_host_core.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: render_maps_probe PLUGIN.so\n");
        return 2;
    }
    qx::host::HostedPlugin plugin;
    if (!plugin.load(argv[1]))
    {
        std::fprintf(stderr, "render_maps_probe: %s\n", plugin.error().c_str());
        return 1;
    }
    std::vector<qx::host::MidiAt> notes;
    for (uint8_t key : {57, 60, 64})
    {
        qx::host::MidiAt on;
        on.bytes[0] = 0x90;
        on.bytes[1] = key;
        on.bytes[2] = 100;
        notes.push_back(on);
    }
    qx::host::RenderSettings settings;
    settings.sampleRate = 44100.0;
    settings.blockSize = 512;
    settings.seconds = 1.0;
    const auto out = qx::host::Render(plugin, notes, settings);
    float peak = 0.0f;
    for (float v : out.empty() ? std::vector<float>() : out[0])
        peak = std::max(peak, std::fabs(v));
    std::printf("peak %g\n", peak);
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);)
    {
        const size_t slash = line.find('/');
        if (slash != std::string::npos)
            files.insert(line.substr(slash));
    }
    for (const std::string& f : files)
        std::printf("%s\n", f.c_str());
    plugin.unload();
    return 0;
}
