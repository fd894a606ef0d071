// Modules with programs: program and bank files read and written through a
// container, the preset menu and "PatchCommands" commands, the preset panel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"

using namespace qx;

namespace {

// Its chunk: the program count it covers, then the current program's name.
class ChunkPatchManager : public CPatchManager
{
public:
    using CPatchManager::CPatchManager;
    // Counts chunks read to the end; a chunk refused by an exception leaves it unchanged.
    int32_t reads = 0;
    // The count makes the two kinds distinguishable: 1 for a single program, 128 for a bank.
    void WriteChunk(Archive& ar, bool preset) override
    {
        ar << (int32_t)(preset ? 1 : 128) << getProgramName(-1);
    }
    void ReadChunk(Archive& ar, bool preset) override
    {
        int32_t n = 0;
        ar >> n;
        // The count is checked before the name is read or set, so a chunk of the wrong kind leaves
        // the manager as it was.
        if (n != (preset ? 1 : 128))
            throw ArchiveException(ArchiveException::Cause::BadData, "chunk of the other kind");
        const std::wstring name = ar.ReadString();
        setProgramName(name);
        ++reads;
    }
};

struct Doc : CQuillexDocBase
{
    // What the file dialog returns; false plays a cancelled dialog.
    bool answer = true;
    std::wstring chosen;
    std::vector<std::pair<std::wstring, std::wstring>> asked; // extension, proposal
    // Title and program count of each panel opened; the count is recorded as -1 if the panel is of
    // another kind than kViewPanel.
    std::vector<std::pair<std::wstring, int32_t>> panels;
    // Records the proposed name before overwriting it with the chosen one, since both travel
    // through the same argument.
    bool BrowseForFile(bool, const std::wstring& extension, std::wstring& name) override
    {
        asked.emplace_back(extension, name);
        name = chosen;
        return answer;
    }
    void OpenPanel(CDocOb*, int32_t kind, const std::wstring& title, int32_t count) override
    {
        panels.emplace_back(title, kind == kViewPanel ? count : -1);
    }
};

// A container with its document and a patch manager. The document is declared first so that it is
// destroyed after the container that points to it. The manager is handed over to the container and
// is not deleted here; pm just gives the tests access to its counter.
struct Root
{
    Doc doc;
    CContainer container;
    ChunkPatchManager* pm = new ChunkPatchManager();
    explicit Root(const wchar_t* id = L"ABCD")
    {
        doc.setPluginIdText(id);
        container.setDocument(&doc);
        container.setName(L"Synth");
        container.setPatchManager(pm);
    }
};

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Bytes 41 42 43 44 (hex) give 0x41424344. There is no bounds check: the vector must hold at least
// four bytes from the given offset.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

std::wstring path(const char* name) { return std::filesystem::path(testing::TempDir() + name).wstring(); }

} // namespace

TEST(ProgramCommands, PresetFileOfAContainerByteForByteAndReadBack)
{
    MessageCapture capture;
    Root a;
    const std::wstring file = path("qx_cmd_preset.fxp");
    ASSERT_TRUE(a.container.SaveProgramFile(true, file));
    const std::vector<uint8_t> bytes = fileBytes(std::filesystem::path(file).string());
    const std::vector<uint8_t> chunk = a.container.getChunk(true);
    // The header is 60 bytes: fields up to offset 28, a 28-byte name, then the four-byte chunk
    // size at 56.
    ASSERT_EQ(bytes.size(), 60 + chunk.size());
    // The document's id text "ABCD" as four character codes, the first in the highest byte.
    EXPECT_EQ(be32(bytes, 16), 0x41424344u);
    EXPECT_EQ(be32(bytes, 24), 1u);
    EXPECT_EQ(be32(bytes, 56), chunk.size());
    // The default name of program 0: nine characters and a zero.
    EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 37), "Patch   1");
    EXPECT_EQ(bytes[37], 0);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bytes.begin() + 60));

    Root b;
    // Program 3 would be called "Patch   4" by default, so finding "Patch   1" after the load
    // shows that the name came from the file and went to the current program.
    b.pm->SetProgram(3);
    ASSERT_TRUE(b.container.LoadProgramFile(true, file));
    EXPECT_EQ(b.pm->reads, 1);
    EXPECT_EQ(b.container.getProgramName(), L"Patch   1");
    EXPECT_TRUE(capture.messages().empty());

    // Another plug-in's file is refused with its id, and nothing changes.
    Root other(L"WXYZ");
    EXPECT_FALSE(other.container.LoadProgramFile(true, file));
    // The id is compared before the chunk is handed on, so the reader is not even called.
    EXPECT_EQ(other.pm->reads, 0);
    EXPECT_EQ(other.container.getProgramName(), L"Patch   1");
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"This file not compatible - ABCD");
    std::filesystem::remove(file);
}

TEST(ProgramCommands, BankFilesAndChunksThatCannotBeRead)
{
    MessageCapture capture;
    Root a;
    // A name unlike the default, so that it can be recognised when the bank is read into the
    // second container.
    a.container.setProgramName(L"Bass");
    const std::wstring bank = path("qx_cmd_bank"); // the extension is added
    ASSERT_TRUE(a.container.SaveProgramFile(false, bank));
    const std::string bankPath = std::filesystem::path(bank + L".fxb").string();
    const std::vector<uint8_t> bytes = fileBytes(bankPath);
    const std::vector<uint8_t> chunk = a.container.getChunk(false);
    // A bank header is 100 bytes longer than a program's: its chunk size sits at 156 and the chunk
    // starts at 160.
    ASSERT_EQ(bytes.size(), 160 + chunk.size());
    EXPECT_EQ(be32(bytes, 4), 0u);
    EXPECT_EQ(be32(bytes, 8), 0x46424368u);
    EXPECT_EQ(be32(bytes, 24), 128u);
    EXPECT_EQ(be32(bytes, 156), chunk.size());

    Root b;
    // Loading takes the name without its extension too, and finds the file that the save made.
    ASSERT_TRUE(b.container.LoadProgramFile(false, bank));
    EXPECT_EQ(b.container.getProgramName(), L"Bass");
    // A bank's chunk handed over as a program's is refused by its reader.
    EXPECT_FALSE(b.container.setChunk(chunk.data(), (int32_t)chunk.size(), true));
    // Three bytes are too few even for the four-byte count at the front.
    EXPECT_FALSE(b.container.setChunk(chunk.data(), 3, false));
    // setChunk reports failure by its return value alone; the message box belongs to loading from
    // a file.
    EXPECT_TRUE(capture.messages().empty());

    // A file whose chunk the container cannot read is reported, not applied.
    std::vector<uint8_t> broken = bytes;
    // Offset 163 is the fourth byte of the chunk and so the last byte of its count, which is then
    // no longer 128. The header and its sizes stay valid, so the refusal comes from the chunk's
    // reader.
    broken[163] = 2; // the program count inside the chunk
    const std::string brokenPath = std::filesystem::path(path("qx_cmd_broken.fxb")).string();
    std::ofstream(brokenPath, std::ios::binary)
        .write((const char*)broken.data(), (std::streamsize)broken.size());
    Root c;
    EXPECT_FALSE(c.container.LoadProgramFile(false, path("qx_cmd_broken.fxb")));
    EXPECT_EQ(c.pm->reads, 0);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"This file's program data could not be read");
    std::filesystem::remove(bankPath);
    std::filesystem::remove(brokenPath);
}

TEST(ProgramCommands, PatchCommandsAskForTheFileWithAProposedName)
{
    MessageCapture capture;
    Root r;
    r.container.setProgramName(L"Lead");
    // The dialog answers with this path whatever name was proposed to it.
    r.doc.chosen = path("qx_cmd_inst.fxp");
    r.container.OnPatchCommand(3); // "Save Inst"
    ASSERT_EQ(r.doc.asked.size(), 1u);
    // A single program is proposed as container name, dash, program name; a bank, below, as the
    // container name alone.
    EXPECT_EQ(r.doc.asked[0], (std::pair<std::wstring, std::wstring>{L"fxp", L"Synth - Lead"}));
    EXPECT_TRUE(std::filesystem::exists(r.doc.chosen));

    r.doc.chosen = path("qx_cmd_all.fxb");
    r.container.OnPatchCommand(5); // "Save Bank"
    EXPECT_EQ(r.doc.asked[1], (std::pair<std::wstring, std::wstring>{L"fxb", L"Synth"}));
    EXPECT_TRUE(std::filesystem::exists(r.doc.chosen));

    // Changed in memory after the save, so that "Lead" can come back only from the file.
    r.container.setProgramName(L"Changed");
    r.doc.chosen = path("qx_cmd_inst.fxp");
    r.container.OnPatchCommand(2); // "Load Inst"
    EXPECT_EQ(r.container.getProgramName(), L"Lead");

    // A cancelled dialog does nothing and says nothing.
    r.doc.answer = false;
    // Commands 4 and 3 each open a dialog and stop at the cancel. Command 99 is unknown and asks
    // for nothing, so the three earlier dialogs plus these two make five.
    r.container.OnPatchCommand(4);
    r.container.OnPatchCommand(3);
    r.container.OnPatchCommand(99);
    EXPECT_EQ(r.doc.asked.size(), 5u);
    EXPECT_TRUE(capture.messages().empty());
    std::filesystem::remove(path("qx_cmd_inst.fxp"));
    std::filesystem::remove(path("qx_cmd_all.fxb"));
}

namespace {
// A manager that writes no chunk: saving is disabled.
class SilentPatchManager : public CPatchManager
{
public:
    void WriteChunk(Archive&, bool) override {}
};
} // namespace

TEST(ProgramCommands, ASaveNamedThroughALinkInTheDataFolderWritesNothingOutsideAndSaysSo)
{
    namespace fs = std::filesystem;
    // A document whose names lie in a data folder, as the plug-in's do.
    struct DataDoc : Doc
    {
        std::wstring folder;
        std::wstring getPluginDataFolder() override { return folder; }
        // The base class resolves the name first, then the result is confined to the folder. A
        // name that would leave the folder has no value and becomes an empty string.
        std::wstring ResolveFileName(const std::wstring& name, const std::wstring& extension) override
        {
            return CombinePathAndFileConfined(folder, CQuillexDocBase::ResolveFileName(name, extension))
                .value_or(std::wstring());
        }
    };
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path base = fs::path(testing::TempDir()) / ("qx_cmd_linked_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "data" / "sub");
    fs::create_directories(base / "theirs");
    // The link lies inside the data folder but leads out of it, so the name "evil/bank" looks
    // confined as text and is not so on disk.
    fs::create_directory_symlink(base / "theirs", base / "data" / "evil");
    MessageCapture capture;
    DataDoc doc;
    doc.setPluginIdText(L"ABCD");
    Root a;
    // The closing slash matters: the expected message below is built by appending the file name
    // directly to this folder.
    doc.folder = (base / "data").wstring() + L"/";
    // Replaces the document that Root set up. This one is declared before the container and so
    // outlives it.
    a.container.setDocument(&doc);
    EXPECT_FALSE(a.container.SaveProgramFile(false, L"evil/bank"));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text,
              L"Couldn't write file: " + doc.folder +
                  L"evil/bank.fxb: a folder in the name is a link, which is not followed");
    EXPECT_TRUE(fs::is_empty(base / "theirs"));
    // A real subfolder is accepted, which shows that the refusal was about the link and not about
    // a folder in the name.
    EXPECT_TRUE(a.container.SaveProgramFile(false, L"sub/bank"));
    // More than the 160-byte header, so a chunk was written as well.
    EXPECT_GT(fs::file_size(base / "data" / "sub" / "bank.fxb"), 160u);
    // Still the one message from the refused save.
    EXPECT_EQ(capture.messages().size(), 1u);
    fs::remove_all(base);
}

TEST(ProgramCommands, SaveWithoutChunkKeepsAnExistingFile)
{
    MessageCapture capture;
    Doc doc;
    CContainer root;
    root.setDocument(&doc);
    root.setPatchManager(new SilentPatchManager());
    const std::string file = std::filesystem::path(path("qx_cmd_keep.fxp")).string();
    // Known contents at the target, so that truncating or replacing the file would be noticed.
    std::ofstream(file, std::ios::binary) << "keep";
    // With nothing in the chunk, the save gives up before it touches the file.
    EXPECT_FALSE(root.SaveProgramFile(true, path("qx_cmd_keep.fxp")));
    EXPECT_EQ(fileBytes(file), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"Save Disabled by plugin");
    std::filesystem::remove(file);
}

TEST(ProgramCommands, PresetFileOfAProjectWithoutParameters)
{
    // The container's own patch manager: its chunk holds the version, no
    // parameters, one name.
    MessageCapture capture;
    Doc doc;
    doc.setPluginIdText(L"ABCD");
    CContainer root;
    root.setDocument(&doc);
    // No patch manager is set by hand here, so the container works with the one it provides
    // itself.
    root.Activate(true);
    const std::wstring file = path("qx_cmd_empty.fxp");
    ASSERT_TRUE(root.SaveProgramFile(true, file));
    const std::vector<uint8_t> bytes = fileBytes(std::filesystem::path(file).string());
    // The header's 60 bytes and a chunk of 34, the same length that the size field at 56 must
    // state.
    ASSERT_EQ(bytes.size(), 60u + 34u);
    EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 37), "Patch   1");
    EXPECT_EQ(bytes[37], 0);
    EXPECT_EQ(be32(bytes, 56), 34u);
    EXPECT_TRUE(capture.messages().empty());
    std::filesystem::remove(file);
}

namespace {

// A module with programs that only records what it is asked.
struct Programs : CUG_with_patches
{
    std::vector<int32_t> selected;
    void setProgram(int32_t n) override { selected.push_back(n); }
    std::wstring getProgramNameIndexed(int32_t n) override { return L"P" + std::to_wstring(n); }
};

} // namespace

TEST(ProgramCommands, MenuCommandsAndThePresetPanel)
{
    Programs m;
    // CMD_SELECT_PROGRAM_0 is 34927, so the valid commands run from 34927 to 35054 and select
    // programs 0 to 127; 35055 is the first one outside.
    m.OnCommand(0, CMD_SELECT_PROGRAM_0 + 5, 0, 0);
    m.OnCommand(0, CMD_SELECT_PROGRAM_0 + 127, 0, 0);
    m.OnCommand(0, 35055, 0, 0); // past the last program: not a selection
    EXPECT_EQ(m.selected, (std::vector<int32_t>{5, 127}));

    const auto menu = m.getProgramMenu();
    ASSERT_EQ(menu.size(), 128u);
    // Command ids count from the base, while the label shows the program number counted from 1.
    EXPECT_EQ(menu[0], (std::pair<int32_t, std::wstring>{34927, L"1:P0"}));
    EXPECT_EQ(menu[127], (std::pair<int32_t, std::wstring>{35054, L"128:P127"}));
    EXPECT_EQ(m.getProgramNameList().substr(0, 6), L"P0,P1,");
    // Each name is followed by a comma, the last one included.
    EXPECT_EQ(m.getProgramNameList().back(), L',');

    // A container names its programs by default and keeps the menu commands to itself.
    Root r;
    const auto names = r.container.getProgramMenu();
    EXPECT_EQ(names.front().second, L"1:Patch   1");
    EXPECT_EQ(names.back().second, L"128:Patch 128");
    // The same command that selected program 5 above leaves the container on program 0.
    r.container.OnCommand(0, CMD_SELECT_PROGRAM_0 + 5, 0, 0);
    EXPECT_EQ(r.container.getCurrentProgram(), 0);

    EXPECT_EQ(r.container.getPresetPanelText(), L"1 Patch   1");
    r.container.setEditButtonSize(30, 12);
    // The button's corner is at 96, 20; adding the size 30 by 12 gives the right and bottom edges
    // 126 and 32.
    EXPECT_EQ(r.container.getEditRect(), DocRect({96, 20, 126, 32}));
    // The point 100, 25 lies inside that rectangle: the click opens the panel and returns false.
    // True is returned for the menu triangle.
    EXPECT_FALSE(r.container.OnPresetPanelClick(100, 25));
    ASSERT_EQ(r.doc.panels.size(), 1u);
    EXPECT_EQ(r.doc.panels[0], (std::pair<std::wstring, int32_t>{L"Synth", 128}));
    EXPECT_TRUE(r.container.OnPresetPanelClick(118, 6)); // the program menu's triangle
    // Just beside the triangle and outside the button, so neither the menu nor another panel
    // opens.
    EXPECT_FALSE(r.container.OnPresetPanelClick(117, 2));
    EXPECT_EQ(r.doc.panels.size(), 1u);
}
