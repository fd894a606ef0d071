#pragma once
// The WAV modules on the user's road: a packed plug-in in a folder of its
// own (its data folder beside it), a "Wave Recorder" for written projects,
// the plug-in's stderr (its message service) and the files it wrote.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_pack_core.h"

namespace qx::test::wave_road {

namespace fs = std::filesystem;

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, ENUM = qx::DT_ENUM,
                  TEXT = qx::DT_TEXT, BOOL = qx::DT_BOOL, DOUBLE = qx::DT_DOUBLE;

inline std::string BuildDir() { return qx::test::TestBuildDir(); }

// A command's standard output.
inline std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r"))
    {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// A "Wave Recorder" writing `name` (16-bit) for `seconds`, "Play Wavefile"
// as `play`; wire its inputs 0 and 1.
inline int AddRecorder(ProjectBuilder& p, double seconds, const std::wstring& name = L"out", bool play = false)
{
    return p.add(L"Wave Recorder", {{IN, AUDIO, L""},
                                    {IN, AUDIO, L""},
                                    {IN, TEXT, name},
                                    {IN, ENUM, L"0"},
                                    {IN, DOUBLE, std::to_wstring(seconds)},
                                    {IN, BOOL, play ? L"1" : L"0"},
                                    {IN, BOOL, L"0"}});
}

// <temp>/<tag>_<pid>/plug.so, its data folder "plug" beside it (not made).
struct Packed
{
    fs::path dir;
    std::string plugin;
    Packed(const std::vector<uint8_t>& project, const std::string& tag)
    {
        dir = fs::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        plugin = (dir / "plug.so").string();
        qx::pack::PackProject(qx::test::RuntimeLibrary(), project, plugin);
    }
    ~Packed()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path data() const { return dir / "plug"; }
};

// What the plug-in writes to stderr (its message service) meanwhile.
class StderrCapture
{
public:
    explicit StderrCapture(const fs::path& file) : path(file)
    {
        std::fflush(stderr);
        saved = ::dup(2);
        FILE* f = std::fopen(path.string().c_str(), "w");
        ::dup2(::fileno(f), 2);
        std::fclose(f);
    }
    ~StderrCapture() { finish(); }
    std::string finish()
    {
        if (saved < 0)
            return text;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
        return text;
    }

private:
    fs::path path;
    int saved = -1;
    std::string text;
};

} // namespace qx::test::wave_road
