// A hosted plug-in's requests answered by the dialogs drawn in the editor:
// "Edit..." of a hosted parameter opens "Assign Controller" over its
// automation source; the plug-in's own file request (the test fixture asks
// through audioMasterOpenFileSelector) is answered by the drawn chooser
// while the plug-in waits in its call; the menu's bank and program commands
// save and load through the chooser. The fixture (tests/vst_hosted_fixture)
// is loaded by a real module under a root container of a document.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controls/dialog_stage_rig.h"
#include "qx_vst/controls/dialogs/dialog_faces.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/values/engine_types.h"

using namespace qx;
using qx::test::DialogStageRig;
using qx::test::Id;
using qx::test::SourceRow;
namespace fs = std::filesystem;

namespace {

// A data folder holding two files; names resolve into it as the plug-in's do.
struct DataDoc : CQuillexDocBase
{
    fs::path base = fs::temp_directory_path() / ("qx_vst_requests_" + std::to_string(::getpid()));
    fs::path data = base / "data";
    fs::path plugins = base / "plugins";
    int browsedAtOnce = 0;
    std::wstring answerAtOnce; // what BrowseForFile chooses without an editor (empty: Cancel)
    DataDoc()
    {
        fs::create_directories(data);
        fs::create_directories(plugins);
        for (const char* f : {"a.wav", "a_rather_long_sample_name.wav"})
            std::ofstream(data / f) << "x";
    }
    ~DataDoc() override { fs::remove_all(base); }
    std::wstring getPluginDataFolder() override { return data.wstring(); }
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring& extension) override
    {
        const std::wstring file = CQuillexDocBase::ResolveFileName(name, extension);
        return file.empty() ? file : data.wstring() + L"/" + file;
    }
    bool BrowseForFile(bool, const std::wstring&, std::wstring& name) override
    {
        ++browsedAtOnce;
        name = answerAtOnce;
        return !answerAtOnce.empty();
    }
};

// Runs `act` when the host delivers its posted command: from inside the
// pump the file request waits in, as a user's input arrives there.
struct Later : platform::Window
{
    std::function<void()> act;
    void HandleMessage(platform::WindowMessage& m) override
    {
        if (m.type == platform::MessageType::Command && act)
        {
            auto run = std::move(act);
            act = nullptr;
            run();
        }
        else
            DefaultHandling(m);
    }
};

struct HostedRig
{
    DataDoc doc;
    DialogStageRig editor{{420, 340}, &doc};
    CContainer root;
    Ctl_VST_Plugin* module = new Ctl_VST_Plugin();
    Later later;

    HostedRig()
    {
        Ctl_VST_Plugin::setPluginFolder(doc.plugins.wstring());
        fs::copy_file(QX_HOSTED_FIXTURE, doc.plugins / "fixture.so", fs::copy_options::overwrite_existing);
        root.setDocument(&doc);
        root.AddChild(module);
        for (CDocOb* o : {(CDocOb*)&root, (CDocOb*)module})
            doc.getRegistry().RegisterNew(o);
        module->LoadFromPath(L"fixture.so");
        later.Create(&editor.top, {0, 0, 0, 0}, platform::WS_CHILD, 0);
    }
    DialogStage* stage() { return DialogStage::For(&doc); }
    template <class D> D* current()
    {
        DialogStage* s = stage();
        return s ? dynamic_cast<D*>(s->current()) : nullptr;
    }
    void menu(int32_t parameter, int32_t item)
    {
        module->getParameterRecord(parameter)->setValueRaw(PF_MENU_SELECTION, -1, &item, 4);
    }
    // The fixture asks for a file into a buffer of `size` bytes; its answer
    // and the buffer as it was left.
    struct Request
    {
        int32_t answer;
        std::string path;
        char after; // the byte past the buffer
    };
    Request request(int32_t size)
    {
        const int32_t answer = (int32_t)module->getWrapper().dispatch(vst2::effVendorSpecific, 1, size);
        return read(answer, size);
    }
    Request read(int32_t answer, int32_t size)
    {
        char buffer[256] = {};
        module->getWrapper().dispatch(vst2::effVendorSpecific, 2, 0, buffer);
        const size_t n = strnlen(buffer, (size_t)std::max(size, 0));
        return {answer,
                std::string(buffer, n == (size_t)size ? 0 : n) + (n == (size_t)size ? "<unterminated>" : ""),
                size >= 0 && size < 256 ? buffer[size] : '?'};
    }
    // While the request waits: the chooser gets `name` typed, then the keys.
    void answerWith(const std::wstring& name, std::vector<uint32_t> keys, std::function<void()> meanwhile = {})
    {
        later.act = [this, name, keys, meanwhile] {
            auto* d = current<FileChooserDialog>();
            ASSERT_NE(d, nullptr) << "no chooser while the plug-in waits";
            if (meanwhile)
                meanwhile();
            d->nameEdit().setText(name);
            for (uint32_t key : keys)
            {
                editor.host->InjectKey(true, key, key == platform::VK_RETURN ? u'\r' : u'\x1b', 0);
                editor.host->InjectKey(false, key, 0, 0);
            }
        };
        later.PostCommand(1);
    }
};

} // namespace

TEST(HostedParameterEdit, EditOpensAssignControllerOverTheSourceAndClearEmptiesIt)
{
    HostedRig r;
    ASSERT_TRUE(r.module->getWrapper().isLoaded());
    parameter_vst* reso = r.module->getParameterRecord(1);
    const int32_t nrpn = Id(4, 300);
    reso->setValueRaw(PF_AUTOMATION, -1, &nrpn, 4);

    r.menu(1, 1); // "Edit..."
    r.editor.host->Pump();
    AssignControllerDialog* d = r.current<AssignControllerDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sourceList().getCurSel(), SourceRow(L"NRPN"));
    EXPECT_EQ(d->numberEdit().text(), L"300");
    // Native windows (a plug-in's own editor) keep out of the dialog's place while it is open.
    const platform::Point corner =
        d->getParent()->clientToScreen({d->getWindowRect().left, d->getWindowRect().top});
    EXPECT_EQ(r.editor.host->coveredRect(), d->getWindowRect().movedTo(corner.x, corner.y));
    // A choice applies at once; Escape restores the opening's source.
    r.editor.ClickRow(d->sourceList(), SourceRow(L"CC"));
    r.editor.ClickRow(d->controllerList(), 0);
    r.editor.Key(platform::VK_HOME);
    r.editor.ClickRow(d->controllerList(), 7);
    EXPECT_EQ(reso->getAutomationSource(), Id(2, 7));
    r.editor.Key(platform::VK_ESCAPE);
    EXPECT_EQ(reso->getAutomationSource(), nrpn);
    EXPECT_EQ(r.current<AssignControllerDialog>(), nullptr);
    EXPECT_TRUE(r.editor.host->coveredRect().isEmpty());
    r.editor.host->Pump();

    // Again, chosen and kept with Enter; only this parameter changes.
    r.menu(1, 1);
    r.editor.host->Pump();
    d = r.current<AssignControllerDialog>();
    ASSERT_NE(d, nullptr);
    r.editor.ClickRow(d->sourceList(), SourceRow(L"Bender"));
    r.editor.Key(platform::VK_RETURN, u'\r');
    EXPECT_EQ(reso->getAutomationSource(), Id(6, 0));
    EXPECT_EQ(r.module->getParameterRecord(0)->getAutomationSource(), -1);
    r.editor.host->Pump();

    // "Clear"; items past the menu open nothing.
    for (int32_t item : {2, 0, 3, -1})
        r.menu(1, item);
    r.editor.host->Pump();
    EXPECT_EQ(reso->getAutomationSource(), -1);
    EXPECT_EQ(r.stage()->current(), nullptr);
}

TEST(HostedFileRequest, TheDrawnChooserAnswersWhileThePluginWaits)
{
    HostedRig r;
    ASSERT_TRUE(r.module->getWrapper().isLoaded());
    const std::string data = r.doc.data.string();
    const std::string full = data + "/a_rather_long_sample_name.wav";
    constexpr uint32_t Enter = platform::VK_RETURN, Escape = platform::VK_ESCAPE;
    struct Case
    {
        const char* what;
        int32_t size;
        const wchar_t* name;
        std::vector<uint32_t> keys;
        int32_t answer;
        std::string path;
    };
    for (const Case& c : {
             Case{"chosen", 128, L"a.wav", {Enter}, 1, data + "/a.wav"},
             Case{"cut to the buffer, terminator kept",
                  20,
                  L"a_rather_long_sample_name.wav",
                  {Enter},
                  1,
                  full.substr(0, 19)},
             Case{"cancelled", 128, L"a.wav", {Escape}, 0, ""},
             // Refused: the message goes with Enter, the chooser stays until Escape.
             Case{"no such file", 128, L"missing.wav", {Enter, Enter, Escape}, 0, ""},
         })
    {
        SCOPED_TRACE(c.what);
        r.answerWith(c.name, c.keys);
        const HostedRig::Request got = r.request(c.size);
        EXPECT_EQ(got.answer, c.answer);
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.after, '#') << "nothing written past the buffer";
        EXPECT_EQ(r.current<FileChooserDialog>(), nullptr);
        r.editor.host->Pump();
    }

    // Buffers with no room for a path ask nothing: 1 byte gets the terminator, 0 bytes nothing.
    HostedRig::Request got = r.request(1);
    EXPECT_EQ(got.answer, 0);
    EXPECT_EQ(got.path, "");
    EXPECT_EQ(got.after, '#');
    got = r.request(0);
    EXPECT_EQ(got.answer, 0);
    EXPECT_EQ(got.path, "<unterminated>") << "nothing written";
    EXPECT_EQ(r.current<FileChooserDialog>(), nullptr);
}

TEST(HostedFileRequest, RefusedWhileAnotherDialogIsUpOffTheGuiThreadAndWhenAskedAgainMeanwhile)
{
    HostedRig r;
    ASSERT_TRUE(r.module->getWrapper().isLoaded());

    // "Assign Controller" is up: the request hears Cancel at once and the dialog stays.
    r.menu(0, 1);
    r.editor.host->Pump();
    ASSERT_NE(r.current<AssignControllerDialog>(), nullptr);
    EXPECT_EQ(r.request(64).answer, 0);
    EXPECT_NE(r.current<AssignControllerDialog>(), nullptr);
    r.editor.Key(platform::VK_ESCAPE);
    r.editor.host->Pump();

    // From the plug-in's own thread: nothing shown, nothing waited for.
    int32_t answer = -1;
    std::thread audio(
        [&] { answer = (int32_t)r.module->getWrapper().dispatch(vst2::effVendorSpecific, 1, 64); });
    audio.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(r.stage()->current(), nullptr);

    // Asked again from inside the wait: the second hears 0, the first gets its file.
    int32_t inner = -1;
    r.answerWith(L"a.wav", {platform::VK_RETURN},
                 [&] { inner = (int32_t)r.module->getWrapper().dispatch(vst2::effVendorSpecific, 1, 64); });
    const int32_t outer = (int32_t)r.module->getWrapper().dispatch(vst2::effVendorSpecific, 1, 64);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(outer, 1);
    r.editor.host->Pump();
}

TEST(HostedFileRequest, WithoutAnEditorTheDocumentsDialogAnswersAtOnce)
{
    HostedRig r;
    ASSERT_TRUE(r.module->getWrapper().isLoaded());
    r.menu(0, 1); // a dialog open when the editor closes
    r.editor.host->Pump();
    ASSERT_FALSE(r.editor.host->coveredRect().isEmpty());
    DialogStage::Detach(r.editor.top); // the editor closed
    EXPECT_TRUE(r.editor.host->coveredRect().isEmpty());
    EXPECT_EQ(r.request(64).answer, 0);
    EXPECT_EQ(r.doc.browsedAtOnce, 1);
    r.doc.answerAtOnce = L"a.wav";
    const HostedRig::Request got = r.request(64);
    EXPECT_EQ(got.answer, 1);
    EXPECT_EQ(got.path, r.doc.data.string() + "/a.wav");
    // A plug-in of a module outside any document asks nobody.
    Ctl_VST_Plugin loose;
    loose.LoadFromPath(L"fixture.so");
    ASSERT_TRUE(loose.getWrapper().isLoaded());
    EXPECT_EQ(loose.getWrapper().dispatch(vst2::effVendorSpecific, 1, 64), 0);
    EXPECT_EQ(r.doc.browsedAtOnce, 2);
}

TEST(HostedProgramFiles, SaveBankThenLoadBankThroughTheChooserRestoresEveryParameterOfEveryProgram)
{
    HostedRig r;
    VstEffectWrapper& w = r.module->getWrapper();
    ASSERT_TRUE(w.isLoaded());
    const int32_t programs = w.getNumPrograms(), parameters = w.getParameterCount();
    auto values = [&] {
        std::vector<float> v;
        const int32_t current = w.getProgram();
        for (int32_t p = 0; p < programs; ++p)
        {
            w.setProgram(p);
            for (int32_t i = 0; i < parameters; ++i)
                v.push_back(w.getParameter(i));
        }
        w.setProgram(current);
        return v;
    };
    auto choose = [&](const std::wstring& name) {
        r.editor.host->Pump();
        auto* d = r.current<FileChooserDialog>();
        ASSERT_NE(d, nullptr) << "no chooser";
        r.editor.Click(d->nameEdit());
        r.editor.Erase(d->nameEdit().text().size());
        r.editor.Type(name);
        r.editor.Key(platform::VK_RETURN, u'\r');
        EXPECT_EQ(r.current<FileChooserDialog>(), nullptr);
        r.editor.host->Pump();
    };
    auto scramble = [&] {
        for (int32_t p = 0; p < programs; ++p)
        {
            w.setProgram(p);
            for (int32_t i = 0; i < parameters; ++i)
                w.setParameter(i, 0.9f - 0.01f * (float)(p * parameters + i));
        }
        w.setProgram(3);
    };
    w.setProgram(3);
    const std::vector<float> saved = values();

    r.module->OnCommand(0, CMD_SAVE_BANK, 0, 0);
    r.editor.host->Pump();
    auto* d = r.current<FileChooserDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caption(), L"Save As");
    choose(L"bank");
    ASSERT_TRUE(fs::exists(r.doc.data / "bank.fxb"));
    scramble();
    ASSERT_NE(values(), saved);
    r.module->OnCommand(0, CMD_LOAD_BANK, 0, 0);
    choose(L"bank.fxb");
    EXPECT_EQ(values(), saved) << "every parameter of every program";
    EXPECT_EQ(w.getProgram(), 3);

    // "Save Inst" / "Load Inst": the current program only.
    r.module->OnCommand(0, CMD_SAVE_PRESET, 0, 0);
    choose(L"inst");
    ASSERT_TRUE(fs::exists(r.doc.data / "inst.fxp"));
    scramble();
    r.module->OnCommand(0, CMD_LOAD_PRESET, 0, 0);
    choose(L"inst.fxp");
    EXPECT_FLOAT_EQ(w.getParameter(0), saved[3 * parameters + 0]);
    EXPECT_FLOAT_EQ(w.getParameter(1), saved[3 * parameters + 1]);
    w.setProgram(2);
    EXPECT_FLOAT_EQ(w.getParameter(0), 0.9f - 0.01f * (float)(2 * parameters)) << "other programs untouched";

    // Cancel loads nothing; the module deleted under the chooser gets nothing.
    const std::vector<float> before = values();
    r.module->OnCommand(0, CMD_LOAD_BANK, 0, 0);
    r.editor.host->Pump();
    r.editor.Key(platform::VK_ESCAPE);
    EXPECT_EQ(values(), before);
    r.editor.host->Pump();
    r.module->OnCommand(0, CMD_LOAD_BANK, 0, 0);
    r.editor.host->Pump();
    d = r.current<FileChooserDialog>();
    ASSERT_NE(d, nullptr);
    r.module->Delete();
    r.module = nullptr;
    d->nameEdit().setText(L"bank.fxb");
    r.editor.Click(d->okButton());
    EXPECT_EQ(r.current<FileChooserDialog>(), nullptr);
    r.editor.host->Pump();
}
