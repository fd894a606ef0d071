// Embedded files: the archive record (whole, truncated, stored), the name
// they are written under, and writing them into their folder: when missing
// or older than the library, left alone otherwise (a module library: unless
// its bytes are the embedded ones), never outside the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/project/imbedded_file.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_exception.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/file_io/guarded_write.h"
#include "qx_vst/platform/file_io/system_path.h"
#include "support/project_writer.h"

using namespace qx;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

// A record as a project stores it; the length may lie.
std::vector<uint8_t> Record(const std::wstring& name, const std::vector<uint8_t>& data, uint32_t length,
                            size_t bytesWritten)
{
    // The writer is given the same document version that Load sets on its reading archive, so a
    // change to one number has to be made to the other as well.
    ProjectWriter w(120500);
    w.begin("imbedded_file");
    w.archive().WriteString(name);
    w.archive() << length;
    // The stored length and the bytes that follow it are set independently, which is how a record
    // can lie: length 7 with 6 bytes written claims one byte more than is there. The min keeps the
    // write inside the vector when a caller asks for more than it holds.
    w.archive().Write(data.data(), std::min(bytesWritten, data.size()));
    return w.bytes();
}

// Runs a stored record through the archive's object reader. The returned raw pointer goes straight
// into a unique_ptr, so the caller owns the object, and an ArchiveException from the read passes
// through to the test.
std::unique_ptr<imbedded_file> Load(const std::vector<uint8_t>& bytes)
{
    Archive ar(bytes);
    ar.setDocumentVersion(120500);
    return std::unique_ptr<imbedded_file>(ar.ReadObjectAs<imbedded_file>());
}

// Reads in binary so no byte is translated. A file that cannot be opened gives an empty vector,
// the same as an empty file, so a test that cares about the difference has to check existence
// separately.
std::vector<uint8_t> ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The temporary stream is closed at the end of the statement, so the text is on file before a
// caller sets the time; a later flush would overwrite that time. Existing content is truncated,
// and a link would be written through to its target.
void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Sorted because directory_iterator gives no fixed order, so results can be compared with a
// literal list. Only the direct entries are named; a subfolder appears as one name.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder "lib" inside a fresh parent, removed afterwards.
class EmbeddedFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so different tests of this fixture work in
        // different folders.
        parent = fs::temp_directory_path() /
                 ("qx_imbedded_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name; a path that
        // does not exist is no error here.
        fs::remove_all(parent);
        folder = parent / "lib";
        fs::create_directories(folder);
        // Extract is handed the folder with its separator already on the end, and the expected
        // paths and messages below are built by appending a file name to this text.
        folderText = folder.wstring() + L"/";
        // The plug-in library beside its folder, built an hour ago.
        library = parent / "lib.so";
        WriteFile(library, "library");
        // Case ages are added to this time. With the library an hour old, a file Extract has just
        // written is newer than it, an age of 2 hours lies an hour ahead of now, and -2 hours
        // means three hours ago.
        libraryTime = fs::last_write_time(library) - std::chrono::hours(1);
        fs::last_write_time(library, libraryTime);
        libraryText = library.wstring();
    }
    void TearDown() override { fs::remove_all(parent); }
    fs::path parent, folder, library;
    fs::file_time_type libraryTime;
    std::wstring folderText, libraryText;
};

// The zero in the middle would end a C string and 0xFF is outside ASCII, so text handling anywhere
// on the way would change the content.
const std::vector<uint8_t> kBytes{'Q', 'X', 0, 1, 2, 0xFF};

} // namespace

TEST(ImbeddedFileRecord, ReadsNameAndBytes)
{
    // The empty vector shows that a length of 0 with nothing after it is a valid record and not a
    // truncated one.
    for (const std::vector<uint8_t>& data : {kBytes, std::vector<uint8_t>{}})
    {
        auto f = Load(Record(L"C:\\mods\\filter.qxm", data, (uint32_t)data.size(), data.size()));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->getName(), L"C:\\mods\\filter.qxm");
        EXPECT_EQ(f->getData(), data);
    }
}

TEST(ImbeddedFileRecord, TruncatedOrInconsistentRecordsThrowTheArchiveError)
{
    struct Case
    {
        const char* name;
        // The length the record claims; the next field is how many of the six bytes of kBytes
        // really follow it.
        uint32_t length;
        size_t written;
    };
    for (const Case& c : {Case{"one byte short", 6, 5}, Case{"no bytes", 6, 0},
                          Case{"huge length", 0xFFFFFFFFu, 6}, Case{"length past the end", 7, 6}})
    {
        SCOPED_TRACE(c.name);
        try
        {
            Load(Record(L"a.qxm", kBytes, c.length, c.written));
            // Reached only if Load returns. FAIL leaves the test function at once, so a case that
            // loads also stops the remaining ones.
            FAIL() << "loaded";
        }
        catch (const ArchiveException& e)
        {
            // Refused before the buffer is sized, naming the file.
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile);
            // The name can be in the message because it precedes the length in the record and has
            // been read by the time the length is found too large.
            EXPECT_NE(std::string(e.what()).find("a.qxm"), std::string::npos) << e.what();
        }
    }
    // Cut inside the name, and before the length.
    std::vector<uint8_t> whole = Record(L"a-long-name.qxm", kBytes, 6, 6);
    // The record ends with a 4-byte length and 6 data bytes. Dropping 6 + 4 + 3 bytes ends it
    // three bytes before the end of the name; dropping 6 + 2 leaves two of the length's four
    // bytes.
    for (size_t cut : {whole.size() - 6 - 4 - 3, whole.size() - 6 - 2})
    {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + (std::ptrdiff_t)cut);
        EXPECT_THROW(Load(part), ArchiveException) << cut;
    }
}

TEST(ImbeddedFileRecord, StoringIsRefused)
{
    Archive out;
    imbedded_file f(L"a.qxm", kBytes);
    try
    {
        // An archive built without bytes is the storing kind, so this call takes the writing path
        // of Serialize, which throws instead of producing a record.
        f.Serialize(out);
        FAIL() << "stored";
    }
    catch (const ArchiveException& e)
    {
        EXPECT_EQ(e.cause(), ArchiveException::Cause::WriteOnly);
    }
}

TEST(ImbeddedFileName, LastComponentOverBothSeparatorsAndNoUnsafeName)
{
    struct Case
    {
        const wchar_t* stored;
        const wchar_t* written; // empty: refused
        // Expected true for the .MID, .wav and .sf2 rows, so letter case does not matter. The row
        // sf2/lib.qxm expects false: the extension of the last component decides, not a folder's
        // name.
        bool inMemory;
    };
    // Folders are cut off before the name is judged, so a ".." in the middle of a path does no
    // harm, as in a\..\b giving b. What remains is refused when it is empty, "." or "..", or holds
    // a colon: C:x.qxm has no separator, so the whole text is the last component and its colon
    // rules it out.
    const Case cases[] = {
        {L"filter.qxm", L"filter.qxm", false},
        {L"C:\\Program Files\\mods\\filter.qxm", L"filter.qxm", false},
        {L"mods/filter.dll", L"filter.dll", false},
        {L"a\\b/c.qxm", L"c.qxm", false}, // the last separator of either kind counts
        {L"../x", L"x", false},
        {L"/etc/x", L"x", false},
        {L"a\\..\\b", L"b", false},
        {L"song.MID", L"song.MID", true},
        {L"samples\\kick.wav", L"kick.wav", true},
        {L"bank.sf2", L"bank.sf2", true},
        {L"sf2/lib.qxm", L"lib.qxm", false},
        {L"", L"", false},
        {L".", L"", false},
        {L"..", L"", false},
        {L"x\\..", L"", false},
        {L"dir/", L"", false},
        {L"C:x.qxm", L"", false},
        {L"x.qxm:stream", L"", false},
    };
    for (const Case& c : cases)
    {
        imbedded_file f(c.stored, kBytes);
        EXPECT_EQ(f.getFileName(), c.written) << std::string(c.stored, c.stored + wcslen(c.stored));
        EXPECT_EQ(f.isKeptInMemory(), c.inMemory) << std::string(c.stored, c.stored + wcslen(c.stored));
    }
    // The explicit length of 7 keeps the zero character and what follows it; built from the
    // literal alone, the string would stop at "a". A name with a zero inside is refused as a
    // whole, not shortened.
    imbedded_file zero(std::wstring(L"a\0b.qxm", 7), kBytes);
    EXPECT_EQ(zero.getFileName(), L"");
}

TEST_F(EmbeddedFolder, WrittenOnceThenLeftAloneWhileUnchanged)
{
    imbedded_file f(L"C:\\mods\\filter.qxm", kBytes);
    std::wstring error;
    const std::wstring path = f.Extract(folderText, libraryText, &error);
    EXPECT_EQ(error, L"");
    // Fatal on a mismatch, because the steps below read and re-date the file at this place.
    ASSERT_EQ(fs::path(path), folder / "filter.qxm");
    EXPECT_EQ(ReadFile(path), kBytes);

    // A second instance finds the same content and writes nothing.
    const auto old = fs::last_write_time(folder / "filter.qxm") - std::chrono::hours(24);
    // A day back makes the file older than the library, so its age alone would call for a new
    // copy. The time still standing after the next Extract shows that equal bytes were enough to
    // leave it alone.
    fs::last_write_time(folder / "filter.qxm", old);
    EXPECT_EQ(imbedded_file(L"filter.qxm", kBytes).Extract(folderText, libraryText), path);
    EXPECT_EQ(fs::last_write_time(folder / "filter.qxm"), old);
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"filter.qxm"})); // no temporary left

    // An empty file is written too.
    EXPECT_EQ(fs::path(imbedded_file(L"empty.txt", {}).Extract(folderText, libraryText)),
              folder / "empty.txt");
    EXPECT_TRUE(fs::exists(folder / "empty.txt"));
    EXPECT_EQ(fs::file_size(folder / "empty.txt"), 0u);
}

TEST_F(EmbeddedFolder, AFileIsWrittenOnlyWhenMissingOrOlderThanTheLibrary)
{
    using std::chrono::hours;
    struct Case
    {
        const char* what;
        bool exists;
        std::string content;
        // Added to libraryTime. The row with 0 hours expects the user's text to stay, so a file
        // must be strictly older than the library to be replaced.
        hours age; // the file's time against the library's
        bool link;
        bool replaced;
    };
    // Built from iterators, so the zero byte inside kBytes is kept.
    const std::string embedded(kBytes.begin(), kBytes.end());
    // The binary row has the same six-byte size as kBytes and differs only in its last byte, 0xFE
    // against 0xFF, so comparing sizes or stopping at the zero would wrongly take it for the same
    // content.
    const Case cases[] = {
        {"missing", false, "", hours(0), false, true},
        {"older, other content", true, "older notes", hours(-2), false, true},
        {"older, other content (binary)", true, std::string("QX\0\1\2\xFE", 6), hours(-2), false, true},
        {"edited after the library", true, "the user's edit", hours(2), false, false},
        {"as new as the library", true, "the user's edit", hours(0), false, false},
        {"older, same content", true, embedded, hours(-2), false, false},
        {"a link, newer", true, "", hours(2), true, true},
    };
    for (const Case& c : cases)
    {
        const fs::path target = folder / "notes.txt";
        // Gives each case an empty start. On a link this removes the link itself and leaves the
        // file it points to.
        fs::remove(target);
        if (c.link)
        {
            WriteFile(parent / "elsewhere", "not ours");
            fs::create_symlink(parent / "elsewhere", target);
        }
        else if (c.exists)
        {
            WriteFile(target, c.content);
            fs::last_write_time(target, libraryTime + c.age);
        }
        // Read back from the file system instead of computed, so rounding of the stored time
        // cannot upset the later comparison. For the missing and link rows the value is a filler:
        // both expect replacement, where it is not looked at.
        const auto before = c.exists && !c.link ? fs::last_write_time(target) : libraryTime;
        std::wstring error;
        EXPECT_EQ(fs::path(imbedded_file(L"notes.txt", kBytes).Extract(folderText, libraryText, &error)), target)
            << c.what;
        EXPECT_EQ(error, L"") << c.what;
        // Checked apart from the content, since reading through a surviving link could show the
        // right bytes while they lay in the other file.
        EXPECT_FALSE(fs::is_symlink(target)) << c.what;
        const std::vector<uint8_t> now = ReadFile(target);
        if (c.replaced)
            EXPECT_EQ(now, kBytes) << c.what;
        else
        {
            EXPECT_EQ(std::string(now.begin(), now.end()), c.content) << c.what;
            EXPECT_EQ(fs::last_write_time(target), before) << c.what << ": not touched";
        }
        EXPECT_EQ(Listing(folder), (std::vector<std::string>{"notes.txt"})) << c.what;
    }
    EXPECT_EQ(ReadFile(parent / "elsewhere"), (std::vector<uint8_t>{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'}))
        << "a link is replaced, not followed";

    // Without a library to compare with, an existing file is never overwritten.
    WriteFile(folder / "notes.txt", "kept");
    // Two days older than the library, so with libraryText passed this file would be overwritten.
    // An empty library path and one that names no file both take that comparison away, and the
    // path of the kept file is still returned.
    fs::last_write_time(folder / "notes.txt", libraryTime - hours(48));
    EXPECT_FALSE(imbedded_file(L"notes.txt", kBytes).Extract(folderText, L"").empty());
    EXPECT_FALSE(imbedded_file(L"notes.txt", kBytes).Extract(folderText, folderText + L"none.so").empty());
    EXPECT_EQ(ReadFile(folder / "notes.txt"), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
}

TEST_F(EmbeddedFolder, CodeItLoadsIsKeptOnlyWhileItsBytesAreTheEmbeddedOnes)
{
    using std::chrono::hours;
    const std::string embedded(kBytes.begin(), kBytes.end());
    // Here, unlike for notes.txt, the age has no say: rows with other bytes expect replacement
    // whether newer, equal or older, and rows with the same bytes expect none. The rule covers
    // .qxm, .qxp, .so and .dll names in any letter case.
    const struct
    {
        const char* what;
        const wchar_t* name;
        std::string content; // what lies there first ("" nothing)
        hours age;           // its time against the library's
        bool replaced;
    } cases[] = {
        {"missing", L"filter.qxm", "", hours(0), true},
        {"planted, newer than the library", L"filter.qxm", "other code", hours(2), true},
        {"planted, as new as the library", L"filter.qxm", "other code", hours(0), true},
        {"older, other bytes", L"filter.qxm", "other code", hours(-2), true},
        {"newer, one byte more", L"filter.qxm", embedded + "!", hours(2), true},
        {"newer, one byte less", L"filter.qxm", embedded.substr(0, embedded.size() - 1), hours(2), true},
        {"newer, the same bytes", L"filter.qxm", embedded, hours(2), false},
        {"older, the same bytes", L"filter.qxm", embedded, hours(-2), false},
        {"the other extension, planted", L"filter.qxp", "other code", hours(2), true},
        {"any letter case, planted", L"FILTER.QXM", "other code", hours(2), true},
        {"a hosted plug-in, planted", L"reverb.so", "other code", hours(2), true},
        {"a hosted plug-in, the same bytes", L"reverb.so", embedded, hours(2), false},
        {"a Windows plug-in, planted", L"Reverb.DLL", "other code", hours(2), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The whole folder goes, not just the target, because the names change from row to row and
        // a leftover would break the count of one entry at the end.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path target = folder / fs::path(c.name);
        if (!c.content.empty())
        {
            WriteFile(target, c.content);
            fs::last_write_time(target, libraryTime + c.age);
        }
        const auto before = c.content.empty() ? libraryTime : fs::last_write_time(target);
        std::wstring error;
        EXPECT_EQ(fs::path(imbedded_file(c.name, kBytes).Extract(folderText, libraryText, &error)), target);
        EXPECT_EQ(error, L"");
        // Holds for every row, as a kept file already has these bytes. Only the file time below
        // can tell a kept file from a rewritten one.
        EXPECT_EQ(ReadFile(target), kBytes);
        if (!c.replaced)
        {
            EXPECT_EQ(fs::last_write_time(target), before) << "not touched";
        }
        EXPECT_EQ(Listing(folder).size(), 1u) << "no temporary left";
    }
    // A planted link is replaced, its target untouched; and with no library
    // time to compare with, a planted library is replaced all the same.
    WriteFile(parent / "elsewhere", "not ours");
    // The loop's last row leaves Reverb.DLL here, so there may be nothing to remove, which
    // fs::remove accepts. create_symlink, in contrast, would throw if the name were taken.
    fs::remove(folder / "filter.qxm");
    fs::create_symlink(parent / "elsewhere", folder / "filter.qxm");
    EXPECT_FALSE(imbedded_file(L"filter.qxm", kBytes).Extract(folderText, libraryText).empty());
    EXPECT_FALSE(fs::is_symlink(folder / "filter.qxm"));
    EXPECT_EQ(ReadFile(parent / "elsewhere"), (std::vector<uint8_t>{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'}));
    // By now the name is a regular file again; were it still the link, this write would land in
    // "elsewhere".
    WriteFile(folder / "filter.qxm", "other code");
    EXPECT_FALSE(imbedded_file(L"filter.qxm", kBytes).Extract(folderText, L"").empty());
    EXPECT_EQ(ReadFile(folder / "filter.qxm"), kBytes);
}

TEST_F(EmbeddedFolder, NamesNeverLeaveTheFolder)
{
    // Each of these reduces to the plain name x. The first pass writes it, and the later ones find
    // it with the same bytes and return the same path.
    for (const wchar_t* name : {L"../x", L"/etc/x", L"a\\..\\x", L"..\\..\\x"})
    {
        const std::wstring path = imbedded_file(name, kBytes).Extract(folderText, libraryText);
        EXPECT_EQ(fs::path(path), folder / "x");
    }
    // A "../x" taken literally would show up here, beside the library.
    EXPECT_EQ(Listing(parent), (std::vector<std::string>{"lib", "lib.so"}));
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"x"}));

    // Not const, since Windows adds its own names below; elsewhere just these six are tried.
    std::vector<const wchar_t*> bad = {L"", L"..", L"x/..", L"dir\\", L"C:x", L"x:y"};
#if defined(_WIN32)
    // Names Windows keeps no file under: devices (with any extension),
    // reserved characters, a trailing dot or space the system would drop.
    for (const wchar_t* name :
         {L"CON", L"nul.sf2", L"Aux.wav", L"com1.mid", L"LPT9.qxm", L"conout$", L"a<b.wav", L"a>b",
          L"say\"hi\".txt", L"a|b.qxm", L"what?.wav", L"all*.sf2", L"bell\x07.wav", L"x.wav.", L"x.wav "})
        bad.push_back(name);
#endif
    for (const wchar_t* name : bad)
    {
        std::wstring error;
        EXPECT_EQ(imbedded_file(name, kBytes).Extract(folderText, libraryText, &error), L"");
        // The message quotes the stored name in full, such as x/.., and not a folder path, as no
        // usable file name came out of it.
        EXPECT_EQ(error, L"Unable to write to VST Plugin Folder: the name is not a plain file name. File: " +
                             std::wstring(name) + L".");
    }
    // The same two listings as before the loop: a refused name leaves no file and no temporary in
    // either folder.
    EXPECT_EQ(Listing(parent), (std::vector<std::string>{"lib", "lib.so"}));
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"x"}));
}

TEST_F(EmbeddedFolder, ADataFolderPathOfMoreThan260CharactersHoldsItsFiles)
{
    // Past Windows' old path limit: every open there takes the long form.
    std::string deep = file_io::Utf8Path(folder);
    // Each round adds 41 characters, so a folder path of 60 grows to 306 in six rounds. The single
    // names stay at 40 characters, which keeps the total length, not the length of one component,
    // as the thing under test.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    // create_directories returns true only if it made something, so this also shows that the deep
    // path was not there before.
    ASSERT_TRUE(fs::create_directories(file_io::SystemPath(deep)));
    const std::wstring deepText = Utf8ToWString(deep) + L"/";
    std::wstring error;
    EXPECT_EQ(imbedded_file(L"long.qxm", kBytes).Extract(deepText, libraryText, &error),
              deepText + L"long.qxm")
        << WStringToUtf8(error);
    EXPECT_TRUE(file_io::HoldsBytes(deep, "long.qxm", kBytes));
    EXPECT_EQ(imbedded_file(L"long.qxm", kBytes).Extract(deepText, libraryText), deepText + L"long.qxm")
        << "found in place the second time";
    // Removed from the inside out, each name in the form that reaches it.
    fs::remove(file_io::SystemPath(deep + "/long.qxm"));
    // Each step cuts the last "/ddd..." component, and the loop ends when the path is back at the
    // fixture's folder, which is left for TearDown. fs::remove deletes only empty folders, so the
    // file has to go first and the folders from the deepest up.
    for (; deep.size() > file_io::Utf8Path(folder).size(); deep.resize(deep.rfind('/')))
        fs::remove(file_io::SystemPath(deep));
}

TEST_F(EmbeddedFolder, AFolderThatCannotBeWrittenGivesAnEmptyPath)
{
    std::wstring error;
    // Extract does not create a missing folder; it reports it and returns an empty path.
    EXPECT_EQ(imbedded_file(L"a.qxm", kBytes).Extract(folderText + L"missing/", libraryText, &error), L"");
    EXPECT_EQ(error, L"Unable to write to VST Plugin Folder: its folder does not exist. File: " + folderText +
                         L"missing/a.qxm.");
    // A folder in the way of the file: the folder stays, nothing else is left.
    fs::create_directories(folder / "b.qxm" / "inside");
    // Without this, the first call's message could still be in the string when the second is
    // checked.
    error.clear();
    EXPECT_EQ(imbedded_file(L"b.qxm", kBytes).Extract(folderText, libraryText, &error), L"");
    EXPECT_EQ(error, L"Unable to write to VST Plugin Folder: the name is not a file. File: " + folderText +
                         L"b.qxm.");
    EXPECT_TRUE(fs::is_directory(folder / "b.qxm"));
    // Extract has failed at this point, so a second entry here would be a temporary it had left
    // behind.
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"b.qxm"}));
}
