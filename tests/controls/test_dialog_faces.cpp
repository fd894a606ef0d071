// The drawn dialogs in an editor window: "Assign Controller" opened by a
// parameter's "Edit...", "Patch Copy" by a container's copy command, the
// about box by the panel's "About...", each driven through its fields and
// buttons with the host's mouse and keys; modality, a second dialog, the
// editor closed under a dialog, hostile typing; the list box; renders
// against reference PNGs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "controls/dialog_stage_rig.h"
#include "controls/top_view_rig.h"
#include "qx_vst/controls/dialogs/dialog_faces.h"
#include "qx_vst/controls/dialogs/file_dialog.h"
#include "qx_vst/document/gui/features.h"
#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/image_compare.h"
#include "tools/png_io.h"

using namespace qx;
using qx::test::DialogStageRig;
using qx::test::Id;
using qx::test::SourceRow;

namespace {

struct AssignRig : DialogStageRig
{
    PatchParameter_base* p = Add(1, DT_FLOAT, L"Cutoff");
    // A choice of the parameter's menu, as the panel writes it (3 "Edit...").
    void menu(int32_t command) { p->setValueRaw(PF_MENU_SELECTION, &command, 4, 0, -1); }
    // The parameter's "Edit..." menu command.
    AssignControllerDialog* edit()
    {
        menu(3);
        return open<AssignControllerDialog>();
    }
};

struct Programs : CUG_with_patches
{
    int32_t current = 5;
    std::vector<std::pair<int32_t, int32_t>> copied;
    int32_t getCurrentProgram() override { return current; }
    void CopyProgram(int32_t first, int32_t last) override { copied.emplace_back(first, last); }
};

Programs* AddPrograms(DialogStageRig& r)
{
    auto* programs = new Programs();
    r.root.AddChild(programs);
    r.doc.getRegistry().RegisterNew(programs);
    return programs;
}

::testing::AssertionResult MatchesDialog(const std::string& name, const platform::PixelSurface& surface)
{
    const std::string reference =
        (std::filesystem::path(__FILE__).parent_path() / "reference" / (name + ".png")).string();
    if (std::getenv("QX_UPDATE_REFERENCES"))
    {
        std::string error;
        if (!png::WritePng(reference, surface, &error))
            return ::testing::AssertionFailure() << "could not write " << reference << ": " << error;
    }
    // Under Wine at most 3.5 % of a dialog's pixels were off (the file chooser).
    return qx::test::MatchesReference(name, surface, reference,
                                      qx::test::SystemTolerance({8, 0.002, 255}, 0.05));
}

} // namespace

TEST(AssignControllerFace, EditOpensItAndTheListsApplyAtOnceUntilEscapeRestores)
{
    AssignRig r;
    r.p->automation = Id(4, 300); // NRPN 300
    AssignControllerDialog* d = r.edit();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sourceList().getCurSel(), SourceRow(L"NRPN"));
    EXPECT_EQ(d->numberEdit().text(), L"300");
    EXPECT_FALSE(d->numberEdit().getWindowRect().isEmpty());
    EXPECT_TRUE(d->controllerList().getWindowRect().isEmpty()); // shown for CC only
    EXPECT_EQ(d->sourceList().count(), 14);
    EXPECT_EQ(d->controllerList().count(), 128);

    r.ClickRow(d->sourceList(), SourceRow(L"CC"));
    EXPECT_FALSE(d->controllerList().getWindowRect().isEmpty());
    EXPECT_TRUE(d->numberEdit().getWindowRect().isEmpty());
    // The list shows the opening's controller; Home goes to the first.
    r.ClickRow(d->controllerList(), 0);
    r.Key(platform::VK_HOME);
    EXPECT_EQ(d->controllerList().topIndex(), 0);
    r.ClickRow(d->controllerList(), 3);
    EXPECT_EQ(r.p->automation, Id(2, 3)); // before OK
    // Keys move the focused list's selection, and apply it.
    r.Key(platform::VK_DOWN);
    EXPECT_EQ(r.p->automation, Id(2, 4));

    r.Key(platform::VK_ESCAPE);
    EXPECT_EQ(r.p->automation, Id(4, 300));
    EXPECT_EQ(r.stage()->current(), nullptr);
    r.host->Pump(); // the ended dialog is deleted on this pump
}

TEST(AssignControllerFace, TypedNumbersAndSysexReachTheParameterOnOk)
{
    AssignRig r;
    AssignControllerDialog* d = r.edit();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sourceList().getCurSel(), 0); // "<none>"

    r.ClickRow(d->sourceList(), SourceRow(L"RPN"));
    r.Click(d->numberEdit());
    r.Erase(1);
    r.Type(L"12x3");
    EXPECT_EQ(r.p->automation, Id(3, 123)); // a typed number applies at once, letters ignored
    r.Type(std::wstring(5000, L'9'));       // far past the range: the limit is taken
    EXPECT_EQ(d->numberEdit().text(), L"16383");
    EXPECT_EQ(r.p->automation, Id(3, 16383));
    r.Click(d->numberSpin(), {3, d->numberSpin().getClientRect().height() - 2}); // down
    EXPECT_EQ(r.p->automation, Id(3, 16382));

    r.ClickRow(d->sourceList(), SourceRow(L"SYSEX"));
    EXPECT_FALSE(d->sysexEdit().getWindowRect().isEmpty());
    r.Click(d->sysexEdit());
    r.Type(L"f0 7f");
    r.host->InjectKey(true, 0, u'\0', 0); // a NUL is never typed
    r.Click(d->okButton());
    EXPECT_EQ(r.p->automationSysex, L"F07F");
    EXPECT_EQ(r.p->automation >> 24, 5);
    EXPECT_EQ(r.stage()->current(), nullptr);

    // Reopened: the stored text is shown in pairs; Enter is OK.
    d = r.edit();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sysexEdit().text(), L"F0 7F ");
    r.ClickRow(d->sourceList(), SourceRow(L"Bender"));
    r.Key(platform::VK_RETURN, u'\r');
    EXPECT_EQ(r.p->automation, Id(6, 0));
    EXPECT_EQ(r.stage()->current(), nullptr);
}

TEST(DialogStage, IsModalRefusesASecondDialogAndTheEditorClosingAppliesNothing)
{
    struct AboutDoc : CQuillexDocBase
    {
        std::wstring getAboutText() const override { return L"Made here\nline two"; }
    } aboutDoc;
    AssignRig r;
    Programs* programs = AddPrograms(r);
    r.p->automation = Id(2, 10);
    AssignControllerDialog* d = r.edit();
    ASSERT_NE(d, nullptr);

    // Input outside the dialog goes nowhere.
    r.Click(r.widget);
    EXPECT_EQ(r.widget.clicks, 0);
    r.widget.SetFocus();
    r.Type(L"abc");
    EXPECT_EQ(r.widget.keys, 0);

    // A second dialog is refused while the first is open.
    programs->OnPatchCommand(1);
    EXPECT_EQ(r.stage()->current(), d);
    r.menu(3);
    EXPECT_EQ(r.stage()->current(), d);

    // Closing the editor: the dialog goes, applying and restoring nothing.
    r.ClickRow(d->sourceList(), SourceRow(L"CC"));
    r.Key(platform::VK_END); // "Channel Pressure", the last source
    EXPECT_EQ(r.p->automation, Id(7, 0));
    DialogStage::Detach(r.top);
    EXPECT_EQ(r.stage(), nullptr);
    EXPECT_EQ(r.p->automation, Id(7, 0));
    EXPECT_EQ(r.host->inputFilter(), nullptr);
    r.Click(r.widget);
    EXPECT_EQ(r.widget.clicks, 1);
    // Without an editor "Edit..." opens nothing and changes nothing.
    r.menu(3);
    EXPECT_EQ(r.p->automation, Id(7, 0));

    // The about box in an editor of its own document; OK closes it.
    DialogStageRig about({420, 300}, &aboutDoc);
    aboutDoc.ShowAboutBox();
    DialogStage* stage = DialogStage::For(&aboutDoc);
    ASSERT_NE(stage, nullptr);
    auto* box = dynamic_cast<AboutDialog*>(stage->current());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textField().text(), L"Made here\nline two");
    aboutDoc.ShowAboutBox(); // refused, the first stays
    EXPECT_EQ(stage->current(), box);
    about.Click(box->okButton());
    EXPECT_EQ(stage->current(), nullptr);
    DialogStage::Detach(about.top);
}

TEST(PatchCopyFace, CopiesAroundTheCurrentProgramAndRefusesBadFields)
{
    DialogStageRig r;
    Programs* programs = AddPrograms(r);
    programs->OnPatchCommand(1);
    PatchCopyDialog* d = r.open<PatchCopyDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fromEdit().text(), L"7");
    EXPECT_EQ(d->toEdit().text(), L"7");

    struct Bad
    {
        std::wstring from;
        const char* why;
    };
    const Bad bads[] = {
        {L"0", "below"}, {L"129", "above"}, {L"", "empty"}, {std::wstring(3000, L'1'), "thousands"}};
    for (const Bad& b : bads)
    {
        SCOPED_TRACE(b.why);
        r.Click(d->fromEdit());
        r.Erase(d->fromEdit().text().size());
        r.Type(b.from);
        r.Click(d->copyButton());
        EXPECT_EQ(d->message(), dlg_patch_mgr::kRangeMessage);
        EXPECT_EQ(r.stage()->current(), d);
        r.Key(platform::VK_RETURN, u'\r'); // closes the message, not the dialog
        EXPECT_TRUE(d->message().empty());
        EXPECT_EQ(r.stage()->current(), d);
    }
    EXPECT_TRUE(programs->copied.empty());

    r.Click(d->fromEdit());
    r.Erase(d->fromEdit().text().size());
    r.Type(L"1");
    r.Click(d->toEdit());
    r.Erase(d->toEdit().text().size());
    r.Type(L"9");
    r.Click(d->toSpin(), {2, 2}); // up: 10
    EXPECT_EQ(d->toEdit().text(), L"10");
    r.Click(d->copyButton());
    EXPECT_EQ(programs->copied, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {6, 9}}));
    EXPECT_EQ(r.stage()->current(), nullptr);

    // Cancel copies nothing.
    programs->copied.clear();
    programs->OnPatchCommand(1);
    d = r.open<PatchCopyDialog>();
    ASSERT_NE(d, nullptr);
    r.Click(d->cancelButton());
    EXPECT_TRUE(programs->copied.empty());
    EXPECT_EQ(r.stage()->current(), nullptr);
}

TEST(PatchCopyFace, WithoutAnEditorTheAskedRangeStillLeavesTheCurrentProgram)
{
    struct AskingDoc : CQuillexDocBase
    {
        bool AskProgramCopyRange(int32_t& first, int32_t& last) override
        {
            first = 1;
            last = 10;
            return true;
        }
    } doc;
    CContainer root;
    root.setDocument(&doc);
    auto* programs = new Programs();
    root.AddChild(programs);
    doc.getRegistry().RegisterNew(programs);
    programs->OnPatchCommand(1);
    EXPECT_EQ(programs->copied, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {6, 9}}));
}

TEST(ListBox, KeysWheelBarAndClicksMoveTheSelectionAndKeepItInView)
{
    auto host = platform::WindowHost::CreateOffscreen({200, 200});
    DialogStageRig::Top top;
    top.CreateTop(*host);
    CListBox list(DialogFont());
    ASSERT_TRUE(list.CreateList(&top, {10, 10, 150, 110}, 1));
    std::vector<std::wstring> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(L"row " + std::to_wstring(i));
    list.setItems(rows);
    std::vector<int32_t> told;
    list.setOnSelChange([&](int32_t i) { told.push_back(i); });
    const int32_t shown = list.visibleRows();
    ASSERT_GT(shown, 2);
    ASSERT_LT(shown, 40);
    EXPECT_TRUE(list.isScrollBarVisible(platform::SB_VERT));
    list.SetFocus();

    auto key = [&](uint32_t vk) {
        host->InjectKey(true, vk, 0, 0);
        host->InjectKey(false, vk, 0, 0);
    };
    struct Step
    {
        uint32_t vk;
        int32_t selected;
    };
    const Step steps[] = {{platform::VK_DOWN, 0},        {platform::VK_DOWN, 1}, {platform::VK_END, 39},
                          {platform::VK_DOWN, 39},       {platform::VK_HOME, 0}, {platform::VK_UP, 0},
                          {platform::VK_NEXT, shown - 1}};
    for (const Step& s : steps)
    {
        key(s.vk);
        EXPECT_EQ(list.getCurSel(), s.selected) << s.vk;
        EXPECT_GE(list.getCurSel(), list.topIndex());
        EXPECT_LT(list.getCurSel(), list.topIndex() + shown);
    }
    // Only changes are told.
    EXPECT_EQ(told, (std::vector<int32_t>{0, 1, 39, 0, shown - 1}));

    key(platform::VK_HOME);
    const platform::Point mid = list.clientToScreen({20, 20});
    host->InjectButton(5, true, mid, 0); // a notch towards the user
    host->InjectButton(5, false, mid, 0);
    EXPECT_EQ(list.topIndex(), 3);
    for (int i = 0; i < 30; ++i)
        host->InjectButton(5, true, mid, 0);
    EXPECT_EQ(list.topIndex(), 40 - shown); // never past the last page
    EXPECT_EQ(list.GetScrollPos(platform::SB_VERT), list.topIndex());
    // A click picks the row under it, counted from the top shown.
    const platform::Point row2 = list.clientToScreen({20, 1 + list.itemHeight() * 2 + 2});
    host->InjectButton(1, true, row2, 0);
    host->InjectButton(1, false, row2, 0);
    EXPECT_EQ(list.getCurSel(), 40 - shown + 2);
    // Rows that fit hide the bar; an empty list selects nothing.
    list.setItems({L"a", L"b"});
    EXPECT_FALSE(list.isScrollBarVisible(platform::SB_VERT));
    list.setItems({});
    key(platform::VK_DOWN);
    EXPECT_EQ(list.getCurSel(), -1);
}

TEST(DialogFaces, RenderAsTheReferences)
{
    struct AboutDoc : CQuillexDocBase
    {
        std::wstring getAboutText() const override { return L"A synthesiser\n\nversion 1.0"; }
    } aboutDoc;
    {
        AssignRig r;
        r.p->automation = Id(2, 7);
        ASSERT_NE(r.edit(), nullptr);
        r.host->Pump();
#ifndef _WIN32
        // A list of names, mostly glyphs: GDI's against FreeType's put 10 %
        // of its pixels apart under Wine, no bound that would still see a fault.
        EXPECT_TRUE(MatchesDialog("dialog_assign_controller", r.host->surface()));
#endif
    }
    {
        DialogStageRig r({320, 180});
        AddPrograms(r)->OnPatchCommand(1);
        PatchCopyDialog* d = r.open<PatchCopyDialog>();
        ASSERT_NE(d, nullptr);
        r.Click(d->toEdit());
        EXPECT_TRUE(MatchesDialog("dialog_patch_copy", r.host->surface()));
        r.Erase(1);
        r.Type(L"0");
        r.Click(d->copyButton()); // the message shows over the dialog
        EXPECT_TRUE(MatchesDialog("dialog_patch_copy_refused", r.host->surface()));
    }
    {
        DialogStageRig r({300, 300}, &aboutDoc);
        aboutDoc.ShowAboutBox();
        r.host->Pump();
        EXPECT_TRUE(MatchesDialog("dialog_about", r.host->surface()));
    }
}

namespace {

// A data folder with a sub-folder, two wave files and a text file.
struct ChooserDoc : CQuillexDocBase
{
    std::filesystem::path data;
    int browsedAtOnce = 0;
    ChooserDoc()
    {
        data = std::filesystem::temp_directory_path() / ("qx_chooser_face_" + std::to_string(::getpid())) /
               "data";
        std::filesystem::create_directories(data / "sub");
        for (const char* f : {"a.wav", "B.wav", "note.txt"})
            std::ofstream(data / f) << "x";
    }
    ~ChooserDoc() override { std::filesystem::remove_all(data.parent_path()); }
    std::wstring getPluginDataFolder() override { return data.wstring(); }
    bool getFileTypeRow(const std::wstring&, std::wstring& typeName, std::wstring& folder) override
    {
        typeName = L"Wave Files";
        folder = data.wstring() + L"/";
        return true;
    }
    bool BrowseForFile(bool, const std::wstring&, std::wstring&) override
    {
        ++browsedAtOnce;
        return false;
    }
};

struct ChooserRig
{
    ChooserDoc doc;
    DialogStageRig editor{{420, 340}, &doc};
    qx::test::OnTopView<ui_file_dialog> module{doc};
    variable<std::wstring, MetaData_none> file; // what "File Name" is bound to
    control_std<bool, MetaData_none> button;    // a momentary button on "Trigger"
    ChooserRig()
    {
        file.setValueSilently(L"old.wav");
        module.getFileNamePin().AttachTo(&file);
        module.getExtensionPin().setDefault(L"wav");
        button.AttachTo(&module.getTriggerPin());
    }
    FileChooserDialog* trigger()
    {
        button.setValue(true);
        button.setValue(false);
        editor.host->Pump();
        DialogStage* s = DialogStage::For(&doc);
        return s ? dynamic_cast<FileChooserDialog*>(s->current()) : nullptr;
    }
    FileChooserDialog* current()
    {
        DialogStage* s = DialogStage::For(&doc);
        return s ? dynamic_cast<FileChooserDialog*>(s->current()) : nullptr;
    }
    void Name(FileChooserDialog* d, const std::wstring& text)
    {
        editor.Click(d->nameEdit());
        editor.Erase(d->nameEdit().text().size());
        editor.Type(text);
    }
};

} // namespace

TEST(FileChooserFace, TheFileDialogModuleOpensItAndAClickedFileComesBackRelative)
{
    ChooserRig r;
    FileChooserDialog* d = r.trigger();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caption(), L"Open");
    // The chooser's folders have '/' between their parts on every system.
    EXPECT_EQ(d->folderLine(), r.doc.data.generic_wstring());
    std::vector<std::wstring> rows;
    for (int32_t i = 0; i < d->entryList().count(); ++i)
        rows.push_back(d->entryList().item(i));
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"../", L"sub/", L"a.wav", L"B.wav"}));
    EXPECT_EQ(d->filterList().item(0), L"Wave Files (*.wav)");

    // A release while it is open asks nothing more.
    EXPECT_EQ(r.trigger(), d);
    EXPECT_EQ(r.doc.browsedAtOnce, 0);

    r.editor.ClickRow(d->entryList(), 3);
    EXPECT_EQ(d->nameEdit().text(), L"B.wav");
    r.editor.Click(d->okButton());
    EXPECT_EQ(r.file.getValue(), L"B.wav");
    EXPECT_EQ(r.current(), nullptr);

    // "All Files" lets the text file through; a click on a folder row only
    // selects it, Enter opens it.
    d = r.trigger();
    ASSERT_NE(d, nullptr);
    r.editor.ClickRow(d->filterList(), 1);
    EXPECT_EQ(d->entryList().count(), 5);
    r.editor.ClickRow(d->entryList(), 1);
    EXPECT_EQ(d->folderLine(), r.doc.data.generic_wstring());
    r.editor.Key(platform::VK_RETURN, u'\r');
    EXPECT_EQ(d->folderLine(), (r.doc.data / "sub").generic_wstring());
    r.editor.Key(platform::VK_ESCAPE);
    EXPECT_EQ(r.file.getValue(), L"B.wav");
    EXPECT_EQ(r.current(), nullptr);
}

TEST(FileChooserFace, HostileNamesAreRefusedAndSaveAsksBeforeReplacing)
{
    ChooserRig r;
    FileChooserDialog* d = r.trigger();
    ASSERT_NE(d, nullptr);
    // ".." opens the folder above, as a typed folder does.
    r.Name(d, L"..");
    r.editor.Click(d->okButton());
    EXPECT_EQ(d->folderLine(), r.doc.data.parent_path().generic_wstring());
    r.Name(d, L"data/../data/a.wav"); // a path through ".." to a real file is fine
    r.editor.Key(platform::VK_RETURN, u'\r');
    EXPECT_EQ(r.file.getValue(), L"a.wav");

    struct Bad
    {
        std::wstring name;
        const wchar_t* message;
    };
    const Bad bads[] = {
        {std::wstring(3000, L'x'), L"The file name is too long."}, // the field holds 1024 of them
        {L"missing.wav", L"File not found."},
        {L"nowhere/x.wav", L"The folder does not exist."},
    };
    d = r.trigger();
    ASSERT_NE(d, nullptr);
    for (const Bad& b : bads)
    {
        r.Name(d, b.name);
        EXPECT_LE(d->nameEdit().text().size(), DialogEdit::kMaxLength);
        r.editor.Click(d->okButton());
        EXPECT_EQ(d->message(), b.message) << b.name.size();
        EXPECT_EQ(r.current(), d);
        r.editor.Key(platform::VK_ESCAPE); // closes the message only
        EXPECT_EQ(r.current(), d);
    }
    r.editor.Key(platform::VK_ESCAPE);
    EXPECT_EQ(r.file.getValue(), L"a.wav");

    // Save: the extension is added; an existing file asks, Cancel goes back,
    // OK again replaces.
    r.module.getSaveModePin().setDefault(L"1");
    d = r.trigger();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caption(), L"Save As");
    r.Name(d, L"B");
    r.editor.Click(d->okButton());
    EXPECT_NE(d->statusLine().find(L"B.wav already exists."), std::wstring::npos);
    r.editor.Click(d->cancelButton());
    EXPECT_TRUE(d->statusLine().empty());
    EXPECT_EQ(r.current(), d);
    r.editor.Click(d->okButton());
    r.editor.Click(d->okButton());
    EXPECT_EQ(r.file.getValue(), L"B.wav");
    EXPECT_EQ(r.current(), nullptr);
}

TEST(FileChooserFace, TheEditorClosedUnderTheChooserWritesNothingAndFreesTheModule)
{
    ChooserRig r;
    FileChooserDialog* d = r.trigger();
    ASSERT_NE(d, nullptr);
    r.editor.ClickRow(d->entryList(), 2);
    DialogStage::Detach(r.editor.top);
    EXPECT_EQ(r.file.getValue(), L"old.wav");
    // No editor now: the document's own answer is asked at once.
    r.trigger();
    EXPECT_EQ(r.doc.browsedAtOnce, 1);
}

TEST(FileChooserFace, RendersAsTheReference)
{
    ChooserRig r;
    FileChooserDialog* d = r.trigger();
    ASSERT_NE(d, nullptr);
    r.editor.ClickRow(d->entryList(), 2);
    r.editor.host->Pump();
    // From the entries down: the folder line above holds the run's own
    // temporary folder.
    const platform::PixelSurface& all = r.editor.host->surface();
    const int32_t y = d->entryList().clientToScreen({0, 0}).y - 1;
    const platform::PixelSurface below{all.row(y), all.width, all.height - y, all.stride};
    EXPECT_TRUE(MatchesDialog("dialog_file_chooser", below));
}

namespace {
// A container whose program files are its own: what it was asked to save and load.
struct FilePrograms : CUG_with_patches
{
    std::vector<std::wstring> saved, loaded;
    bool usesProgramFiles() override { return false; }
    void SaveProgramFileOther(bool, const std::wstring& name) override { saved.push_back(name); }
    void LoadProgramFileOther(bool, const std::wstring& name) override { loaded.push_back(name); }
};
} // namespace

TEST(FileChooserFace, ProgramFileCommandsUseItAndAContainerGoneMeanwhileGetsNothing)
{
    ChooserDoc doc;
    DialogStageRig editor({420, 340}, &doc);
    CContainer root;
    root.setDocument(&doc);
    auto* programs = new FilePrograms();
    root.AddChild(programs);
    doc.getRegistry().RegisterNew(programs);
    auto chooser = [&] {
        editor.host->Pump();
        DialogStage* s = DialogStage::For(&doc);
        return s ? dynamic_cast<FileChooserDialog*>(s->current()) : nullptr;
    };

    programs->OnPatchCommand(5); // "Save Bank": the container's name proposed
    FileChooserDialog* d = chooser();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caption(), L"Save As");
    editor.Click(d->nameEdit());
    editor.Erase(d->nameEdit().text().size());
    editor.Type(L"bank");
    editor.Key(platform::VK_RETURN, u'\r');
    EXPECT_EQ(programs->saved, (std::vector<std::wstring>{L"bank.fxb"}));

    programs->OnPatchCommand(2); // "Load Inst"
    d = chooser();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->filterList().item(0), L"Wave Files (*.fxp)"); // the rig's one type row
    editor.ClickRow(d->filterList(), 1);
    editor.ClickRow(d->entryList(), 3); // "B.wav" under "All Files"
    programs->Delete();                 // gone before OK
    editor.Click(d->okButton());
    EXPECT_EQ(DialogStage::For(&doc)->current(), nullptr);
    EXPECT_EQ(doc.browsedAtOnce, 0);
}
