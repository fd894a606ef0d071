// The dialogs' rules against a real patch manager: "Assign Controller" over
// fields 11 and 12 of a parameter (opening, choosing, typing, OK, Cancel, a
// parameter gone while it is open) and "Patch Copy" over a container's
// programs (ranges around the current program, validation, a container gone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/patch_manager_rig.h"
#include "qx_vst/controls/dialogs/dialogs.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/registry/module_info.h"

using namespace qx;

namespace {

// Each test, and each case in a table loop, builds its own rig, so an assignment written by one
// dialog can't leak into the next check.
struct Rig : qx::test::PatchManagerRig
{
    PatchParameter_base* p = Add(1, DT_FLOAT, L"Cutoff");
    int32_t handle() const { return p->ui_msg_target::getHandle(); }
};

// The type goes in the top byte and the number in the 24 bits below, so Id(4, 300) is 0x0400012C.
// The arithmetic is unsigned because the type can be -1: Id(-1, 0) wraps to 0xFF000000 without
// shifting a negative value.
constexpr int32_t Id(int32_t type, int32_t number)
{
    return (int32_t)(((uint32_t)type << 24) + (uint32_t)number);
}

// Looks the row up by its text so that the tests don't depend on the table's order. A name that
// isn't there gives -1, which is then passed on as the selection.
int32_t SourceIndex(const wchar_t* name)
{
    for (int32_t i = 0; i < dlg_assign_controller::kSourceCount; ++i)
        if (std::wstring(dlg_assign_controller::kSources[i].name) == name)
            return i;
    return -1;
}

} // namespace

TEST(AssignController, OpensOnTheAssignedSourceAndCancelRestoresIt)
{
    Rig r;
    r.p->automation = Id(4, 300); // NRPN 300
    r.p->automationSysex = L"F07F";
    dlg_assign_controller dlg(r.pm, r.handle());
    EXPECT_EQ(dlg.selectedSource(), SourceIndex(L"NRPN"));
    EXPECT_EQ(dlg.number(), 300);
    EXPECT_TRUE(dlg.numberShown());
    EXPECT_EQ(dlg.numberMaximum(), 16383);
    EXPECT_FALSE(dlg.controllersShown());
    // The stored text has no spaces; the dialog adds one after each full pair, the last included.
    EXPECT_EQ(dlg.sysexText(), L"F0 7F ");

    dlg.SelectSource(SourceIndex(L"CC"));
    dlg.SelectController(74);
    EXPECT_EQ(r.p->automation, Id(2, 74)); // applied at once
    dlg.Cancel();
    EXPECT_EQ(r.p->automation, Id(4, 300));
    // Cancel has two fields to put back, and the text returns in its stored form, not the spaced
    // one shown.
    EXPECT_EQ(r.p->automationSysex, L"F07F");
    EXPECT_TRUE(dlg.isClosed());
    dlg.SelectSource(SourceIndex(L"Bender")); // closed: nothing more
    EXPECT_EQ(r.p->automation, Id(4, 300));
}

TEST(AssignController, EachSourceWritesItsIdAtOnce)
{
    struct Case
    {
        const wchar_t* source;
        int32_t typed; // number field, or controller for CC
        int32_t id;
        bool number, controllers, sysex;
    };
    // Where neither a number nor a controller list is shown, the typed 9 must not reach the id,
    // which ends in 0. Where a number is shown it is clamped: 200 becomes 127 for Poly Gate.
    const Case cases[] = {
        {L"<none>", 5, Id(-1, 0), false, false, false},
        {L"CC", 7, Id(2, 7), false, true, false},
        {L"RPN", 16383, Id(3, 16383), true, false, false},
        {L"NRPN", 20000, Id(4, 16383), true, false, false}, // held to the spin's range
        {L"SYSEX", 9, Id(5, 0), false, false, true},
        {L"Poly Gate", 200, Id(20, 127), true, false, false},
        {L"Poly Aftertouch", 3, Id(23, 3), true, false, false},
        {L"Voice ID", 9, Id(27, 0), false, false, false},
        {L"Bender", 9, Id(6, 0), false, false, false},
        {L"Channel Pressure", 9, Id(7, 0), false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.source, c.source + std::wcslen(c.source)));
        Rig r;
        // No case expects RPN 42, so a dialog that wrote nothing would fail every row, even the
        // RPN one.
        r.p->automation = Id(3, 42);
        dlg_assign_controller dlg(r.pm, r.handle());
        dlg.SelectSource(SourceIndex(c.source));
        if (c.controllers)
            dlg.SelectController(c.typed);
        else
            dlg.SetNumber(c.typed);
        EXPECT_EQ(r.p->automation, c.id); // before OK
        EXPECT_EQ(dlg.numberShown(), c.number);
        EXPECT_EQ(dlg.controllersShown(), c.controllers);
        EXPECT_EQ(dlg.sysexShown(), c.sysex);
        dlg.Ok();
        EXPECT_EQ(r.p->automation, c.id);
    }
}

TEST(AssignController, SysexIsStoredUpperCaseWithoutSpacesAndShownInPairs)
{
    Rig r;
    dlg_assign_controller dlg(r.pm, r.handle());
    dlg.SelectSource(SourceIndex(L"SYSEX"));
    dlg.SetSysexText(L"f0 7e 7f 09 01 f7");
    dlg.Ok();
    EXPECT_EQ(r.p->automation, Id(5, 0));
    EXPECT_EQ(r.p->automationSysex, L"F07E7F0901F7");
    // A second dialog reads back what the first stored, which checks both directions of the
    // conversion.
    dlg_assign_controller again(r.pm, r.handle());
    EXPECT_EQ(again.selectedSource(), SourceIndex(L"SYSEX"));
    EXPECT_EQ(again.sysexText(), L"F0 7E 7F 09 01 F7 ");
    EXPECT_EQ(dlg_assign_controller::NormaliseSysex(L""), L"");
    // An odd digit count leaves the last digit alone, with no space after it.
    EXPECT_EQ(dlg_assign_controller::SpacedSysex(L"ABC"), L"AB C");
}

TEST(AssignController, AnUnknownTypeOpensOnNoneAndAGoneParameterTakesNothing)
{
    Rig r;
    r.p->automation = Id(99, 5);
    {
        dlg_assign_controller dlg(r.pm, r.handle());
        EXPECT_EQ(dlg.selectedSource(), 0);
        EXPECT_EQ(r.p->automation, Id(-1, 0)); // opening applies the source shown
    }
    dlg_assign_controller dlg(r.pm, r.handle());
    dlg.SelectSource(SourceIndex(L"CC"));
    // From here the test no longer reads r.p; the calls that follow only have to return.
    r.pm->RemoveParameters(r.module, 1);
    dlg.SelectController(10); // no crash, nothing written anywhere
    dlg.Ok();
    // No parameter is expected under this handle, so Cancel has nothing to restore but must still
    // close the dialog.
    dlg_assign_controller nothing(r.pm, 123456789);
    nothing.SelectSource(SourceIndex(L"CC"));
    nothing.Cancel();
    EXPECT_TRUE(nothing.isClosed());
}

TEST(PatchCopy, RangesNeverIncludeTheCurrentProgram)
{
    using Ranges = std::vector<std::pair<int32_t, int32_t>>;
    struct Case
    {
        // The current program counts from 0, but from and to count from 1 as the user types them.
        // With current 5, 1 to 10 becomes 0 to 9, and taking out 5 leaves 0 to 4 and 6 to 9.
        int32_t current, from, to;
        Ranges expected;
    };
    const Case cases[] = {
        {5, 1, 10, {{0, 4}, {6, 9}}}, // current shown as 6
        {5, 10, 1, {{0, 4}, {6, 9}}}, // either order
        {5, 6, 6, {}},                // the range is the current program
        {5, 6, 8, {{6, 7}}},
        {5, 2, 6, {{1, 4}}},
        {0, 1, 128, {{1, 127}}},
        {127, 1, 128, {{0, 126}}},
        {3, 8, 8, {{7, 7}}},
        {5, 5, 7, {{4, 4}, {6, 6}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatchCopyRanges(c.current, c.from, c.to), c.expected)
            << c.current << " " << c.from << ".." << c.to;
}

namespace {
// Records the ranges it is asked to copy instead of copying, so the test can compare the calls and
// their order.
struct Programs : CUG_with_patches
{
    int32_t current = 5;
    std::vector<std::pair<int32_t, int32_t>> copied;
    int32_t getCurrentProgram() override { return current; }
    void CopyProgram(int32_t first, int32_t last) override { copied.emplace_back(first, last); }
};
} // namespace

TEST(PatchCopy, FieldsStartAfterTheCurrentProgramAndAreValidated)
{
    // Declared before the root so that it is destroyed after it.
    CQuillexDocBase doc;
    CContainer root;
    root.setDocument(&doc);
    auto* programs = new Programs();
    root.AddChild(programs);
    doc.getRegistry().RegisterNew(programs);

    dlg_patch_mgr dlg(*programs);
    // Program 5 is shown as 6, so both fields start on 7.
    EXPECT_EQ(dlg.from(), 7);
    EXPECT_EQ(dlg.to(), 7);
    std::wstring message;
    // 0 and 129 lie just outside 1 to 128, and the last text is too large for a 64-bit integer.
    // The other field keeps its valid 7, so the refusal comes from this one.
    for (const wchar_t* bad : {L"0", L"129", L"", L"abc", L"5x", L"-3", L"99999999999999999999"})
    {
        dlg.SetFrom(bad);
        EXPECT_FALSE(dlg.Copy(&message)) << std::wstring(bad).size();
        EXPECT_EQ(message, dlg_patch_mgr::kRangeMessage);
        EXPECT_FALSE(dlg.isClosed());
    }
    EXPECT_TRUE(programs->copied.empty());
    dlg.SetFrom(L"1");
    // Spaces around a number are accepted, unlike the trailing letter in "5x".
    dlg.SetTo(L" 10 ");
    EXPECT_TRUE(dlg.Copy(&message));
    EXPECT_TRUE(dlg.isClosed());
    EXPECT_EQ(programs->copied, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {6, 9}}));

    // The container deleted while its dialog is open: nothing is copied.
    dlg_patch_mgr late(*programs);
    programs->Delete();
    late.SetFrom(L"1");
    late.SetTo(L"3");
    // Copy still reports success, and the message pointer may be left out. The recorded ranges
    // aren't read after the deletion.
    EXPECT_TRUE(late.Copy());
}
