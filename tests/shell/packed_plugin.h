#pragma once
// A project packed into a copy of the runtime, in a folder of its own (its
// data folder lies beside it), and rendered through the plug-in's entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"
#include "support/build_dir.h"
#include "support/signal_measures.h"

namespace qx::test {

class PackedPlugin
{
public:
    // The plug-in is <temp>/qx_<name>_shell_<pid>_<n>/<name>.so (.dll on Windows).
    PackedPlugin(const std::vector<uint8_t>& project, const std::string& name)
    {
        static int counter = 0;
        // The name in UTF-8 (on Windows a narrow path would be read in the
        // ANSI code page).
        dir = std::filesystem::temp_directory_path() /
              file_io::SystemPath("qx_" + name + "_shell_" + std::to_string(::getpid()) + "_" +
                                  std::to_string(counter++));
        // A copy an earlier run left (below) under a process id used again,
        // as Wine's small ids are.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir);
        path = file_io::Utf8Path(dir / file_io::SystemPath(name + kLibrarySuffix));
        pack::PackProject(RuntimeLibrary(), project, path);
    }
    // Windows removes no library the process still has loaded (a module
    // library the registry keeps): that copy stays in the temporary folder.
    ~PackedPlugin()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    PackedPlugin(const PackedPlugin&) = delete;
    PackedPlugin& operator=(const PackedPlugin&) = delete;

    // The first output channel; empty when the plug-in does not load.
    std::vector<float> render(const std::vector<host::MidiAt>& notes,
                              const host::RenderSettings& settings) const
    {
        host::HostedPlugin plugin;
        EXPECT_TRUE(plugin.load(path)) << plugin.error();
        if (!plugin.effect())
            return {};
        return host::Render(plugin, notes, settings)[0];
    }

    std::filesystem::path dir;
    std::string path;
};


} // namespace qx::test
