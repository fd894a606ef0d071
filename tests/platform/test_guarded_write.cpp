// Writing at a name where somebody's file may be: what lies there decides,
// for opening in place (the recorders) and for moving a finished file into
// place (program files). A missing file is made, an empty one or one of the
// writer's kind replaced; a file of another kind, a link at the name (to a
// file of the right kind too, or dangling), a folder, a pipe and a missing
// folder are refused with their reason, and nothing there changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qx_vst/platform/file_io/guarded_write.h"

using namespace qx::file_io;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

const std::string kWave = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);

struct Dir
{
    fs::path path;
    Dir()
    {
        static int n = 0;
        path = fs::path(::testing::TempDir()) / ("qx_guarded_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Dir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct Case
{
    const char* what;
    // Puts something at dir/"take" (or nothing); false: not possible here.
    std::function<bool(const fs::path& dir)> prepare;
    WriteRefusal expected;
    // What must still be at the name after a refusal (its bytes), or at the
    // link's target; empty: nothing to check.
    std::string kept;
};

std::vector<Case> Cases()
{
    return {
        {"nothing there", [](const fs::path&) { return true; }, WriteRefusal::None, ""},
        {"an empty file", [](const fs::path& d) { std::ofstream(d / "take"); return true; }, WriteRefusal::None, ""},
        {"a file of the kind",
         [](const fs::path& d) {
             std::ofstream(d / "take", std::ios::binary) << kWave << "old samples";
             return true;
         },
         WriteRefusal::None, ""},
        {"a text file",
         [](const fs::path& d) {
             std::ofstream(d / "take") << "the user's notes";
             return true;
         },
         WriteRefusal::OtherKind, "the user's notes"},
        {"a file shorter than a header",
         [](const fs::path& d) {
             std::ofstream(d / "take") << "RIFF";
             return true;
         },
         WriteRefusal::OtherKind, "RIFF"},
        {"a link to a file of the kind",
         [](const fs::path& d) {
             std::ofstream(d / "target", std::ios::binary) << kWave;
             fs::create_symlink(d / "target", d / "take");
             return true;
         },
         WriteRefusal::Link, kWave},
        {"a dangling link",
         [](const fs::path& d) {
             fs::create_symlink(d / "target", d / "take");
             return true;
         },
         WriteRefusal::Link, ""},
        {"a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "take");
             return true;
         },
         WriteRefusal::NotAFile, ""},
        {"a pipe (nobody reads it)", [](const fs::path& d) { return ::mkfifo((d / "take").c_str(), 0600) == 0; },
         WriteRefusal::NotAFile, ""},
    };
}

// The state of the name after a refusal is what it was before.
void ExpectUntouched(const fs::path& dir, const Case& c)
{
    if (c.what == std::string("a dangling link"))
        EXPECT_FALSE(fs::exists(dir / "target")) << "nothing made through the link";
    if (c.kept.empty())
        return;
    const fs::path at = fs::is_symlink(dir / "take") ? dir / "target" : dir / "take";
    EXPECT_EQ(ReadAll(at), c.kept);
}

} // namespace

TEST(GuardedWrite, OpenToReplaceTakesOnlyAMissingAnEmptyOrAFileOfItsKind)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.what);
        Dir dir;
        if (!c.prepare(dir.path))
        {
            std::printf("skipped here: %s\n", c.what);
            continue;
        }
        WriteRefusal why = WriteRefusal::Failed;
        std::FILE* f = OpenToReplace((dir.path / "take").string(), FileKind::Wave, why);
        EXPECT_EQ(why, c.expected);
        EXPECT_EQ(f != nullptr, c.expected == WriteRefusal::None);
        if (f)
        {
            std::fputs("new", f);
            std::fclose(f);
            EXPECT_EQ(ReadAll(dir.path / "take"), "new") << "the old content is gone";
        }
        else
            ExpectUntouched(dir.path, c);
    }
}

TEST(GuardedWrite, MoveIntoPlaceFollowsTheSameRuleAndLeavesTheTemporaryOnRefusal)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.what);
        Dir dir;
        if (!c.prepare(dir.path))
            continue;
        const fs::path temp = dir.path / "temp";
        std::ofstream(temp) << "CcnK new bank";
        // The kind here is a program file: a WAV at the name is another kind.
        const bool waveThere = c.expected == WriteRefusal::None && fs::exists(dir.path / "take") &&
                               fs::file_size(dir.path / "take") > 0;
        const WriteRefusal want = waveThere ? WriteRefusal::OtherKind : c.expected;
        EXPECT_EQ(MoveIntoPlace(temp.string(), (dir.path / "take").string(), FileKind::ProgramFile), want);
        if (want == WriteRefusal::None)
        {
            EXPECT_EQ(ReadAll(dir.path / "take"), "CcnK new bank");
            EXPECT_FALSE(fs::exists(temp));
        }
        else
        {
            EXPECT_TRUE(fs::exists(temp)) << "the caller's to remove";
            if (!waveThere)
                ExpectUntouched(dir.path, c);
            else
                EXPECT_EQ(ReadAll(dir.path / "take").substr(0, 4), "RIFF");
        }
    }
    // A program file at the name is replaced.
    Dir dir;
    std::ofstream(dir.path / "bank.fxb") << "CcnK old";
    std::ofstream(dir.path / "temp") << "CcnK new";
    EXPECT_EQ(MoveIntoPlace((dir.path / "temp").string(), (dir.path / "bank.fxb").string(), FileKind::ProgramFile),
              WriteRefusal::None);
    EXPECT_EQ(ReadAll(dir.path / "bank.fxb"), "CcnK new");
}

TEST(GuardedWrite, AMissingFolderIsNeverMadeAndBadNamesAreRefused)
{
    Dir dir;
    const fs::path gone = dir.path / "gone" / "take.wav";
    WriteRefusal why = WriteRefusal::None;
    EXPECT_EQ(OpenToReplace(gone.string(), FileKind::Wave, why), nullptr);
    EXPECT_EQ(why, WriteRefusal::NoFolder);
    EXPECT_EQ(CheckReplaceable(gone.string(), FileKind::ProgramFile), WriteRefusal::NoFolder);
    EXPECT_FALSE(fs::exists(dir.path / "gone"));
    // A folder's name taken by a file.
    std::ofstream(dir.path / "plain") << "x";
    EXPECT_EQ(OpenToReplace((dir.path / "plain" / "take.wav").string(), FileKind::Wave, why), nullptr);
    EXPECT_EQ(why, WriteRefusal::NoFolder);
    // Empty, a zero byte inside, longer than a path may be.
    for (const std::string& bad : {std::string(), std::string("/tmp/a\0b", 8), "/" + std::string(5000, 'n')})
    {
        EXPECT_EQ(OpenToReplace(bad, FileKind::StandardMidi, why), nullptr) << bad.size();
        EXPECT_NE(why, WriteRefusal::None);
    }
}

TEST(GuardedWrite, KindsAreToldByTheirFirstBytesAndRefusalsSayWhy)
{
    const auto is = [](FileKind k, const std::string& head) {
        return IsOfKind(k, reinterpret_cast<const uint8_t*>(head.data()), head.size());
    };
    EXPECT_TRUE(is(FileKind::Wave, kWave));
    EXPECT_FALSE(is(FileKind::Wave, std::string("RIFF\x24\0\0\0AVI ", 12)));
    EXPECT_FALSE(is(FileKind::Wave, "RIFF"));
    EXPECT_TRUE(is(FileKind::StandardMidi, std::string("MThd\0\0\0\x06", 8)));
    EXPECT_FALSE(is(FileKind::StandardMidi, "MTh"));
    EXPECT_TRUE(is(FileKind::ProgramFile, "CcnK"));
    EXPECT_FALSE(is(FileKind::ProgramFile, "ccnk"));
    EXPECT_EQ(RefusalText(WriteRefusal::OtherKind, FileKind::Wave),
              L"the file there is not a WAV file and was left as it is");
    EXPECT_EQ(RefusalText(WriteRefusal::OtherKind, FileKind::ProgramFile),
              L"the file there is not a bank or program file and was left as it is");
    EXPECT_EQ(RefusalText(WriteRefusal::Link, FileKind::StandardMidi), L"the name is a link, which is not written through");
    EXPECT_TRUE(RefusalText(WriteRefusal::None, FileKind::Wave).empty());
}
