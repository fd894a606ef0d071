// qx_host --midi-log: the MIDI a packed plug-in sends back (its "VST Input"
// MIDI wired straight to "VST Output") logged one line per event, sample
// position and bytes, from a Standard MIDI File played through the entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "support/run_tool.h"
#include "tools/qx_pack_core.h"

using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, MIDI = qx::DT_MIDI, AUDIO = qx::DT_FSAMPLE;

std::string BuildDir() { return qx::test::TestBuildDir(); }

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

} // namespace

TEST(QxHostMidiLog, EachEventThePluginSendsIsOneLineOfSampleAndBytes)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_midi_log_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ProjectBuilder p;
    const int gain = p.add(L"VCA", VcaPins(L"0"));
    p.connect(p.boundary(0, IN, MIDI).second, p.boundary(0, OUT, MIDI).second);
    p.connect(p.plug(gain, 2), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxMl";
    const std::string plugin = (dir / "thru.so").string();
    qx::pack::PackProject(qx::test::RuntimeLibrary(), WriteProjectFile(header, p), plugin);

    // Format 0, 480 ticks per quarter at the default 120 BPM: 480 ticks are
    // 0.5 s, 22050 samples at 44.1 kHz.
    const std::vector<uint8_t> track = {0x00, 0x90, 60,   100,      // 0: note on
                                        0x83, 0x60, 0xB0, 7,   127, // 480: CC 7
                                        0x00, 0xC3, 5,              // 480: program change, channel 4
                                        0x83, 0x60, 0x80, 60,  0,   // 960: note off
                                        0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> file = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                 1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, (uint8_t)track.size()};
    file.insert(file.end(), track.begin(), track.end());
    {
        std::ofstream f(dir / "in.mid", std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), (std::streamsize)file.size());
    }
    const std::string host = BuildDir() + "/tools/qx_host";
    const std::string log = (dir / "midi.txt").string();
    const std::string cmd = host + " " + plugin + " " + (dir / "out.wav").string() + " --midi " +
                            (dir / "in.mid").string() + " --seconds 1.5 --rate 44100 --block 300 --midi-log " +
                            log + " > " + (dir / "stdout").string() + " 2>&1";
    ASSERT_EQ(RunCommand(cmd), 0) << ReadAll((dir / "stdout").string());
    EXPECT_EQ(ReadAll(log), "0 90 3C 64\n"
                            "22050 B0 07 7F\n"
                            "22050 C3 05\n"
                            "44100 80 3C 00\n");

    // Nothing sent: an empty log; a log that cannot be written fails the run.
    const std::string quiet = host + " " + plugin + " " + (dir / "out2.wav").string() +
                              " --seconds 0.1 --midi-log " + (dir / "empty.txt").string() + " > " +
                              (dir / "stdout2").string() + " 2>&1";
    ASSERT_EQ(RunCommand(quiet), 0);
    EXPECT_TRUE(fs::exists(dir / "empty.txt"));
    EXPECT_EQ(fs::file_size(dir / "empty.txt"), 0u);
    const std::string refused = host + " " + plugin + " " + (dir / "out3.wav").string() +
                                " --seconds 0.1 --midi-log " + (dir / "no" / "such" / "x.txt").string() +
                                " > " + (dir / "stdout3").string() + " 2>&1";
    EXPECT_NE(RunCommand(refused), 0);
    fs::remove_all(dir);
}
