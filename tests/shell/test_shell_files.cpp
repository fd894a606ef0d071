// The application's files: the folder beside the library, the project's
// embedded files written there (confined) or kept in memory, and opening
// files with the fallback to memory.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "shell/shell_rig.h"
#include "support/temp_folder.h"

using namespace qx;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string ReadAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also proves that the file exists.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return ReadAll(in);
}

// Five entries that meet different fates: "filters.qxm" and "escape.txt" go to disk, while
// "kick.wav", ".." and "song.mid" stay in memory. The list is built anew on each call because
// ExtractEmbeddedFiles empties the vector it is given.
std::vector<EmbeddedFile> ProjectFiles()
{
    return {
        {L"filters.qxm", Bytes("module library")},
        {L"kick.wav", Bytes("RIFF kick")},
        {L"..\\..\\escape.txt", Bytes("confined")},
        {L"..", Bytes("refused")},
        {L"song.mid", Bytes("MThd")},
    };
}

} // namespace

TEST(ShellFiles, EmbeddedFilesAreWrittenIntoTheFolderBesideTheLibraryOrKeptInMemory)
{
    TempFolder tmp;
    // The data folder's path is the library's path without its extension:
    // ".../plugins/demo_synth.so" gives ".../plugins/demo_synth". Only the parent "plugins" is
    // made here, so the folder itself has to come from the extraction.
    const std::string lib = (tmp.path / "plugins" / "demo_synth.so").string();
    fs::create_directories(tmp.path / "plugins");
    const fs::path folder = tmp.path / "plugins" / "demo_synth";
    // Declared outside both inner scopes so that it gathers the messages of both instances for the
    // count at the end.
    MessageCapture messages;
    {
        Plugin p(NoteSynth, 2, 0, lib);
        auto files = ProjectFiles();
        p.app().ExtractEmbeddedFiles(files);
        EXPECT_TRUE(files.empty());
        ASSERT_TRUE(fs::is_directory(folder)) << "made when missing";
        EXPECT_EQ(ReadFile(folder / "filters.qxm"), "module library");
        EXPECT_EQ(ReadFile(folder / "escape.txt"), "confined") << "only the last name component";
        // Two levels up from "plugins/demo_synth" is the temporary root, so this is where
        // "..\..\escape.txt" would land if its path were followed.
        EXPECT_FALSE(fs::exists(tmp.path / "escape.txt"));
        EXPECT_FALSE(fs::exists(folder / "kick.wav")) << "audio and MIDI stay in memory";
        EXPECT_FALSE(fs::exists(folder / "song.mid"));
        std::vector<std::wstring> kept;
        for (const auto& f : p.app().getEmbeddedFiles())
            kept.push_back(f.name);
        // The kept files stay in project order. The refused ".." is among them: a file that cannot
        // be written stays available in memory.
        EXPECT_EQ(kept, (std::vector<std::wstring>{L"kick.wav", L"..", L"song.mid"}));
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(folder))
            entries += e.is_regular_file();
        EXPECT_EQ(entries, 2u) << "no temporary files left";
        // The module library among them is offered to the registry; the text file is not kept.
        const auto& modules = ModuleRegistry::instance().getModuleFiles();
        EXPECT_NE(std::find(modules.begin(), modules.end(), p.app().getPluginDataFolder() + L"filters.qxm"),
                  modules.end());
        for (const std::wstring& m : modules)
            EXPECT_EQ(m.find(L"escape.txt"), std::wstring::npos);
        // Every written file is known by its path: hosted VST plug-ins are found among them.
        const auto& known = ModuleRegistry::instance().getKnownFiles();
        for (const wchar_t* written : {L"filters.qxm", L"escape.txt"})
            EXPECT_NE(std::find(known.begin(), known.end(), p.app().getPluginDataFolder() + written),
                      known.end())
                << WStringToUtf8(written);

        // Opening: from disk first, then from memory by file name in any case.
        auto disk = p.app().OpenFile(L"filters", L"qxm");
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(ReadAll(*disk), "module library");
        // The folder part is dropped and case is ignored, so "Samples\KICK.WAV" finds the embedded
        // "kick.wav".
        auto wav = p.app().OpenFile(L"Samples\\KICK.WAV", L"");
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(ReadAll(*wav), "RIFF kick");
        auto mid = p.app().OpenFile(L"song", L"mid");
        ASSERT_NE(mid, nullptr);
        EXPECT_EQ(ReadAll(*mid), "MThd");
        EXPECT_EQ(p.app().OpenFile(L"snare.wav", L""), nullptr);
        // A full path (a file the user chose elsewhere) is read as given;
        // a relative name never leaves the folder.
#if !defined(_WIN32) // a full path is one from the root '/' (a drive path is refused)
        std::ofstream(tmp.path / "outside.txt") << "the user's own";
        auto outside = p.app().OpenFile(Utf8ToWString((tmp.path / "outside").string()), L"txt");
        ASSERT_NE(outside, nullptr);
        EXPECT_EQ(ReadAll(*outside), "the user's own");
#endif
        // Seen from "plugins/demo_synth", this name leads to the "outside.txt" just written in the
        // temporary root, so a null result there means the name was refused and not merely that no
        // file was found.
        EXPECT_EQ(p.app().OpenFile(L"../../outside.txt", L""), nullptr);
        EXPECT_EQ(p.app().OpenFile(L"plugins/../../outside", L"txt"), nullptr);

        // A second load in the same instance keeps the files it has.
        auto again = std::vector<EmbeddedFile>{{L"other.wav", Bytes("x")}};
        // The vector is emptied here too, but its "other.wav" is dropped: the count below stays at
        // the three files kept by the first load.
        p.app().ExtractEmbeddedFiles(again);
        EXPECT_TRUE(again.empty());
        EXPECT_EQ(p.app().getEmbeddedFiles().size(), 3u);
    }
    // Another instance of the same library writes nothing again, yet still
    // serves its audio files from memory.
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the second instance starts. It differs from the embedded bytes, so a rewrite would show.
        std::ofstream(folder / "filters.qxm", std::ios::trunc) << "changed by the user";
        Plugin second(NoteSynth, 2, 0, lib);
        // Embedded files are held by each instance, so the second one needs the project's list
        // again to serve "kick.wav".
        auto files = ProjectFiles();
        second.app().ExtractEmbeddedFiles(files);
        EXPECT_EQ(ReadFile(folder / "filters.qxm"), "changed by the user");
        auto wav = second.app().OpenFile(L"kick.wav", L"");
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(ReadAll(*wav), "RIFF kick");
    }
    // What is told: the name ".." is refused (once), and the stand-in
    // "filters.qxm" is no library.
    size_t refused = 0;
    for (const auto& m : messages.messages())
    {
        // Matched in full, so the refusal has a fixed text without the offending name. Every other
        // message must be a failed module load that names "filters.qxm"; how many of those come is
        // left open.
        if (m.text == L"Unable to write to VST Plugin Folder: the name is not a plain file name. File: ...")
        {
            ++refused;
            EXPECT_EQ(m.style, kMsgError);
            continue;
        }
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(m.text.rfind(L"Can't load Module:", 0), 0u) << WStringToUtf8(m.text);
        EXPECT_NE(m.text.find(L"filters.qxm"), std::wstring::npos) << WStringToUtf8(m.text);
    }
    EXPECT_EQ(refused, 1u);
}

// Calls the static writer directly with three existing files: older with equal bytes, older with
// different bytes, and newer with different bytes. Only the second is overwritten, yet all three
// return the file's path; an empty string is the answer for a refused name.
TEST(ShellFiles, AnExistingFileIsReplacedOnlyWhenOlderThanTheLibraryAndDifferent)
{
    TempFolder tmp;
    const fs::path folder = tmp.path / "lib";
    fs::create_directories(folder);
    std::ofstream(tmp.path / "lib.so") << "library";
    const auto built = fs::last_write_time(tmp.path / "lib.so");
    std::ofstream(folder / "same.qxm") << "same";
    std::ofstream(folder / "stale.qxm") << "an older library";
    std::ofstream(folder / "edited.txt") << "the user's edit";
    // Times are set a whole hour from the library's, so the outcome does not depend on how fast
    // the test runs or how finely the file system keeps time.
    const auto sameTime = built - std::chrono::hours(1);
    fs::last_write_time(folder / "same.qxm", sameTime);
    fs::last_write_time(folder / "stale.qxm", built - std::chrono::hours(1));
    fs::last_write_time(folder / "edited.txt", built + std::chrono::hours(1));

    // The writer appends the name straight to the folder, so the closing separator must be there.
    const std::wstring dir = folder.wstring() + L"/";
    const std::wstring lib = (tmp.path / "lib.so").wstring();
    EXPECT_EQ(CQuillexAppVST::WriteEmbeddedFile({L"same.qxm", Bytes("same")}, dir, lib), dir + L"same.qxm");
    // The bytes are equal either way, so only the unchanged time can show that nothing was
    // written.
    EXPECT_EQ(fs::last_write_time(folder / "same.qxm"), sameTime) << "not rewritten";
    EXPECT_EQ(CQuillexAppVST::WriteEmbeddedFile({L"stale.qxm", Bytes("embedded")}, dir, lib),
              dir + L"stale.qxm");
    EXPECT_EQ(ReadFile(folder / "stale.qxm"), "embedded");
    EXPECT_EQ(CQuillexAppVST::WriteEmbeddedFile({L"edited.txt", Bytes("embedded")}, dir, lib),
              dir + L"edited.txt");
    EXPECT_EQ(ReadFile(folder / "edited.txt"), "the user's edit");
    // Names are judged by their last component: "a/" leaves an empty one and "a\.." leaves "..",
    // so both are refused like the bare forms.
    for (const wchar_t* refused : {L"", L".", L"..", L"a/", L"a\\.."})
        EXPECT_EQ(CQuillexAppVST::WriteEmbeddedFile({refused, Bytes("x")}, dir, lib), L"") << refused;
}

TEST(ShellFiles, AFolderThatCannotBeMadeIsReportedAndTheFilesStayInMemory)
{
    TempFolder tmp;
    // A regular file in the place of a parent directory makes creating the folder fail even for a
    // privileged user, which removing write permission would not ensure.
    std::ofstream(tmp.path / "not_a_folder") << "a file where the library's folder would go";
    const std::string lib = (tmp.path / "not_a_folder" / "demo.so").string();
    MessageCapture messages;
    Plugin p(NoteSynth, 2, 0, lib);
    auto files = ProjectFiles();
    p.app().ExtractEmbeddedFiles(files);
    // One message stands for the whole folder, not one for each of the five files, and the name
    // ".." draws no message of its own here.
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text,
              L"Unable to write to VST Plugin Folder. Ensure folder's Write and Modify "
              L"permissions are enabled . Folder: " +
                  p.app().getPluginDataFolder() + L".");
    EXPECT_EQ(messages.messages()[0].style, kMsgError);
    EXPECT_EQ(p.app().getEmbeddedFiles().size(), 5u);
    // A module library would normally be read from disk; here the same call falls back to the copy
    // in memory.
    auto lib2 = p.app().OpenFile(L"filters.qxm", L"");
    ASSERT_NE(lib2, nullptr);
    EXPECT_EQ(ReadAll(*lib2), "module library");
}

// The folder is derived from the path text alone: "/opt/plugins/demo_synth.so" becomes
// "/opt/plugins/demo_synth/", and the test creates nothing there.
TEST(ShellFiles, FileTypesDefaultToTheDataFolderAndUnknownExtensionsGetARow)
{
    Plugin p(NoteSynth, 2, 0, "/opt/plugins/demo_synth.so");
    CQuillexAppVST& app = p.app();
    const auto& rows = app.getFileTypes();
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0].extension, L"*");
    EXPECT_EQ(rows[2].name, L"Quillex Files");
    EXPECT_EQ(rows[10].name, L"Embeddable Files");
    for (const FileType& t : rows)
        EXPECT_EQ(t.folder, L"/opt/plugins/demo_synth/");
    EXPECT_EQ(app.findFileType(L"SF2").name, L"SoundFont Files");
    // Looking up an unknown extension adds a row, named with the spelling first asked for, so the
    // table grows from 11 to 12. "SF2" above matched an existing row and added none.
    EXPECT_EQ(app.findFileType(L"Xyz").name, L"Xyz Files");
    EXPECT_EQ(app.getFileTypes().size(), 12u);
    // The comparison is by address: "XYZ" must find the very row made for "Xyz", whatever the
    // case, and the count below confirms that no second one was added.
    EXPECT_EQ(&app.findFileType(L"XYZ"), &app.getFileTypes().back());
    EXPECT_EQ(app.getFileTypes().size(), 12u);
}
