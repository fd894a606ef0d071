// "QX FileDialog" from its registered description on a test panel: a
// release of "Trigger" asks the document for a file once, in open or save
// mode, and the choice reaches what "File Name" is bound to; Cancel and
// repeated falses write and ask nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/top_view_rig.h"
#include "qx_vst/controls/dialogs/file_dialog.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/gui/features.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

namespace {

struct Asked
{
    bool forReading;
    std::wstring extension, name;
};

class ChoosingDoc : public CQuillexDocBase
{
public:
    std::vector<Asked> asked;
    bool accept = true;
    std::wstring answer = L"wav/take.wav";
    std::function<void()> during;
    bool BrowseForFile(bool forReading, const std::wstring& extension, std::wstring& name) override
    {
        asked.push_back({forReading, extension, name});
        if (during)
            during();
        if (accept)
            name = answer;
        return accept;
    }
};

using TopDialog = qx::test::OnTopView<ui_file_dialog>;

struct Wired
{
    ChoosingDoc doc;
    TopDialog dialog{doc};
    variable<std::wstring, MetaData_none> file; // what "File Name" is bound to
    control_std<bool, MetaData_none> button;    // a momentary button on "Trigger"
    Wired()
    {
        file.setValueSilently(L"wav/old.wav");
        dialog.getFileNamePin().AttachTo(&file);
        dialog.getExtensionPin().setDefault(L"wav");
        button.AttachTo(&dialog.getTriggerPin());
    }
    void press() { button.setValue(true); }
    void release() { button.setValue(false); }
};

} // namespace

TEST(FileDialog, AReleaseAsksOnceAndTheChoiceReachesTheBoundName)
{
    CVisualOb* made = ModuleRegistry::instance().getModuleInfo(L"QX FileDialog")->CreateGuiObject();
    EXPECT_NE(dynamic_cast<ui_file_dialog*>(made), nullptr);
    delete made;

    Wired w;
    w.release(); // false from the start: nothing
    EXPECT_TRUE(w.doc.asked.empty());
    w.press();
    EXPECT_TRUE(w.doc.asked.empty());
    w.release();
    ASSERT_EQ(w.doc.asked.size(), 1u);
    EXPECT_TRUE(w.doc.asked[0].forReading);
    EXPECT_EQ(w.doc.asked[0].extension, L"wav");
    EXPECT_EQ(w.doc.asked[0].name, L"wav/old.wav");
    EXPECT_EQ(w.file.getValue(), L"wav/take.wav");
    w.release(); // false again: no change, nothing more
    EXPECT_EQ(w.doc.asked.size(), 1u);

    w.dialog.getSaveModePin().setDefault(L"1");
    w.press();
    w.release();
    ASSERT_EQ(w.doc.asked.size(), 2u);
    EXPECT_FALSE(w.doc.asked[1].forReading);
}

TEST(FileDialog, CancelKeepsTheNameAndATriggerDuringTheDialogOpensNoSecond)
{
    Wired w;
    w.doc.accept = false;
    w.press();
    w.release();
    EXPECT_EQ(w.file.getValue(), L"wav/old.wav");

    w.doc.accept = true;
    w.doc.during = [&] {
        w.press();
        w.release();
    };
    w.press();
    w.release();
    EXPECT_EQ(w.doc.asked.size(), 2u);
    EXPECT_EQ(w.file.getValue(), L"wav/take.wav");
}
