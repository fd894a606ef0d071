// "System Command2" from its registered description in a document whose
// application confines names to a data folder as the plug-in's does. A
// recording script named xdg-open stands first on PATH, so nothing opens:
// it writes its argument count and arguments to a log. Opening verbs on a
// file in the folder run it once with the file's path; everything else
// runs nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "qx_vst/controls/gui_modules/system_command.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/process/command_line.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;
namespace fs = std::filesystem;

namespace {

// The plug-in's rule for names: bare or relative names inside the data folder.
class FolderApp : public DocumentApp
{
public:
    explicit FolderApp(std::wstring folder) : folder_(std::move(folder)) {}
    void ExtractEmbeddedFiles(std::vector<EmbeddedFile>&) override {}
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override
    {
        return name.empty() ? std::wstring()
                            : CombinePathAndFileConfined(folder_, name).value_or(std::wstring());
    }
    std::wstring getPluginDataFolder() override { return folder_; }

private:
    std::wstring folder_;
};

struct OpenerRig
{
    fs::path base, data, bin, log;
    std::string oldPath;
    FolderApp* app = nullptr;
    CQuillexDocVST* doc = nullptr;
    CContainer root;
    ui_system_command* cmd = nullptr;

    OpenerRig()
    {
        base = fs::temp_directory_path() / ("qx_syscmd_" + std::to_string(::getpid()));
        fs::remove_all(base);
        data = base / "data";
        bin = base / "bin";
        log = base / "opened.log";
        fs::create_directories(data / "sub");
        fs::create_directories(bin);
        const fs::path script = bin / ui_system_command::kOpener;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> '" << log.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

        app = new FolderApp(Utf8ToWString(data.string() + "/"));
        doc = new CQuillexDocVST(app);
        root.setDocument(doc);
        cmd = dynamic_cast<ui_system_command*>(
            ModuleRegistry::instance().getModuleInfo(L"System Command2")->CreateDocObject());
        root.AddChild(cmd);
        cmd->Activate(true);
    }
    ~OpenerRig()
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        root.setDocument(nullptr);
        delete doc;
        delete app;
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    void Fire(short verb, const std::wstring& name)
    {
        cmd->getCommand().setValue(verb, nullptr);
        cmd->getFileName().setValue(name, nullptr);
        cmd->getTrigger().setValue(true, nullptr);
        cmd->getTrigger().setValue(false, nullptr);
    }
    // The log once every started opener has ended (collected as the timer would).
    std::string Log()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (platform::ReapChildren() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST(SystemCommand, OpeningVerbsHandTheFileToTheOpenerOnceOnRelease)
{
    OpenerRig rig;
    ASSERT_NE(rig.cmd, nullptr);
    std::ofstream(rig.data / "readme.txt") << "hi";
    const std::string path = fs::canonical(rig.data / "readme.txt").string();
    EXPECT_EQ(rig.cmd->getCommand().getMetaData().getText(), L",edit,explore,find,open,print,properties");

    rig.cmd->getCommand().setValue(4, nullptr);
    rig.cmd->getFileName().setValue(L"readme.txt", nullptr);
    rig.cmd->getTrigger().setValue(true, nullptr); // a press alone runs nothing
    EXPECT_EQ(rig.Log(), "");
    rig.cmd->getTrigger().setValue(false, nullptr);
    EXPECT_EQ(rig.Log(), "1|" + path + "\n");
    rig.cmd->getTrigger().setValue(false, nullptr); // no change, nothing more
    EXPECT_EQ(rig.Log(), "1|" + path + "\n");

    // The empty verb is the default action; a value without an item reads as it.
    std::ofstream(rig.data / "sub" / "a b.txt") << "x";
    // Each opener is waited for before the next, so the log keeps their order.
    rig.Fire(0, L"sub/a b.txt");
    const std::string spaced = "1|" + fs::canonical(rig.data / "sub" / "a b.txt").string() + "\n";
    EXPECT_EQ(rig.Log(), "1|" + path + "\n" + spaced);
    rig.Fire(9, L"readme.txt");
    EXPECT_EQ(rig.Log(), "1|" + path + "\n" + spaced + "1|" + path + "\n");
}

TEST(SystemCommand, OtherVerbsAndUnsafeOrMissingFilesRunNothing)
{
    OpenerRig rig;
    ASSERT_NE(rig.cmd, nullptr);
    std::ofstream(rig.data / "readme.txt") << "hi";
    std::ofstream(rig.base / "outside.txt") << "no";
    std::ofstream(rig.data / "tool.sh") << "#!/bin/sh\n";
    fs::permissions(rig.data / "tool.sh", fs::perms::owner_all);
    fs::create_symlink(rig.base / "outside.txt", rig.data / "link.txt");
    for (short verb : {1, 2, 3, 5, 6})
        rig.Fire(verb, L"readme.txt");
    const std::wstring longName(5000, L'a');
    for (const std::wstring& name : {std::wstring(L"../outside.txt"), std::wstring(L"missing.txt"),
                                     std::wstring(L"sub"), std::wstring(L"tool.sh"), std::wstring(L"link.txt"),
                                     std::wstring(L""), Utf8ToWString(rig.base.string() + "/outside.txt"),
                                     std::wstring(L"read\0me.txt", 11), longName + L".txt"})
        rig.Fire(4, name);
    EXPECT_EQ(rig.Log(), "");
}

TEST(SystemCommand, OpenablePathNeedsAFolderAndARealFileInIt)
{
    OpenerRig rig;
    std::ofstream(rig.data / "f.txt") << "x";
    const std::wstring folder = Utf8ToWString(rig.data.string());
    EXPECT_EQ(ui_system_command::OpenablePath(folder + L"/f.txt", folder),
              fs::canonical(rig.data / "f.txt").string());
    EXPECT_EQ(ui_system_command::OpenablePath(folder + L"/f.txt", L""), "");
    EXPECT_EQ(ui_system_command::OpenablePath(folder + L"/f.txt", folder + L"/nope"), "");
    EXPECT_EQ(ui_system_command::OpenablePath(folder, folder), ""); // the folder itself
    // A sibling folder sharing the name's start is not inside.
    fs::create_directories(rig.base / "data2");
    std::ofstream(rig.base / "data2" / "g.txt") << "x";
    EXPECT_EQ(ui_system_command::OpenablePath(folder + L"2/g.txt", folder), "");
}
