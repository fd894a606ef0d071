// The parameter table against a real patch manager as its host: rows in the
// order of the path names whatever order the parameters were made in, the
// cells each type gets, the compact columns, and values reaching the cells
// through the converters and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/patch_manager_rig.h"
#include "qx_vst/controls/bitmaps/image_modules.h"
#include "qx_vst/controls/widgets/menus_entries.h"
#include "qx_vst/controls/hosts/parameter_table.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/subcontrols/push_button.h"
#include "qx_vst/registry/module_info.h"

using namespace qx;

namespace {

using Rig = qx::test::PatchManagerRig;

// Builds the parameter table over parameters added to a patch manager and checks which control
// sits in each cell. Is tests a cell's class and is false for an empty cell; RowOf finds a
// parameter's row from the end of its path name, since sorting makes the row independent of the
// order of adding. Parameters are added before the table is made. Rig, automator and table are
// declared in that order, so the table is destroyed first.
template <typename T> bool Is(CVisualOb* v) { return dynamic_cast<T*>(v) != nullptr; }

// Row names are paths, so only their end is compared, and the first match wins: a suffix must fit
// one name only. Row 0 is the heading, so the name at index 0 is row 1. The result is -1 if
// nothing matches.
int32_t RowOf(const ControlClient_automation2& t, const std::wstring& suffix)
{
    const auto& names = t.getRowNames();
    // The length is tested first: for a name shorter than the suffix the unsigned difference would
    // wrap round and compare would throw.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].size() >= suffix.size() &&
            names[i].compare(names[i].size() - suffix.size(), suffix.size(), suffix) == 0)
            return (int32_t)i + 1;
    return -1;
}

} // namespace

TEST(ParameterTable, RowsSortedByPathWithTheCellsOfEachType)
{
    Rig r;
    // The order of adding is neither that of the names nor that of the numbers (7 comes before 5),
    // so sorted rows cannot come about by chance.
    PatchParameter_base* zetaParameter = r.Add(1, DT_FLOAT, L"Zeta", 0, L"", L"2.5");
    r.Add(2, DT_TEXT, L"Sample", ModuleParameterInfo::kIsFilename, L"wav");
    r.Add(3, DT_BOOL, L"Alpha");
    r.Add(4, DT_ENUM, L"Mode", 0, L"a,b,c");
    r.Add(7, DT_INT, L"Count");
    r.Add(5, DT_FLOAT, L"Voice Pitch", ModuleParameterInfo::kIsPolyphonic);
    r.Add(6, DT_TEXT, L"Comment");
    GuiPatchAutomator automator(r.pm);
    ControlClient_automation2 table(&automator, r.pm, r.module->getHandle(), false);

    const auto& names = table.getRowNames();
    ASSERT_EQ(names.size(), 7u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // Heading row, full mode.
    for (int32_t c : {0, 2, 4, 5, 6, 7, 8, 9})
        EXPECT_TRUE(Is<ui_text_entry3>(table.cellAt(0, c))) << c;
    EXPECT_EQ(table.cellAt(0, 1), nullptr);
    EXPECT_EQ(table.getColumnWidths()[0], 180);

    const int32_t zeta = RowOf(table, L"Zeta"), sample = RowOf(table, L"Sample"),
                  alpha = RowOf(table, L"Alpha"), mode = RowOf(table, L"Mode"),
                  poly = RowOf(table, L"Voice Pitch"), comment = RowOf(table, L"Comment");
    // Stops here if a name was not found, before -1 is used as a row.
    ASSERT_TRUE(zeta > 0 && sample > 0 && alpha > 0 && mode > 0 && poly > 0 && comment > 0);

    // A float that is not polyphonic fills columns 3 to 9: knob, value, two range cells, popup
    // menu and two lists.
    EXPECT_TRUE(Is<CMyBmpCtrl3>(table.cellAt(zeta, 3)));
    EXPECT_TRUE(Is<ui_text_entry3>(table.cellAt(zeta, 4)));
    EXPECT_TRUE(Is<ui_text_entry3>(table.cellAt(zeta, 5)));
    EXPECT_TRUE(Is<ui_text_entry3>(table.cellAt(zeta, 6)));
    EXPECT_TRUE(Is<ui_menu_popup>(table.cellAt(zeta, 7)));
    EXPECT_TRUE(Is<ui_list_entry3>(table.cellAt(zeta, 8)));
    EXPECT_TRUE(Is<ui_list_entry3>(table.cellAt(zeta, 9)));

    // A polyphonic float: no knob, no value cell, but its range cells.
    EXPECT_EQ(table.cellAt(poly, 3), nullptr);
    EXPECT_EQ(table.cellAt(poly, 4), nullptr);
    EXPECT_TRUE(Is<ui_text_entry3>(table.cellAt(poly, 5)));
    EXPECT_TRUE(Is<ui_text_entry3>(table.cellAt(poly, 6)));

    // Text with and without a file extension.
    EXPECT_TRUE(Is<CMyBrowseButton2>(table.cellAt(sample, 5)));
    EXPECT_EQ(table.cellAt(comment, 5), nullptr);
    EXPECT_EQ(table.cellAt(sample, 3), nullptr);

    // Bool and enum values are chosen from a list, so their value cell is a list entry; the enum
    // has no range cell.
    EXPECT_TRUE(Is<ui_list_entry3>(table.cellAt(alpha, 4)));
    EXPECT_TRUE(Is<ui_list_entry3>(table.cellAt(mode, 4)));
    EXPECT_EQ(table.cellAt(mode, 5), nullptr);
    const int32_t count = RowOf(table, L"Count");
    for (int32_t c : {3, 4, 5, 6})
        EXPECT_TRUE(Is<CMyBmpCtrl3>(table.cellAt(count, c)) || Is<ui_text_entry3>(table.cellAt(count, c)))
            << c;

    // The float value through its converter, 3 decimals.
    auto* value = dynamic_cast<ui_text_entry3*>(table.cellAt(zeta, 4));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getTextPin().getValue(), L"2.500");
    // Typed into the cell: through the converter into the parameter.
    value->getTextPin().setValue(L"4.25");
    std::vector<uint8_t> bytes;
    // Reads the parameter itself, not the cell, so the test sees that the typed text went all the
    // way through.
    zetaParameter->getValueRaw(PF_VALUE, 0, bytes);
    // The size is checked before four bytes are copied into a float.
    ASSERT_EQ(bytes.size(), 4u);
    float typed = 0;
    std::memcpy(&typed, bytes.data(), 4);
    EXPECT_FLOAT_EQ(typed, 4.25f);
    auto* label = dynamic_cast<ui_text_entry3*>(table.cellAt(zeta, 2));
    // The label shows the parameter's own name, while the row name it is sorted by is the path.
    EXPECT_EQ(label->getTextPin().getValue(), L"Zeta");
}

TEST(ParameterTable, CompactShowsLabelValueAndController)
{
    Rig r;
    r.Add(1, DT_FLOAT, L"Cutoff");
    GuiPatchAutomator automator(r.pm);
    ControlClient_automation2 table(&automator, r.pm, r.module->getHandle(), true);
    // Columns keep their numbers in compact mode; those not shown have width 0. The rest add up to
    // 12 + 160 + 40 + 80 + 100 = 392.
    const std::vector<int32_t> expected = {0, 12, 160, 40, 80, 0, 0, 100, 0, 0};
    for (int32_t c = 0; c < 10; ++c)
        EXPECT_EQ(table.getColumnWidths()[(size_t)c], expected[(size_t)c]) << c;
    for (int32_t c : {2, 4, 7})
        EXPECT_NE(table.cellAt(0, c), nullptr) << c;
    // These are exactly the columns of width 0, and they get no heading cell.
    for (int32_t c : {0, 5, 6, 8, 9})
        EXPECT_EQ(table.cellAt(0, c), nullptr) << c;
    EXPECT_EQ(table.getMode(), 2);
}

TEST(ParameterTable, NoHostOrNoParametersGivesTheHeadingOnly)
{
    // Null for both automator and patch manager is allowed: the heading row is still made.
    ControlClient_automation2 none(nullptr, nullptr, 0, false);
    EXPECT_TRUE(none.getRowNames().empty());
    EXPECT_NE(none.cellAt(0, 0), nullptr);
    Rig r;
    GuiPatchAutomator automator(r.pm);
    ControlClient_automation2 empty(&automator, r.pm, r.module->getHandle(), false);
    EXPECT_TRUE(empty.getRowNames().empty());
}
