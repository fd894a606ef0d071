// The environment read through the platform in UTF-8 on every system, and
// the sound player's Windows form (full paths with a drive, ".exe" in PATH).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/process/environment.h"
#include "qx_vst/platform/process/sound_player.h"
#include "support/environment_shim.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

const char* Find(const char* name) { return FindEnvironmentVariable(name, std::strlen(name)); }

TEST(Environment, AValueOutsideTheAnsiCodePageReadsBackInUtf8)
{
    // e acute, a CJK character and U+1F3B9 (a surrogate pair in UTF-16).
    const std::string value = "Plug-ins \xC3\xA9\xE4\xB8\xAD \xF0\x9F\x8E\xB9";
    test::SetEnv("QX_ENV_UTF8", value.c_str());
    ASSERT_NE(Find("QX_ENV_UTF8"), nullptr);
    EXPECT_EQ(std::string(Find("QX_ENV_UTF8")), value);
    // A name of its own in UTF-8 too.
    test::SetEnv("QX_ENV_\xC3\xA9", "1");
    ASSERT_NE(Find("QX_ENV_\xC3\xA9"), nullptr);
    EXPECT_STREQ(Find("QX_ENV_\xC3\xA9"), "1");
    test::UnsetEnv("QX_ENV_UTF8");
    test::UnsetEnv("QX_ENV_\xC3\xA9");
    EXPECT_EQ(Find("QX_ENV_UTF8"), nullptr);
    EXPECT_EQ(Find("QX_ENV_\xC3\xA9"), nullptr);
}

#if defined(_WIN32)
std::string ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(SoundPlayer, OnWindowsAnExeInPathGetsTheFileAsItsOnlyArgumentInItsFolder)
{
    const fs::path folder = fs::temp_directory_path() / fs::u8path("qx_player_\xC3\xA9\xE4\xB8\xAD");
    fs::remove_all(folder);
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    fs::copy_file(QX_TEST_PLAYER, bin / "play.exe");
    const fs::path take = folder / fs::u8path("a take & del x \xF0\x9F\x8E\xB9.wav");
    std::ofstream(take) << "RIFF";
    const std::string takeText = file_io::Utf8Path(take);
    const std::string savedPath = Find("PATH") ? Find("PATH") : "";
    test::UnsetEnv(kSoundPlayerVariable);

    // "play" is "play.exe" in a folder of PATH; the child gets the path as
    // one argument, no shell, and runs in the file's folder.
    test::SetEnv("PATH", (file_io::Utf8Path(folder / "none") + ";" + file_io::Utf8Path(bin)).c_str());
    EXPECT_EQ(FindSoundPlayer(), file_io::Utf8Path(bin / "play.exe"));
    ASSERT_EQ(PlaySoundFile(takeText), SoundPlayStart::kStarted);
    const fs::path log = folder / "played.txt";
    for (int i = 0; i < 500 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadAll(log), "1\n" + takeText + "\n" + file_io::Utf8Path(folder) + "\n4\n");

    // Not in PATH: nothing runs.
    test::SetEnv("PATH", file_io::Utf8Path(folder / "none").c_str());
    EXPECT_EQ(FindSoundPlayer(), "");
    EXPECT_EQ(PlaySoundFile(takeText), SoundPlayStart::kNoPlayer);
    test::SetEnv("PATH", savedPath.c_str());

    // The variable names the program by a full path, with either separator.
    std::string forward = file_io::Utf8Path(bin / "play.exe");
    for (char& c : forward)
        c = c == '\\' ? '/' : c;
    test::SetEnv(kSoundPlayerVariable, forward.c_str());
    EXPECT_EQ(FindSoundPlayer(), forward);
    test::SetEnv(kSoundPlayerVariable, "bin\\play.exe");
    EXPECT_EQ(FindSoundPlayer(), "") << "a relative path";

    // Only a full path to a file.
    test::SetEnv(kSoundPlayerVariable, forward.c_str());
    fs::remove(log);
    for (const std::string& bad :
         {std::string("take.wav"), std::string("-n"), std::string("\\take.wav"), std::string("C:take.wav"),
          file_io::Utf8Path(folder), file_io::Utf8Path(folder / "absent.wav"), std::string()})
        EXPECT_EQ(PlaySoundFile(bad), SoundPlayStart::kRefused) << bad;
    test::UnsetEnv(kSoundPlayerVariable);
    EXPECT_FALSE(fs::exists(log));
    // The player may still be ending, its working folder held until it has.
    std::error_code ec;
    for (int i = 0; i < 500 && (fs::remove_all(folder, ec), ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ec) << ec.message();
}
#endif

} // namespace
} // namespace qx::platform
