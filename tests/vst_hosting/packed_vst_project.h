#pragma once
// Projects that host VST 2 plug-ins: the test project writer embeds the
// peers' libraries and "VST Plugin" modules naming them between the root's
// MIDI and audio boundaries ("VST Input" and "VST Output" at run time); the
// project is packed into a copy of the runtime and played through its entry
// with the command-line host.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

namespace qx::test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

// One hosted plug-in in a patch: its library's path and the state archived
// for it (nothing fits by default, so the plug-in keeps its own).
struct HostedPeer
{
    std::string library;
    int inputs = 0, outputs = 0;
    VstPluginRecord record;
};

// A patch of hosted plug-ins. addPeer makes the module and embeds the file
// once; wire the plugs with the builder (ProjectBuilder::addVstPlugin's order).
class VstProject
{
public:
    ProjectBuilder builder;
    ProjectFileHeader header;

    VstProject() { header.pluginId = L"QxVh"; }
    int addPeer(HostedPeer peer)
    {
        const std::wstring name = fs::path(peer.library).filename().wstring();
        if (peer.record.file.empty())
            peer.record.file = name;
        bool embedded = false;
        for (const auto& f : header.embeddedFiles)
            embedded = embedded || f.first == name;
        if (!embedded)
            header.embeddedFiles.push_back({name, FileBytes(peer.library)});
        return builder.addVstPlugin(peer.record, peer.inputs, peer.outputs);
    }
    // The k-th audio input or output plug of module m.
    int audioIn(int m, int k) const { return builder.plug(m, 3 + k); }
    int audioOut(int m, int inputs, int k) const { return builder.plug(m, 3 + inputs + k); }
    std::vector<uint8_t> bytes() { return WriteProjectFile(header, builder); }
};

// A project packed into a copy of the runtime, in a folder of its own.
class PackedPlugin
{
public:
    explicit PackedPlugin(const std::vector<uint8_t>& project, const std::string& name = "hosting")
    {
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("qx_vst_hosting_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(dir);
        path = (dir / (name + ".so")).string();
        qx::pack::PackProject(BuildDir() + "/qx_vst/shell/qx_vst.so", project, path);
    }
    ~PackedPlugin() { fs::remove_all(dir); }
    fs::path dir;
    std::string path;
};

inline double Rms(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, s.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += (double)s[i] * s[i];
    return to > from ? std::sqrt(sum / (double)(to - from)) : 0.0;
}

inline std::vector<float> Sine(double hz, double rate, double seconds, float level = 0.5f)
{
    std::vector<float> s((size_t)(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = level * (float)std::sin(2.0 * M_PI * hz * (double)i / rate);
    return s;
}

} // namespace qx::test
