// The file chooser over a real folder tree written here: where it starts,
// the entries and filters, OK in open and save mode with the overwrite
// question, the name handed back, bad names, and the process's current
// directory left alone throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/controls/dialogs/file_chooser.h"
#include "qx_vst/engine/text/text_util.h"

using namespace qx;
namespace fs = std::filesystem;

namespace {

struct Tree
{
    fs::path base, data;
    std::wstring wdata, wwav;
    fs::path cwd = fs::current_path();
    Tree()
    {
        base = fs::temp_directory_path() / ("qx_chooser_" + std::to_string(::getpid()));
        fs::remove_all(base);
        data = base / "data";
        for (const char* d : {"wav", "wav/Kits", "wav/ambient", "skins/default", "other"})
            fs::create_directories(data / d);
        for (const char* f : {"wav/b.wav", "wav/A.WAV", "wav/c.txt", "wav/.hidden.wav", "wav/Kits/kick.wav",
                              "skins/default/knob.png", "skins/default/back.bmp", "readme.txt"})
            std::ofstream(data / f) << "x";
        // The chooser keeps '/' between a path's parts on every system.
        wdata = Utf8ToWString(data.generic_string());
        wwav = Utf8ToWString((data / "wav").generic_string());
    }
    ~Tree()
    {
        EXPECT_EQ(fs::current_path(), cwd);
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    FileChooser Wav(bool save, const std::wstring& name = L"") const
    {
        return FileChooser(save, L"Wave", L"wav", wwav, wdata + L"/", name);
    }
};

std::vector<std::wstring> Names(const FileChooser& c)
{
    std::vector<std::wstring> out;
    for (const auto& e : c.entries())
        out.push_back((e.folder ? L"/" : L"") + e.name);
    return out;
}

int32_t IndexOf(const FileChooser& c, const std::wstring& name)
{
    for (size_t i = 0; i < c.entries().size(); ++i)
        if (c.entries()[i].name == name)
            return (int32_t)i;
    return -1;
}

} // namespace

TEST(FileChooser, StartsInTheTypesFolderWithFoldersFirstAndTheFilter)
{
    Tree t;
    FileChooser c = t.Wav(false);
    EXPECT_EQ(c.folder(), t.wwav);
    ASSERT_EQ(c.filters().size(), 2u);
    EXPECT_EQ(c.filters()[0].label, L"Wave (*.wav)");
    EXPECT_EQ(c.filters()[1].label, L"All Files (*.*)");
    EXPECT_EQ(Names(c), (std::vector<std::wstring>{L"/..", L"/ambient", L"/Kits", L"A.WAV", L"b.wav"}));
    c.SelectFilter(1);
    EXPECT_EQ(Names(c),
              (std::vector<std::wstring>{L"/..", L"/ambient", L"/Kits", L"A.WAV", L"b.wav", L"c.txt"}));
    c.SelectFilter(7); // no such row: unchanged
    EXPECT_EQ(c.filterIndex(), 1);

    // A proposal relative to the data folder starts in its folder with its name.
    FileChooser k = t.Wav(false, L"wav\\Kits\\kick.wav");
    EXPECT_EQ(k.folder(), t.wwav + L"/Kits");
    EXPECT_EQ(k.nameBox(), L"kick.wav");
    // Images: bmp and png, under skins/default.
    FileChooser img(false, L"Image", L"bmp", t.wdata, t.wdata, L"knob.png");
    EXPECT_EQ(img.filters()[0].label, L"Image (*.bmp,*.png)");
    EXPECT_EQ(Names(img), (std::vector<std::wstring>{L"/..", L"back.bmp", L"knob.png"}));
    // No extension: all files only. A missing start folder falls back.
    FileChooser all(false, L"", L"", t.wwav, t.wdata, L"nowhere/x.wav");
    EXPECT_EQ(all.filters().size(), 1u);
    EXPECT_EQ(all.folder(), t.wwav);
}

TEST(FileChooser, OpenModeChoosesExistingFilesAndHandsBackRelativeNames)
{
    Tree t;
    FileChooser c = t.Wav(false);
    c.ActivateEntry(IndexOf(c, L"Kits"));
    EXPECT_EQ(c.folder(), t.wwav + L"/Kits");
    c.ActivateEntry(IndexOf(c, L"kick.wav"));
    EXPECT_EQ(c.nameBox(), L"kick.wav");
    c.Ok();
    ASSERT_EQ(c.state(), FileChooser::State::Chosen);
    EXPECT_EQ(c.resultName(), L"wav/Kits/kick.wav");

    FileChooser missing = t.Wav(false);
    missing.SetName(L"nope.wav");
    missing.Ok();
    EXPECT_EQ(missing.state(), FileChooser::State::Open);
    EXPECT_EQ(missing.message(), L"File not found.");
    // Where new names are allowed (a file-name plug's button: a recorder's
    // new take) it is taken; something there that is no file still is not.
    FileChooser take = t.Wav(false);
    take.AllowNewNames(true);
    take.SetName(L"nope.wav");
    take.Ok();
    ASSERT_EQ(take.state(), FileChooser::State::Chosen);
    EXPECT_EQ(take.resultName(), L"wav/nope.wav");
#ifndef _WIN32 // a device file at a full path: Linux's
    FileChooser device = t.Wav(false);
    device.AllowNewNames(true);
    device.SetName(L"/dev/null");
    device.Ok();
    EXPECT_EQ(device.state(), FileChooser::State::Open);
    EXPECT_EQ(device.message(), L"File not found.");
#endif
    FileChooser nowhere = t.Wav(false);
    nowhere.AllowNewNames(true);
    nowhere.SetName(L"nowhere/take.wav");
    nowhere.Ok();
    EXPECT_EQ(nowhere.message(), L"The folder does not exist.");

    // ".." typed goes up; outside the data folder the full path comes back.
    FileChooser up = t.Wav(false);
    up.SetName(L"..");
    up.Ok();
    EXPECT_EQ(up.folder(), t.wdata);
    up.SetName(L"../" + Utf8ToWString(t.data.filename().string()) + L"/readme.txt");
    up.Ok();
    EXPECT_EQ(up.resultName(), L"readme.txt");
    fs::create_directories(t.base / "elsewhere");
    std::ofstream(t.base / "elsewhere" / "x.wav") << "x";
    FileChooser out = t.Wav(false);
    out.SetName(Utf8ToWString((t.base / "elsewhere" / "x.wav").string()));
    out.Ok();
    EXPECT_EQ(out.resultName(), Utf8ToWString((t.base / "elsewhere" / "x.wav").generic_string()));

    FileChooser cancel = t.Wav(false);
    cancel.Cancel();
    EXPECT_EQ(cancel.state(), FileChooser::State::Cancelled);
    EXPECT_EQ(cancel.resultName(), L"");
}

TEST(FileChooser, SaveModeAsksBeforeOverwritingAndAddsTheExtension)
{
    Tree t;
    FileChooser c = t.Wav(true, L"wav/b.wav");
    c.Ok();
    EXPECT_EQ(c.state(), FileChooser::State::AskOverwrite);
    c.AnswerOverwrite(false);
    EXPECT_EQ(c.state(), FileChooser::State::Open);
    c.Ok();
    c.AnswerOverwrite(true);
    EXPECT_EQ(c.state(), FileChooser::State::Chosen);
    EXPECT_EQ(c.resultName(), L"wav/b.wav");

    FileChooser fresh = t.Wav(true);
    fresh.SetName(L"take1");
    fresh.Ok();
    EXPECT_EQ(fresh.state(), FileChooser::State::Chosen);
    EXPECT_EQ(fresh.resultName(), L"wav/take1.wav");
}

TEST(FileChooser, AFileChosenThroughALinkedFolderComesBackWhereItReallyLies)
{
    Tree t;
    fs::create_directories(t.base / "disk" / "takes");
    fs::create_directory_symlink(t.base / "disk", t.data / "big");  // out of the data folder
    fs::create_directory_symlink(t.data / "wav", t.data / "alias"); // back into it
    std::ofstream(t.base / "disk" / "takes" / "old.wav") << "x";
    const struct
    {
        bool save;
        std::wstring name;
        std::wstring result;
    } cases[] = {
        {true, L"big/takes/new", Utf8ToWString((t.base / "disk" / "takes" / "new.wav").string())},
        {false, L"big/takes/old.wav", Utf8ToWString((t.base / "disk" / "takes" / "old.wav").string())},
        {true, L"alias/Kits/take", L"wav/Kits/take.wav"},
        {true, L"wav/Kits/take", L"wav/Kits/take.wav"}, // no link: relative as ever
    };
    for (const auto& c : cases)
    {
        FileChooser chooser = FileChooser(c.save, L"Wave", L"wav", t.wdata, t.wdata + L"/", L"");
        chooser.SetName(c.name);
        chooser.Ok();
        ASSERT_EQ(chooser.state(), FileChooser::State::Chosen) << WStringToUtf8(c.name);
        EXPECT_EQ(chooser.resultName(), c.result) << WStringToUtf8(c.name);
    }
}

TEST(FileChooser, BadNamesAreRefusedWithAMessage)
{
    Tree t;
    for (const std::wstring& bad : {std::wstring(L"a\0b.wav", 7), std::wstring(5000, L'n') + L".wav",
                                    std::wstring(L"no/such/folder/x.wav")})
    {
        FileChooser c = t.Wav(true);
        c.SetName(bad);
        c.Ok();
        EXPECT_EQ(c.state(), FileChooser::State::Open) << bad.size();
        EXPECT_FALSE(c.message().empty());
        EXPECT_EQ(c.resultName(), L"");
    }
    FileChooser empty = t.Wav(false);
    empty.Ok(); // an empty name box does nothing
    EXPECT_EQ(empty.state(), FileChooser::State::Open);
    // A proposal with a NUL or thousands of characters still opens somewhere sane.
    FileChooser odd = t.Wav(false, std::wstring(L"x\0y", 3));
    EXPECT_EQ(odd.folder(), t.wwav);
    FileChooser longName = t.Wav(false, std::wstring(3000, L'q'));
    EXPECT_EQ(longName.folder(), t.wdata + L"");
}
