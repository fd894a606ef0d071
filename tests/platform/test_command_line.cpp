// Command lines: the argument split, starting a child in a given folder
// without a shell or the caller's descriptors, reaping it by its id, the
// lock-free ring of 16 starts between the audio and GUI threads, and the
// sound player a finished recording is handed to.
#include "qx_vst/platform/process/command_hand_off.h"
#include "qx_vst/platform/process/command_line.h"
#include "qx_vst/platform/process/environment.h"
#include "qx_vst/platform/process/sound_player.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qx::platform;
using qx::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// Reaps until every child started here has ended (bounded).
bool ReapAll()
{
    for (int i = 0; i < 500; ++i)
    {
        if (ReapChildren() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(CommandLine, SplitsOnBlanksWithDoubleQuotesGrouping)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"touch fired", {"touch", "fired"}},
        {"  a \t b  ", {"a", "b"}},
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"\"a b\"c", {"a bc"}},
        {"x \"\" y", {"x", "", "y"}},
        {"say \"open end", {"say", "open end"}},
        {"a\\b $HOME;*", {"a\\b", "$HOME;*"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, StartsInTheFolderWithoutAShellAndIsReaped)
{
    TempFolder folder("qx_cmd");
    const fs::path before = fs::current_path();
    // Arguments reach the program as split; '>' is no redirection.
    const int32_t pid = StartCommand("sh -c \"pwd > where; echo $0 > zero\" \"a > b\"", folder.path.string());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fs::current_path(), before);
    ASSERT_TRUE(ReapAll());
    std::string where = ReadFile(folder.path / "where");
    ASSERT_FALSE(where.empty());
    where.pop_back(); // the line break
    EXPECT_EQ(fs::canonical(where), fs::canonical(folder.path));
    EXPECT_EQ(ReadFile(folder.path / "zero"), "a > b\n");
    EXPECT_FALSE(fs::exists(folder.path / "b"));
    // Reaped by its id: nothing of ours is left to wait for.
    EXPECT_EQ(::waitpid((pid_t)pid, nullptr, WNOHANG), -1);
}

TEST(CommandLine, ChildSeesOnlyTheStandardDescriptors)
{
    TempFolder folder("qx_cmd");
    // Held at a high number (not close-on-exec), so ls's own listing
    // descriptor cannot be mistaken for it.
    const int opened = ::open((folder.path / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(opened, 3);
    const int fd = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(fd, 57);
    ASSERT_GT(StartCommand("sh -c \"ls /proc/self/fd > fds\"", folder.path.string()), 0);
    ASSERT_TRUE(ReapAll());
    ::close(fd);
    // ls itself opens one descriptor for the listing; the test's is not there.
    std::istringstream in(ReadFile(folder.path / "fds"));
    std::vector<int> fds;
    for (int n; in >> n;)
        fds.push_back(n);
    ASSERT_GE(fds.size(), 3u);
    for (int n : fds)
        EXPECT_NE(n, fd);
    EXPECT_LE(fds.size(), 4u);
}

TEST(CommandLine, NothingStartsForBadLines)
{
    TempFolder folder("qx_cmd");
    const std::string f = folder.path.string();
    EXPECT_EQ(StartCommand("", f), -1);
    EXPECT_EQ(StartCommand("   ", f), -1);
    EXPECT_EQ(StartCommand("\"\" x", f), -1);
    EXPECT_EQ(StartCommand(std::string("touch a\0b", 9), f), -1);
    EXPECT_EQ(StartCommand("qx-no-such-program-anywhere", f), -1);
    EXPECT_EQ(StartCommand("touch x", (folder.path / "missing").string()), -1);
    EXPECT_EQ(StartCommand("touch x", ""), -1);
    EXPECT_EQ(ReapChildren(), 0);
    EXPECT_TRUE(fs::is_empty(folder.path));
    // A huge line is passed whole (the kernel may refuse it: then nothing starts).
    const int32_t pid = StartCommand("true " + std::string(100000, 'a'), f);
    (void)pid;
    EXPECT_TRUE(ReapAll());
}

TEST(CommandLine, ChildrenOfOthersAreLeftAlone)
{
    // A child the test starts itself stays for the test to collect.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        ::_exit(7);
    // Once the child has ended (seen without collecting it), a reap that
    // took children of others would take this one.
    siginfo_t info{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (info.si_pid != other && std::chrono::steady_clock::now() < until)
    {
        ASSERT_EQ(::waitid(P_PID, (id_t)other, &info, WEXITED | WNOHANG | WNOWAIT), 0);
        if (info.si_pid != other)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(info.si_pid, other) << "the child did not end";
    EXPECT_EQ(ReapChildren(), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(CommandHandOff, SixteenWaitAtMostAndTooLongIsRefused)
{
    auto ring = std::make_unique<CommandHandOff>();
    for (uint32_t i = 0; i < 20; ++i)
    {
        const std::string s = "cmd " + std::to_string(i);
        EXPECT_EQ(ring->Record(s.data(), (uint32_t)s.size()), i < 16) << i;
    }
    EXPECT_EQ(ring->pending(), 16u);
    std::vector<std::string> got;
    EXPECT_EQ(ring->Drain([&](const char* t, uint32_t n) { got.emplace_back(t, n); }), 16);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got.front(), "cmd 0");
    EXPECT_EQ(got.back(), "cmd 15");
    const std::string longest(CommandHandOff::kMaxBytes, 'a');
    EXPECT_TRUE(ring->Record(longest.data(), (uint32_t)longest.size()));
    const std::string tooLong(CommandHandOff::kMaxBytes + 1, 'a');
    EXPECT_FALSE(ring->Record(tooLong.data(), (uint32_t)tooLong.size()));
    got.clear();
    ring->Drain([&](const char* t, uint32_t n) { got.emplace_back(t, n); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], longest);
}

TEST(CommandHandOff, TwoThreadsPassEveryAdmittedStartInOrder)
{
    auto ring = std::make_unique<CommandHandOff>();
    std::vector<int> received;
    int admitted = 0;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
        {
            const std::string s = std::to_string(i);
            if (ring->Record(s.data(), (uint32_t)s.size()))
                ++admitted;
        }
        done.store(true);
    });
    auto drain = [&] {
        ring->Drain([&](const char* t, uint32_t n) { received.push_back(std::stoi(std::string(t, n))); });
    };
    while (!done.load())
        drain();
    writer.join();
    drain();
    EXPECT_EQ((int)received.size(), admitted);
    for (size_t i = 1; i < received.size(); ++i)
        ASSERT_LT(received[i - 1], received[i]);
}

TEST(Environment, ExactSpellingFirstThenAnyCase)
{
    ::setenv("QX_ENV_Mixed", "exact", 1);
    ::setenv("qx_env_mixed", "lower", 1);
    ::setenv("QX_ENV_ONLY", "upper", 1);
    EXPECT_STREQ(FindEnvironmentVariable("QX_ENV_Mixed", 12), "exact");
    EXPECT_STREQ(FindEnvironmentVariable("qx_env_mixed", 12), "lower");
    EXPECT_STREQ(FindEnvironmentVariable("qx_env_only", 11), "upper");
    EXPECT_EQ(FindEnvironmentVariable("qx_env_onl", 10), nullptr);
    EXPECT_EQ(FindEnvironmentVariable("a=b", 3), nullptr);
    EXPECT_EQ(FindEnvironmentVariable("", 0), nullptr);
    ::unsetenv("QX_ENV_Mixed");
    ::unsetenv("qx_env_mixed");
    ::unsetenv("QX_ENV_ONLY");
}

TEST(SoundPlayer, TheFileIsItsOnlyArgumentAndAMissingPlayerIsSaidSo)
{
    TempFolder folder("qx_cmd");
    const fs::path bin = folder.path / "bin";
    fs::create_directories(bin);
    const fs::path log = folder.path / "args";
    // A stand-in for "play": its arguments, one a line, and where it ran.
    {
        std::ofstream script(bin / "play");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" \"$(pwd)\" > '" << log.string() << "'\n";
    }
    fs::permissions(bin / "play", fs::perms::owner_all);
    const fs::path take = folder.path / "a take; rm -rf x.wav";
    std::ofstream(take) << "RIFF";
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::unsetenv(kSoundPlayerVariable);

    // "play" is looked up in PATH and gets the path as one argument, no shell.
    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(FindSoundPlayer(), (bin / "play").string());
    ASSERT_EQ(PlaySoundFile(take.string()), SoundPlayStart::kStarted);
    ASSERT_TRUE(ReapAll());
    EXPECT_EQ(ReadFile(log), "1\n" + take.string() + "\n" + folder.path.string() + "\n");

    // Without it: nothing runs.
    ::setenv("PATH", (folder.path / "none").c_str(), 1);
    EXPECT_EQ(FindSoundPlayer(), "");
    EXPECT_EQ(PlaySoundFile(take.string()), SoundPlayStart::kNoPlayer);
    ::setenv("PATH", savedPath.c_str(), 1);

    // The variable names another program, by full path or in PATH.
    ::setenv(kSoundPlayerVariable, (bin / "play").c_str(), 1);
    EXPECT_EQ(FindSoundPlayer(), (bin / "play").string());
    ::setenv(kSoundPlayerVariable, (folder.path / "missing").c_str(), 1);
    EXPECT_EQ(PlaySoundFile(take.string()), SoundPlayStart::kNoPlayer);
    ::setenv(kSoundPlayerVariable, "qx-no-such-player-anywhere", 1);
    EXPECT_EQ(PlaySoundFile(take.string()), SoundPlayStart::kNoPlayer);
    ::unsetenv(kSoundPlayerVariable);

    // Only a full path to a file: the player would take "-n" or "|cmd" as its own.
    fs::remove(log);
    ::setenv(kSoundPlayerVariable, (bin / "play").c_str(), 1);
    for (const std::string& bad : {std::string("take.wav"), std::string("-n"), std::string("|ls"),
                                   folder.path.string(), (folder.path / "absent.wav").string(), std::string()})
        EXPECT_EQ(PlaySoundFile(bad), SoundPlayStart::kRefused) << bad;
    ::unsetenv(kSoundPlayerVariable);
    EXPECT_FALSE(fs::exists(log));
}
