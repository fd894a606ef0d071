// "Play Wavefile" on the user's road: a written project records the host's
// input with "Wave Recorder", packed and played through the entry. Once the
// recording is finished (its time limit, while the host plays on), the
// system's sound player is started with the file's full path as its only
// argument, and finds the file complete. The player is replaced here by a
// script that writes down what it got (QX_SOUND_PLAYER; on Windows the
// program tests/support/test_player.cpp). With no player
// installed: one message and nothing else; a recording whose name is not a
// ".wav" file is not played; with the switch off nothing is.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/platform/file_io/system_path.h"
#include "shell/wave_road.h"
#include "support/environment_shim.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
using namespace qx::test::wave_road;

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 0.1; // 4410 frames
const std::string kMessage = "Play Wavefile: no sound player is installed (\"play\", from the sox package)";

// Both host inputs -> "Wave Recorder" (`name`, `play`) and "VST Output".
std::vector<uint8_t> Project(const std::wstring& name, bool play)
{
    ProjectBuilder p;
    const int rec = AddRecorder(p, kSeconds, name, play);
    for (int ch = 0; ch < 2; ++ch)
    {
        const int in = p.boundary(0, IN, AUDIO).second;
        p.connect(in, p.plug(rec, ch));
        p.connect(in, p.boundary(0, OUT, AUDIO).second);
    }
    ProjectFileHeader header;
    header.pluginId = L"QxWp";
    return WriteProjectFile(header, p);
}

// Plays 1 s of a sine with the host's idle calls (the GUI timer shows the
// messages; it waits for its interval in real time, so some blocks take
// longer); returns what stderr got.
std::string Play(const Packed& packed)
{
    std::vector<std::vector<float>> input(2, std::vector<float>((size_t)kRate));
    for (size_t k = 0; k < input[0].size(); ++k)
        input[0][k] = input[1][k] = 0.3f * (float)std::sin((double)k * 0.05);
    StderrCapture err(packed.dir / "stderr.txt");
    {
        HostedPlugin plugin;
        plugin.sampleRate = kRate;
        EXPECT_TRUE(plugin.load(packed.plugin)) << plugin.error();
        RenderSettings settings{kRate, 512, 1.0};
        settings.idleBetweenBlocks = true;
        settings.input = &input;
        int32_t blocks = 0;
        RenderBlocks(plugin, {}, settings, [&](const float* const*, int32_t, int32_t) {
            if (blocks++ % 8 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
        });
        plugin.unload();
    }
    return err.finish();
}

std::string Text(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for the player's note (the player runs on its own time).
bool NoteWritten(const fs::path& note)
{
#if defined(_WIN32)
    // The stand-in writes its note whole (a rename).
    for (int i = 0; i < 1000 && !fs::exists(note); ++i)
#else
    for (int i = 0; i < 1000 && !(fs::exists(note) && Text(note).find("end") != std::string::npos); ++i)
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(note);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct PlayerScript
{
    fs::path note;
#if defined(_WIN32)
    // Its argument count, its arguments, its folder (the file's) and the
    // size of the file it got, in "played.txt" in that folder.
    explicit PlayerScript(const Packed& packed) : note(packed.data() / "played.txt")
    {
        const fs::path program = packed.dir / "player.exe";
        fs::copy_file(QX_TEST_PLAYER, program);
        SetEnv("QX_SOUND_PLAYER", qx::file_io::Utf8Path(program).c_str());
    }
#else
    explicit PlayerScript(const Packed& packed) : note(packed.dir / "played.txt")
    {
        const fs::path script = packed.dir / "player";
        // Its argument count, its arguments and the size of the file it got.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" \"$(stat -c %s \"$1\")\" end > '"
                              << note.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        SetEnv("QX_SOUND_PLAYER", script.c_str());
    }
#endif
    ~PlayerScript() { UnsetEnv("QX_SOUND_PLAYER"); }
};

} // namespace

TEST(ShellWavePlay, TheFinishedRecordingIsHandedToTheSoundPlayerByItsPath)
{
    Packed packed(Project(L"out", true), "qx_wav_play");
    PlayerScript player(packed);
    const std::string err = Play(packed);
    ASSERT_TRUE(NoteWritten(player.note));
    const fs::path out = packed.data() / "out.wav";
    std::istringstream note(Text(player.note));
    std::string count, arg, size;
    std::getline(note, count);
    std::getline(note, arg);
#if defined(_WIN32)
    std::string folder;
    std::getline(note, folder);
#endif
    std::getline(note, size);
    EXPECT_EQ(count, "1");
    EXPECT_TRUE(fs::equivalent(qx::file_io::SystemPath(arg), out)) << arg;
    EXPECT_TRUE(qx::file_io::SystemPath(arg).is_absolute()) << "a full path: " << arg;
    EXPECT_EQ(size, std::to_string(44 + 4 * 4410)) << "finished before it is played";
    EXPECT_EQ(Count(err, "Play Wavefile"), 0u) << err;
}

TEST(ShellWavePlay, NoPlayerOneMessageNotAWavNameOrTheSwitchOffNothingPlayed)
{
    {
        SCOPED_TRACE("no player installed");
        Packed packed(Project(L"out", true), "qx_wav_play_none");
        SetEnv("QX_SOUND_PLAYER", qx::file_io::Utf8Path(packed.dir / "no-player-here").c_str());
        const std::string err = Play(packed);
        UnsetEnv("QX_SOUND_PLAYER");
        EXPECT_EQ(Count(err, kMessage), 1u) << err;
        EXPECT_EQ(fs::file_size(packed.data() / "out.wav"), 44u + 4 * 4410) << "recorded all the same";
    }
    struct Case
    {
        const char* what;
        std::wstring name;
        bool play;
        const char* file;
    };
    const Case cases[] = {
        {"a name that is not a .wav file", L"take.raw", true, "take.raw"},
        {"the switch off", L"out", false, "out.wav"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Packed packed(Project(c.name, c.play), "qx_wav_play_not");
        PlayerScript player(packed);
        const std::string err = Play(packed);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(fs::exists(packed.data() / c.file));
        EXPECT_FALSE(fs::exists(player.note));
        EXPECT_EQ(Count(err, "Play Wavefile"), 0u) << err;
    }
}
