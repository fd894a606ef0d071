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

#include "qx_vst/platform/file_io/file_worker.h"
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
        path = fs::path(::testing::TempDir()) /
               ("qx_guarded_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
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
        {"an empty file",
         [](const fs::path& d) {
             std::ofstream(d / "take");
             return true;
         },
         WriteRefusal::None, ""},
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
        {"a pipe (nobody reads it)",
         [](const fs::path& d) { return ::mkfifo((d / "take").c_str(), 0600) == 0; }, WriteRefusal::NotAFile,
         ""},
    };
}

// The state of the name after a refusal is what it was before.
void ExpectUntouched(const fs::path& dir, const Case& c)
{
    if (c.what == std::string("a dangling link"))
    {
        EXPECT_FALSE(fs::exists(dir / "target")) << "nothing made through the link";
    }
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
    EXPECT_EQ(
        MoveIntoPlace((dir.path / "temp").string(), (dir.path / "bank.fxb").string(), FileKind::ProgramFile),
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
    EXPECT_EQ(RefusalText(WriteRefusal::Link, FileKind::StandardMidi),
              L"the name is a link, which is not written through");
    EXPECT_TRUE(RefusalText(WriteRefusal::None, FileKind::Wave).empty());
}

namespace {

// The process's umask for one scope.
struct Umask
{
    mode_t saved;
    explicit Umask(mode_t m) : saved(::umask(m)) {}
    ~Umask() { ::umask(saved); }
};

mode_t ModeOf(const fs::path& p)
{
    struct stat st
    {
    };
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// dir/"data" (the data folder, with a plain "sub" folder) and dir/"outside",
// which a link in the data folder and one in "sub" point at.
struct Planted : Dir
{
    fs::path data, outside;
    Planted()
    {
        data = path / "data";
        outside = path / "outside";
        fs::create_directories(data / "sub");
        fs::create_directories(outside / "deeper");
        fs::create_directory_symlink(outside, data / "evil");
        fs::create_directory_symlink(outside, data / "sub" / "evil");
        fs::create_directory_symlink(path / "nowhere", data / "dangling");
    }
    std::string folder() const { return data.string() + "/"; }
    size_t outsideEntries() const
    {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(outside))
            n += e.is_regular_file();
        return n;
    }
};

} // namespace

TEST(GuardedWriteBelowTheDataFolder, NoLinkOnTheWayIsFollowedAndNothingIsWrittenOutside)
{
    const struct
    {
        const char* name; // below the data folder
        WriteRefusal expected;
    } cases[] = {
        {"take.wav", WriteRefusal::None},
        {"sub/take.wav", WriteRefusal::None},
        {"./sub//take.wav", WriteRefusal::None},
        {"evil/take.wav", WriteRefusal::LinkedFolder},
        {"evil/deeper/take.wav", WriteRefusal::LinkedFolder},
        {"sub/evil/take.wav", WriteRefusal::LinkedFolder},
        {"dangling/take.wav", WriteRefusal::LinkedFolder},
        {"sub/../evil/take.wav", WriteRefusal::LeavesFolder},
        {"gone/take.wav", WriteRefusal::NoFolder},
        {"sub/", WriteRefusal::NotAFile},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Planted p;
        const std::string path = p.folder() + c.name;
        WriteRefusal why = WriteRefusal::Failed;
        std::FILE* f = OpenToReplace(path, FileKind::Wave, why, p.folder());
        EXPECT_EQ(why, c.expected);
        if (f)
            std::fclose(f);
        EXPECT_EQ(CheckReplaceable(path, FileKind::ProgramFile, p.folder()), c.expected);
        // A save's road: a temporary made beside the name, then moved there.
        if (c.expected != WriteRefusal::None && c.expected != WriteRefusal::NotAFile)
        {
            std::FILE* t = CreateNew(path + ".tmp", why, p.folder());
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(why, c.expected);
            if (t)
                std::fclose(t);
            EXPECT_EQ(MoveIntoPlace(path + ".tmp", path, FileKind::ProgramFile, p.folder()), c.expected);
        }
        EXPECT_EQ(p.outsideEntries(), 0u) << "nothing written outside";
        EXPECT_FALSE(fs::exists(p.path / "nowhere"));
    }
    // The same link named as a full path with no data folder given (a place
    // the user chose): the folder is theirs to link.
    Planted p;
    WriteRefusal why = WriteRefusal::Failed;
    std::FILE* f = OpenToReplace((p.data / "evil" / "take.wav").string(), FileKind::Wave, why);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(p.outside / "take.wav"));
    // A data folder that is itself a link is where the library was put: followed.
    Planted q;
    fs::create_directory_symlink(q.data, q.path / "linked");
    f = OpenToReplace((q.path / "linked" / "take.wav").string(), FileKind::Wave, why,
                      (q.path / "linked").string());
    ASSERT_NE(f, nullptr) << (int)why;
    std::fclose(f);
    EXPECT_TRUE(fs::exists(q.data / "take.wav"));
}

TEST(GuardedWriteBelowTheDataFolder, BadNamesAreRefusedWithAReason)
{
    Planted p;
    WriteRefusal why = WriteRefusal::None;
    EXPECT_EQ(OpenToReplace(p.folder() + std::string(4096, 'n') + ".wav", FileKind::Wave, why, p.folder()),
              nullptr);
    EXPECT_EQ(why, WriteRefusal::TooLong);
    EXPECT_EQ(OpenToReplace(p.folder() + std::string("a\0b.wav", 7), FileKind::Wave, why, p.folder()),
              nullptr);
    EXPECT_NE(why, WriteRefusal::None);
    EXPECT_EQ(RefusalText(WriteRefusal::LinkedFolder, FileKind::Wave),
              L"a folder in the name is a link, which is not followed");
    EXPECT_EQ(RefusalText(WriteRefusal::LeavesFolder, FileKind::Wave), L"the name leaves the data folder");
    EXPECT_EQ(RefusalText(WriteRefusal::TooLong, FileKind::Wave), L"the name is too long");
    EXPECT_EQ(p.outsideEntries(), 0u);
    size_t inside = 0;
    for (const auto& e : fs::directory_iterator(p.data))
        inside += e.is_regular_file();
    EXPECT_EQ(inside, 0u);
}

TEST(GuardedWriteModes, NoGroupOrOtherWriteBitsWhateverTheUmaskAndNoneTheUmaskRemoves)
{
    for (mode_t mask : {(mode_t)0, (mode_t)022, (mode_t)077})
    {
        SCOPED_TRACE(mask);
        Dir dir;
        const mode_t file = 0644 & ~mask, folder = 0755 & ~mask;
        Umask scoped(mask);
        ASSERT_TRUE(MakeFolder((dir.path / "data").string()));
        EXPECT_EQ(ModeOf(dir.path / "data"), folder);
        WriteRefusal why = WriteRefusal::Failed;
        std::FILE* f = OpenToReplace((dir.path / "data" / "take.wav").string(), FileKind::Wave, why);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(ModeOf(dir.path / "data" / "take.wav"), file);
        f = CreateNew((dir.path / "data" / "bank.tmp").string(), why);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(ModeOf(dir.path / "data" / "bank.tmp"), file);
        ASSERT_EQ(PutFile((dir.path / "data").string(), "lib.qxm", {1, 2, 3}), WriteRefusal::None);
        EXPECT_EQ(ModeOf(dir.path / "data" / "lib.qxm"), file);
    }
}

TEST(GuardedWriteOwnFiles, PutFileWritesLongNamesReplacesLinksAndHoldsBytesComparesContent)
{
    Planted p;
    const std::string folder = p.data.string();
    const std::vector<uint8_t> bytes = {'q', 'x', 0, 'm'};
    // Names up to the system's limit, whose temporaries must be shorter.
    for (size_t n : {1u, 200u, 230u, 250u, 255u})
    {
        const std::string name = std::string(n - 1, 'a') + "b";
        EXPECT_EQ(PutFile(folder, name, bytes), WriteRefusal::None) << n;
        EXPECT_TRUE(HoldsBytes(folder, name, bytes)) << n;
    }
    // A multi-byte name cut for its temporary is still whole once in place.
    std::string wide;
    while (wide.size() < 250)
        wide += "\xC3\xA9"; // é
    EXPECT_EQ(PutFile(folder, wide, bytes), WriteRefusal::None);
    EXPECT_TRUE(HoldsBytes(folder, wide, bytes));
    EXPECT_EQ(PutFile(folder, std::string(256, 'c'), bytes), WriteRefusal::TooLong);
    for (const std::string& bad :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\0b", 3)})
        EXPECT_NE(PutFile(folder, bad, bytes), WriteRefusal::None) << bad;
    size_t temporaries = 0;
    for (const auto& e : fs::directory_iterator(p.data))
        temporaries += e.path().extension() == ".tmp";
    EXPECT_EQ(temporaries, 0u);

    // A link at the name is replaced by the file; what it pointed at stays.
    std::ofstream(p.outside / "victim") << "theirs";
    fs::create_symlink(p.outside / "victim", p.data / "lib.qxm");
    EXPECT_FALSE(HoldsBytes(folder, "lib.qxm", {'t', 'h', 'e', 'i', 'r', 's'})) << "a link is never trusted";
    EXPECT_EQ(PutFile(folder, "lib.qxm", bytes), WriteRefusal::None);
    EXPECT_FALSE(fs::is_symlink(p.data / "lib.qxm"));
    EXPECT_TRUE(HoldsBytes(folder, "lib.qxm", bytes));
    EXPECT_EQ(ReadAll(p.outside / "victim"), "theirs");
    // Other bytes, a longer or shorter file, a folder at the name.
    EXPECT_FALSE(HoldsBytes(folder, "lib.qxm", {'q', 'x', 1, 'm'}));
    EXPECT_FALSE(HoldsBytes(folder, "lib.qxm", {'q', 'x', 0}));
    EXPECT_FALSE(HoldsBytes(folder, "lib.qxm", {'q', 'x', 0, 'm', 0}));
    EXPECT_FALSE(HoldsBytes(folder, "sub", {}));
    EXPECT_EQ(PutFile(folder, "sub", bytes), WriteRefusal::NotAFile);
    EXPECT_EQ(PutFile(folder, "evil", bytes), WriteRefusal::None) << "a link to a folder is replaced too";
    EXPECT_TRUE(fs::is_directory(p.outside));
    EXPECT_EQ(PutFile((p.data / "gone").string(), "x", bytes), WriteRefusal::NoFolder);
}
