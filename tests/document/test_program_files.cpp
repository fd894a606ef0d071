// Program and bank files byte for byte, and the files they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "qx_vst/document/programs/program_files.h"
#include "qx_vst/platform/message_box/message_service.h"

using namespace qx;

namespace {

// The object whose programs are saved and loaded, reduced to plain fields. A test changes one of
// them to set up its case and reads received and name afterwards to see what a load applied.
struct FakeHost : ProgramFileHost
{
    int32_t id = 0x41424344; // "ABCD"
    std::wstring name = L"Program 1";
    std::vector<uint8_t> chunk = {1, 2, 3, 4, 5};
    std::vector<uint8_t> received;
    bool receivedPreset = false;
    // Set to false, setChunk returns before it stores anything, so received stays empty after a
    // refusal.
    bool accepts = true; // false: the chunk cannot be read
    int32_t getUniqueId() override { return id; }
    int32_t getFxVersion() override { return 7; }
    int32_t getMaxPrograms() override { return 128; }
    std::wstring getProgramName() override { return name; }
    void setProgramName(const std::wstring& n) override { name = n; }
    // Programs and banks get the same five bytes, so differences between the two files come from
    // their headers.
    std::vector<uint8_t> getChunk(bool) override { return chunk; }
    bool setChunk(const uint8_t* d, int32_t size, bool isPreset) override
    {
        if (!accepts)
            return false;
        received.assign(d, d + size);
        receivedPreset = isPreset;
        return true;
    }
};

// The casts come before the shifts: a byte promoted to int and moved up by 24 would reach the sign
// bit from 0x80 on.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

} // namespace

TEST(ProgramFiles, HeadersAreBigEndianAtTheirOffsets)
{
    FakeHost host;
    const std::vector<uint8_t> fxp = ProgramFiles::Build(host, true);
    const std::vector<uint8_t> fxb = ProgramFiles::Build(host, false);
    ASSERT_EQ(fxp.size(), 60u + 5);
    ASSERT_EQ(fxb.size(), 160u + 5);
    struct Field
    {
        size_t offset;
        uint32_t preset, bank;
    };
    // Where the two columns differ, at 8 and 24, the header tells a program from a bank: by its
    // kind code and by the number of programs, 1 or getMaxPrograms().
    const Field fields[] = {
        {0, 0x43636E4B, 0x43636E4B}, // "CcnK"
        {4, 0, 0},
        {8, 0x46504368, 0x46424368}, // "FPCh" / "FBCh"
        {12, 1, 1},
        {16, 0x41424344, 0x41424344},
        {20, 7, 7},
        {24, 1, 128},
    };
    for (const Field& f : fields)
    {
        EXPECT_EQ(be32(fxp, f.offset), f.preset) << f.offset;
        EXPECT_EQ(be32(fxb, f.offset), f.bank) << f.offset;
    }
    // The chunk size is the last header field in both kinds, directly in front of the chunk.
    EXPECT_EQ(be32(fxp, 56), 5u);
    EXPECT_EQ(be32(fxb, 156), 5u);
    EXPECT_EQ(std::string(fxp.begin() + 28, fxp.begin() + 37), "Program 1");
    EXPECT_EQ(fxp[37], 0);
    // A bank header carries no program name: everything between the program count and the chunk
    // size is zero.
    for (size_t i = 28; i < 156; ++i)
        ASSERT_EQ(fxb[i], 0) << i;
    EXPECT_EQ(fxp[60], 1);
    // 160 + 4 is the last of the five chunk bytes.
    EXPECT_EQ(fxb[164], 5);
}

TEST(ProgramFiles, LongNamesAreCutTo27BytesInWindows1252)
{
    FakeHost host;
    // Forty characters, with one outside ASCII in front to reveal the encoding: Windows-1252
    // stores it as the single byte E9, UTF-8 would need two.
    host.name = std::wstring(L"\u00e9") + std::wstring(39, L'x');
    const std::vector<uint8_t> fxp = ProgramFiles::Build(host, true);
    EXPECT_EQ(fxp[28], 0xE9);
    // The 27th byte of the name is the last that may hold a character. The 28th stays zero, so the
    // field is terminated even when the name is cut.
    EXPECT_EQ(fxp[28 + 26], 'x');
    EXPECT_EQ(fxp[28 + 27], 0);
}

TEST(ProgramFiles, RoundTripAndCompatibility)
{
    FakeHost writer;
    writer.name = L"Warm Pad";
    const std::vector<uint8_t> fxp = ProgramFiles::Build(writer, true);

    struct Case
    {
        int32_t fileId, ownId;
        bool accepted;
    };
    // Ids have to match, with exceptions on both sides: two file ids are accepted by any reader,
    // and one reader id accepts any file.
    const Case cases[] = {
        {0x41424344, 0x41424344, true},  {0x20202020, 0x11111111, true}, // "    " loads anywhere
        {0x51586474, 0x11111111, true},                                  // "QXdt"
        {0x41424344, 0x51586474, true}, // an object whose own id is "QXdt" takes any file
        {0x41424344, 0x11111111, false},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes = fxp;
        // Writes the case's id over bytes 16 to 19, highest byte first as the header has it; the
        // rest of the file stays identical in all cases.
        bytes[16] = (uint8_t)(c.fileId >> 24);
        bytes[17] = (uint8_t)(c.fileId >> 16);
        bytes[18] = (uint8_t)(c.fileId >> 8);
        bytes[19] = (uint8_t)c.fileId;
        FakeHost reader;
        reader.id = c.ownId;
        std::wstring reason;
        EXPECT_EQ(ProgramFiles::Apply(reader, true, bytes, reason), c.accepted) << std::hex << c.fileId;
        if (c.accepted)
        {
            EXPECT_EQ(reader.name, L"Warm Pad");
            EXPECT_EQ(reader.received, writer.chunk);
            EXPECT_TRUE(reader.receivedPreset);
        }
        else
        {
            // The message names the id found in the file, not the reader's own.
            EXPECT_EQ(reason, L"This file not compatible - ABCD");
            EXPECT_TRUE(reader.received.empty());
        }
    }
}

TEST(ProgramFiles, WrongKindOrMagicIsRefused)
{
    FakeHost writer;
    const std::vector<uint8_t> fxb = ProgramFiles::Build(writer, false);
    std::vector<uint8_t> fxp = ProgramFiles::Build(writer, true);
    FakeHost reader;
    std::wstring reason;
    // One reader serves all three attempts, so the checks at the end cover each of them.
    EXPECT_FALSE(ProgramFiles::Apply(reader, true, fxb, reason)); // a bank read as a program
    EXPECT_EQ(reason, L"This file is not a program file");
    EXPECT_FALSE(ProgramFiles::Apply(reader, false, fxp, reason));
    EXPECT_EQ(reason, L"This file is not a bank file");
    // Spoils the first byte of the magic and leaves the kind code right, so this refusal rests on
    // the magic alone.
    fxp[0] = 'X';
    EXPECT_FALSE(ProgramFiles::Apply(reader, true, fxp, reason));
    EXPECT_TRUE(reader.received.empty());
    EXPECT_EQ(reader.name, L"Program 1");
}

TEST(ProgramFiles, TruncatedOrOversizedFilesAreRefusedWhole)
{
    FakeHost writer;
    const std::vector<uint8_t> fxb = ProgramFiles::Build(writer, false);
    // The cuts sit at the edges: an empty file, one byte short of a program header, one byte short
    // of a bank header, and a whole bank header with three of the five chunk bytes.
    for (size_t cut : {0u, 59u, 159u, 163u})
    {
        FakeHost reader;
        std::wstring reason;
        std::vector<uint8_t> part(fxb.begin(), fxb.begin() + (long)cut);
        EXPECT_FALSE(ProgramFiles::Apply(reader, false, part, reason)) << cut;
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(reader.received.empty());
    }
    std::vector<uint8_t> huge = fxb;
    // The highest byte of the size turns 5 into 0xFF000005, which is negative if read as a signed
    // 32-bit number, so a check for "larger than the file" has to hold for that reading too.
    huge[156] = 0xFF; // chunk size far beyond the file
    FakeHost reader;
    std::wstring reason;
    EXPECT_FALSE(ProgramFiles::Apply(reader, false, huge, reason));
}

TEST(ProgramFiles, OnDiskMessages)
{
    const std::string dir = testing::TempDir();
    const std::string path = dir + "/qx_program_files_test.fxb";
    FakeHost host;
    MessageCapture capture;
    ASSERT_TRUE(ProgramFiles::Save(host, false, path));
    FakeHost other;
    ASSERT_TRUE(ProgramFiles::Load(other, false, path));
    EXPECT_EQ(other.received, host.chunk);

    const auto sizeBefore = std::filesystem::file_size(path);
    // An empty chunk is how a host says that it has nothing to save; the save then fails with a
    // message and the earlier file remains.
    host.chunk.clear();
    EXPECT_FALSE(ProgramFiles::Save(host, false, path));
    EXPECT_EQ(std::filesystem::file_size(path), sizeBefore); // an existing file is kept
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_FALSE(ProgramFiles::Load(other, false, dir + "/no/such/file.fxb"));
    // One message for the disabled save and one for the file that cannot be opened, in the order
    // of the calls.
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0].text, L"Save Disabled by plugin");
    // rfind with position 0 can match only at the start, so this compares the beginning and leaves
    // the path after it open.
    EXPECT_EQ(capture.messages()[1].text.rfind(L"Couldn't open file: ", 0), 0u);
    EXPECT_EQ(capture.messages()[1].style, kMsgWarning);
    std::remove(path.c_str());
}

TEST(ProgramFiles, ARefusedProgramFileChangesNothingNotEvenTheName)
{
    FakeHost writer;
    writer.name = L"From the file";
    const std::vector<uint8_t> fxp = ProgramFiles::Build(writer, true);
    FakeHost reader;
    // The file itself is valid; it is the host that turns the chunk down. The name must therefore
    // be set after setChunk has succeeded, or it would already have changed here.
    reader.accepts = false;
    std::wstring reason;
    EXPECT_FALSE(ProgramFiles::Apply(reader, true, fxp, reason));
    EXPECT_EQ(reader.name, L"Program 1");
    EXPECT_TRUE(reader.received.empty());
    EXPECT_FALSE(reason.empty());
    // The same file accepted: the name and the chunk both arrive.
    reader.accepts = true;
    EXPECT_TRUE(ProgramFiles::Apply(reader, true, fxp, reason));
    EXPECT_EQ(reader.name, L"From the file");
    EXPECT_EQ(reader.received, writer.chunk);
}

TEST(ProgramFiles, SavingWritesThroughNothingPlantedBesideTheFile)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / ("qx_program_save_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "bank.fxb").string();
    // The old fixed temporary name, planted as a link to a file of someone else's.
    {
        std::ofstream(dir / "victim") << "not to be touched";
    }
    // Anyone opening this name for writing would follow the link and overwrite the victim file.
    fs::create_symlink(dir / "victim", path + ".tmp");
    FakeHost host;
    MessageCapture capture;
    ASSERT_TRUE(ProgramFiles::Save(host, false, path));
    // The second save takes the path of replacing a file, where the first one created it.
    ASSERT_TRUE(ProgramFiles::Save(host, false, path)); // over an existing file
    EXPECT_TRUE(capture.messages().empty());
    std::ifstream victim(dir / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "not to be touched");
    // Exactly one file's worth of bytes: the second save replaced the first and did not append to
    // it.
    EXPECT_EQ(fs::file_size(path), ProgramFiles::Build(host, false).size());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The .tmp entry is the link planted above, still in its place; a temporary file of the save's
    // own would be a fourth name.
    EXPECT_EQ(names, (std::vector<std::string>{"bank.fxb", "bank.fxb.tmp", "victim"}))
        << "no temporary left behind";
    FakeHost other;
    EXPECT_TRUE(ProgramFiles::Load(other, false, path));
    EXPECT_EQ(other.received, host.chunk);
    fs::remove_all(dir);
}

TEST(ProgramFiles, ASaveReplacesOnlyABankOrProgramFileAndMakesNoFolder)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / ("qx_program_refuse_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    FakeHost host;
    const std::vector<uint8_t> bank = ProgramFiles::Build(host, false);
    const auto read = [](const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    // A program file at the name: a bank may take its place.
    ASSERT_TRUE(ProgramFiles::Save(host, true, (dir / "keep.fxp").string()));
    // What counts is that the existing file is of one of the two kinds, not that its kind or its
    // extension fits the new contents.
    ASSERT_TRUE(ProgramFiles::Save(host, false, (dir / "keep.fxp").string()));
    EXPECT_EQ(fs::file_size(dir / "keep.fxp"), bank.size());
    std::ofstream(dir / "notes.fxb") << "the user's notes";
    // Creates the file with no contents. An empty file holds nothing to lose, so it may be
    // replaced.
    std::ofstream(dir / "empty.fxb");
    // The link leads to a valid bank, so its target's contents would pass; the refusal has to come
    // from looking at the name itself.
    fs::create_symlink(dir / "keep.fxp", dir / "link.fxb");
    struct Case
    {
        const char* what;
        fs::path path;
        std::wstring reason; // empty: saved
    };
    // One accepted case, then one for each reason a target is refused. Each reason is the exact
    // tail of the message shown.
    const Case cases[] = {
        {"an empty file", dir / "empty.fxb", L""},
        {"a text file", dir / "notes.fxb",
         L"the file there is not a bank or program file and was left as it is"},
        {"a link to a bank", dir / "link.fxb", L"the name is a link, which is not written through"},
        {"a folder", dir, L"the name is not a file"},
        {"a folder that is gone", dir / "gone" / "bank.fxb", L"its folder does not exist"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that the message count starts at zero every time.
        MessageCapture capture;
        const bool saved = ProgramFiles::Save(host, false, c.path.string());
        EXPECT_EQ(saved, c.reason.empty());
        if (c.reason.empty())
        {
            EXPECT_TRUE(capture.messages().empty());
            EXPECT_EQ(fs::file_size(c.path), bank.size());
            continue;
        }
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0].text, L"Couldn't write file: " + c.path.wstring() + L": " + c.reason);
        EXPECT_EQ(capture.messages()[0].style, kMsgWarning);
    }
    // The refused targets are looked at again after all cases have run: the text is intact, the
    // link is still a link, its target kept its size, and no folder was created.
    EXPECT_EQ(read(dir / "notes.fxb"), "the user's notes");
    EXPECT_TRUE(fs::is_symlink(dir / "link.fxb"));
    EXPECT_EQ(fs::file_size(dir / "keep.fxp"), bank.size());
    EXPECT_FALSE(fs::exists(dir / "gone"));
    size_t temporaries = 0;
    // Adds 1 for each name with ".tmp" anywhere in it, so a leftover is found whatever else its
    // name contains, after successful and refused saves alike.
    for (const auto& e : fs::directory_iterator(dir))
        temporaries += e.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(temporaries, 0u);
    fs::remove_all(dir);
}
