// "Patch Copy" over a "VST Plugin" module: the drawn dialog, opened by the
// module's copy command, copies the current program into the chosen range
// with the hosted plug-in's own copy (tests/vst_hosted_fixture built with
// effCopyProgram, recording the calls) and leaves the current program alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "controls/dialog_stage_rig.h"
#include "qx_vst/controls/dialogs/dialog_faces.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "support/build_dir.h"

using namespace qx;
using qx::test::DialogStageRig;
namespace fs = std::filesystem;

namespace {

// One rig at a time per process: the folder name varies only with the process id, so each case of
// the test reuses the same path, and the destructor has to empty it before the next rig copies
// another fixture to the same file name.
struct CopyRig
{
    fs::path plugins = fs::temp_directory_path() / ("qx_vst_copy_" + std::to_string(::getpid()));
    DialogStageRig editor{{420, 340}};
    CContainer root;
    Ctl_VST_Plugin* module = new Ctl_VST_Plugin();

    explicit CopyRig(const std::string& source)
    {
        fs::create_directories(plugins);
        Ctl_VST_Plugin::setPluginFolder(plugins.wstring());
        fs::copy_file(source, plugins / (std::string("copying") + test::kLibrarySuffix),
                      fs::copy_options::overwrite_existing);
        root.setDocument(&editor.doc);
        root.AddChild(module);
        for (CDocOb* o : {(CDocOb*)&root, (CDocOb*)module})
            editor.doc.getRegistry().RegisterNew(o);
        // A bare file name, so the plug-in folder has to be set and the library copied into it
        // before this call.
        module->LoadFromPath(fs::path(std::string("copying") + test::kLibrarySuffix).wstring());
    }
    ~CopyRig()
    {
        // The plug-in closed first: Windows removes no loaded library.
        root.RemoveChild(module);
        delete module;
        // The overload with an error code reports a failed removal without throwing; an exception
        // leaving a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(plugins, ec);
    }
    // The dialog's fields as a user fills them (1-based), then "Copy".
    void copy(const std::wstring& from, const std::wstring& to)
    {
        module->OnPatchCommand(1);
        auto* d = editor.open<PatchCopyDialog>();
        ASSERT_NE(d, nullptr) << "no Patch Copy dialog";
        for (auto [edit, text] : {std::pair{&d->fromEdit(), from}, std::pair{&d->toEdit(), to}})
        {
            editor.Click(*edit);
            editor.Erase(edit->text().size());
            editor.Type(text);
        }
        editor.Click(d->copyButton());
        EXPECT_EQ(editor.stage()->current(), nullptr) << "the dialog closes";
    }
    // Asks the fixture for its record through effVendorSpecific: index 3 gives the number of copy
    // calls, index 4 the destination of call k, counted from 0. Copying into "4" to "6" gives {3,
    // 4, 5}.
    std::vector<int32_t> copyCalls()
    {
        VstEffectWrapper& w = module->getWrapper();
        std::vector<int32_t> calls;
        const auto n = (int32_t)w.dispatch(vst2::effVendorSpecific, 3);
        for (int32_t k = 0; k < n; ++k)
            calls.push_back((int32_t)w.dispatch(vst2::effVendorSpecific, 4, k));
        return calls;
    }
};

std::string CopyFixture(int mode)
{
    return std::string(QX_HOSTED_COPY_DIR) + "/qx_hosted_copy" + std::to_string(mode) + test::kLibrarySuffix;
}

TEST(HostedPatchCopy, TheDialogCopiesWithThePluginsOwnCopyAroundTheCurrentProgram)
{
    struct Case
    {
        const char* what;
        int mode;
        int32_t current;
        std::wstring from, to;
        // Destinations counted from 0, in call order, including those the plug-in refuses.
        std::vector<int32_t> copied;
        std::vector<int>
            numbers; // n of each copy's "(Copy n)": the dialog copies a range on each side of the current program
    };
    // The dialog counts from 1, the calls from 0. Range 2..6 is 1..5 there; without the current
    // program 3 it splits into 1, 2 and 4, 5, and the numbering starts again at 1 in the second
    // part. Range 12..7 is turned round to 6..11 and ends at program 7. In mode 2 a refused
    // program still has to end up with the copied name and values.
    const Case cases[] = {
        {"Init into 4..6", 1, 0, L"4", L"6", {3, 4, 5}, {1, 2, 3}},
        {"into 4..6, the plug-in refusing 4 and 6", 2, 0, L"4", L"6", {3, 4, 5}, {1, 2, 3}},
        {"a range over the current program", 1, 3, L"2", L"6", {1, 2, 4, 5}, {1, 2, 1, 2}},
        {"the range reversed and past the programs", 1, 0, L"12", L"7", {6, 7}, {1, 2}},
        {"only the current program", 1, 2, L"3", L"3", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CopyRig rig(CopyFixture(c.mode));
        Ctl_VST_Plugin& m = *rig.module;
        ASSERT_TRUE(m.getWrapper().isLoaded());
        VstEffectWrapper& w = m.getWrapper();
        m.setProgram(c.current);
        const std::wstring name = m.getProgramName();
        // 0.75 is no multiple of 0.1, so a copied program cannot pass for an untouched one, whose
        // parameter 0 is 0.1 times its index.
        w.setParameter(0, 0.75f);
        w.setParameter(1, 0.125f);
        rig.copy(c.from, c.to);
        EXPECT_EQ(rig.copyCalls(), c.copied);
        EXPECT_EQ(m.getCurrentProgram(), c.current) << "the current program stays selected";
        for (int32_t p = 0; p < m.getMaxPrograms(); ++p)
        {
            SCOPED_TRACE(p);
            // k ends as the position of p in copied, or as its size when p was no destination;
            // numbers is read with the same k.
            size_t k = 0;
            while (k < c.copied.size() && c.copied[k] != p)
                ++k;
            // Selecting each program in turn moves the current one, which is why the check that it
            // stayed selected comes before this loop.
            m.setProgram(p);
            if (k < c.copied.size())
            {
                EXPECT_EQ(m.getProgramName(), L"(Copy " + std::to_wstring(c.numbers[k]) + L") " + name);
                EXPECT_FLOAT_EQ(w.getParameter(0), 0.75f);
                EXPECT_FLOAT_EQ(w.getParameter(1), 0.125f);
            }
            else if (p == c.current)
            {
                EXPECT_EQ(m.getProgramName(), name);
                EXPECT_FLOAT_EQ(w.getParameter(0), 0.75f);
            }
            else
                EXPECT_FLOAT_EQ(w.getParameter(0), 0.1f * (float)p) << "untouched";
        }
    }
}

} // namespace
