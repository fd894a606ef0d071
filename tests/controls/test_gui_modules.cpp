// GUI-side modules: the stepping rule, "Increment" and "Increment2" wired in
// a document through their registered descriptions, and the control mappers
// of bitmap controls over a list of the values 0, 1 and 5.
#include <gtest/gtest.h>

#include <vector>

#include "controls/control_fixture.h"
#include "qx_vst/controls/bitmaps/control_mapper.h"
#include "qx_vst/controls/gui_modules/gui_modules.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/line2.h"

using namespace qx;
using namespace qx::test;

// Checks one stepping rule at three depths: the bare list function, the two stepper modules inside
// a container, and the mapper that sits between a parameter and a picture. The first table pins
// the rule down alone. The module tests then build and connect two modules before activating them,
// and drive the step by writing true and then false to a bool on the source's side, reading the
// outcome from the source's list value. The mapper tests need no container: a small parameter
// holds the text and announces each write, and a recording picture keeps the positions it is
// given.
TEST(StepEnumValue, NextAndPreviousWithAndWithoutWrap)
{
    struct Case
    {
        const wchar_t* list;
        int32_t cur;
        bool increment, wrap;
        int32_t expected;
    };
    // A current value that is not in the list enters it at the near end, wrap or not: 5 in "a,b,c"
    // (values 0 to 2) goes to 0 stepping up and to 2 stepping down. Steps follow list order rather
    // than arithmetic, so after 1 in "x=0,y=1,z=5" comes 5. An empty list gives the current value
    // back.
    for (const Case& c : {
             Case{L"a,b,c", 2, true, false, 2},
             Case{L"a,b,c", 2, true, true, 0},
             Case{L"a,b,c", 0, false, false, 0},
             Case{L"a,b,c", 0, false, true, 2},
             Case{L"a,b,c", 5, true, false, 0},
             Case{L"a,b,c", 5, false, false, 2},
             Case{L"a,b,c", 1, true, false, 2},
             Case{L"a,b,c", 1, false, true, 0},
             Case{L"x=0,y=1,z=5", 1, true, false, 5},
             Case{L"x=0,y=1,z=5", 5, true, true, 0},
             Case{L"", 3, true, true, 3},
             Case{L"", 3, false, false, 3},
             Case{L"range 1,2000000000", 2000000000, true, true, 1},
             Case{L"range 1,2000000000", 2000000000, true, false, 2000000000},
             Case{L"range 1,2000000000", 1, false, true, 2000000000},
             Case{L"range 1,2000000000", 0, true, false, 1},
         })
    {
        SCOPED_TRACE(std::wstring(c.list) + L" " + std::to_wstring(c.cur) + (c.increment ? L" +" : L" -") +
                     (c.wrap ? L" wrap" : L""));
        EXPECT_EQ(StepEnumValue(c.list, c.cur, c.increment, c.wrap), c.expected);
    }
}

namespace {

// Tests look these pins up by position: 0 is List, 1 Up, 2 Down and 3 Sink. Reordering the rows
// breaks the connections made below.
Module_Info* SourceInfo()
{
    // An enum output with its list and two bool outputs; a bool input.
    static const InternalPin pins[] = {
        {L"List", DR_OUT, DT_ENUM, L"0", L"a,b,c", IO_UI_COMMUNICATION, nullptr},
        {L"Up", DR_OUT, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"Down", DR_OUT, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"Sink", DR_IN, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
    };
    // Static because the registry is handed its address. The closing 4 must match the number of
    // rows in the pin table.
    static const ModuleDescription d{"QX Test Gui Source", -1, 0, nullptr, nullptr, 0x100, pins, 4};
    ModuleRegistry& r = ModuleRegistry::instance();
    // Several tests in one process call this, so the description is registered only the first
    // time.
    if (!r.getModuleInfo(L"QX Test Gui Source"))
        r.RegisterStaticModule(&d);
    return r.getModuleInfo(L"QX Test Gui Source");
}

template <typename T> T* GuiValueOf(CPlug4* plug)
{
    // A plug whose variable is of another type gives null here, which callers can assert on.
    return dynamic_cast<T*>(static_cast<generic_feature*>(plug->getVariable()));
}
// Counterpart for the source's input pin, which is reached through a control where its outputs are
// reached through variables.
template <typename T> T* GuiControlOf(CPlug4* plug)
{
    return dynamic_cast<T*>(static_cast<generic_control*>(plug->getControl()));
}

struct Wired
{
    CContainer root;
    CUG* source = nullptr;
    CUG* stepper = nullptr;
    // The list always joins plug 0 to plug 0. The flag picks the direction of the bools: false
    // feeds the source's Up and Down into the stepper, true feeds the stepper's plug 1 into the
    // source's Sink.
    Wired(const wchar_t* stepperId, bool outputsBools)
    {
        source = new CUG(SourceInfo());
        CDocOb* made = ModuleRegistry::instance().getModuleInfo(stepperId)->CreateDocObject();
        stepper = dynamic_cast<CUG*>(made);
        root.AddChild(source);
        root.AddChild(stepper);
        root.ConnectPlugs(source->findPlugById(0), stepper->findPlugById(0));
        if (outputsBools)
            root.ConnectPlugs(stepper->findPlugById(1), source->findPlugById(3));
        else
        {
            root.ConnectPlugs(source->findPlugById(1), stepper->findPlugById(1));
            root.ConnectPlugs(source->findPlugById(2), stepper->findPlugById(2));
        }
        // The stepper first: its inputs link when the source activates.
        stepper->Activate(true);
        source->Activate(true);
    }
    variable_base<short, MetaData_enum>* list()
    {
        return GuiValueOf<variable_base<short, MetaData_enum>>(source->findPlugById(0));
    }
};

} // namespace

TEST(Incrementor, StepsOnTheReleaseOfItsInputs)
{
    Wired w(L"Increment", false);
    auto* inc = dynamic_cast<ui_incrementor*>(w.stepper);
    ASSERT_NE(inc, nullptr);
    ASSERT_NE(w.list(), nullptr);
    EXPECT_TRUE(inc->getValueControl().isAttached());
    auto* up = GuiValueOf<variable_base<bool, MetaData_none>>(w.source->findPlugById(1));
    auto* down = GuiValueOf<variable_base<bool, MetaData_none>>(w.source->findPlugById(2));
    ASSERT_TRUE(up && down);
    auto press = [](variable_base<bool, MetaData_none>* b) {
        // The source owns this variable, so the write travels over the connection to the stepper's
        // input. The step comes with the false.
        b->setValueFromOwner(true);
        b->setValueFromOwner(false);
    };
    up->setValueFromOwner(true); // a press alone does nothing
    EXPECT_EQ(w.list()->getValue(), 0);
    up->setValueFromOwner(false);
    EXPECT_EQ(w.list()->getValue(), 1);
    press(up);
    // The first press goes from 1 to 2, the last entry; the second has nowhere to go and stays at
    // 2.
    press(up); // at the end without wrap
    EXPECT_EQ(w.list()->getValue(), 2);
    inc->getWrap().setValueFromOwner(true);
    // With wrap on, up from 2 lands on 0, and the down press that follows goes from 0 back to 2.
    press(up);
    EXPECT_EQ(w.list()->getValue(), 0);
    press(down);
    EXPECT_EQ(w.list()->getValue(), 2);
    inc->getWrap().setValueFromOwner(false);
    w.list()->setValueFromOwner(0);
    press(down);
    EXPECT_EQ(w.list()->getValue(), 0);
}

TEST(Incrementor, UnwiredValueDoesNothing)
{
    // Bools wired, "Value" not: the dummy value has an empty list.
    CContainer root;
    auto* source = new CUG(SourceInfo());
    auto* inc = dynamic_cast<ui_incrementor*>(
        ModuleRegistry::instance().getModuleInfo(L"Increment")->CreateDocObject());
    ASSERT_NE(inc, nullptr);
    root.AddChild(source);
    root.AddChild(inc);
    // Up is connected so that the release really reaches the module; the value staying 0 then
    // comes from the missing list, not from a missing trigger.
    root.ConnectPlugs(source->findPlugById(1), inc->findPlugById(1));
    inc->Activate(true);
    source->Activate(true);
    EXPECT_FALSE(inc->getValueControl().isAttached());
    auto* up = GuiValueOf<variable_base<bool, MetaData_none>>(source->findPlugById(1));
    ASSERT_NE(up, nullptr);
    up->setValueFromOwner(true);
    up->setValueFromOwner(false);
    EXPECT_EQ(inc->getValueControl().getValue(), 0);
}

TEST(Incrementor2, StepsWhenAControlWiredToItsOutputsReleases)
{
    Wired w(L"Increment2", true);
    auto* inc = dynamic_cast<ui_incrementor2*>(w.stepper);
    ASSERT_NE(inc, nullptr);
    auto* sink = GuiControlOf<control_std<bool, MetaData_none>>(w.source->findPlugById(3));
    ASSERT_NE(sink, nullptr);
    // The control in the source works directly on the module's own variable, so what it writes
    // below counts as coming from outside the module.
    ASSERT_EQ(sink->getVariable(), &inc->getIncrement());
    sink->setValue(true);
    EXPECT_EQ(w.list()->getValue(), 0);
    sink->setValue(false);
    EXPECT_EQ(w.list()->getValue(), 1);
    // Written by the module itself: no call back, no step.
    inc->getIncrement().setValueFromOwner(true);
    inc->getIncrement().setValueFromOwner(false);
    EXPECT_EQ(w.list()->getValue(), 1);
}

namespace {

class ListParameter : public generic_parameter
{
public:
    explicit ListParameter(std::wstring list) : list_(std::move(list)) {}
    std::wstring reservedTextA() const override { return {}; }
    bool isProgramDependent() const override { return false; }
    bool reservedQueryC() const override { return true; }
    bool isEditable() const override { return true; }
    std::wstring getValueText() const override { return value_; }
    // Stores whatever text it gets without checking it against the list, which lets tests start
    // from "3" or write "05". The text is set before the notice goes out, so a listener reading it
    // back sees the new value.
    void setValueText(const std::wstring& text) override
    {
        value_ = text;
        ++writes;
        NotifyValueChanged();
    }
    std::wstring getName() const override { return L"list"; }
    void setName(const std::wstring&) override {}
    int32_t getDatatype() const override { return 0; }
    std::wstring getEnumList() const override { return list_; }
    std::wstring getHint() const override { return L"choose"; }
    std::wstring reservedTextB() const override { return {}; }
    bool reservedQueryD() const override { return false; }
    int writes = 0;

private:
    std::wstring list_;
    std::wstring value_ = L"0";
};

struct Picture : IMappedPicture
{
    // Keeps every position in order, so a test can also detect one shown too often.
    std::vector<float> shown;
    void setMappedValue(float x) override { shown.push_back(x); }
};

} // namespace

TEST(ControlMapper, StepMappersOverTheValuesZeroOneAndFive)
{
    struct Case
    {
        int32_t mode;
        const wchar_t* from;
        const wchar_t* to;
    };
    // Mode 1 steps forward and -1 backward, both wrapping: 5 goes on to 0, and 0 back to 5. From
    // 3, which is not listed, forward gives 0 and backward gives 5.
    for (const Case& c :
         {Case{1, L"5", L"0"}, Case{1, L"0", L"1"}, Case{1, L"1", L"5"}, Case{-1, L"0", L"5"},
          Case{-1, L"5", L"1"}, Case{-1, L"1", L"0"}, Case{1, L"3", L"0"}, Case{-1, L"3", L"5"}})
    {
        SCOPED_TRACE(std::to_wstring(c.mode) + L" from " + c.from);
        ListParameter p(L"a=0,b=1,c=5");
        p.setValueText(c.from);
        control_mapper_bmc_enum m(&p, c.mode, L"");
        Picture pic;
        m.setPicture(&pic);
        m.setValue(0.0f); // a release only shows
        EXPECT_EQ(p.getValueText(), c.from);
        // Unlike the modules above, the mapper steps on the press, not on the release.
        m.setValue(1.0f);
        EXPECT_EQ(p.getValueText(), c.to);
        // A step mapper has no lasting position: it reads 0 even after a press. The picture got
        // just the two positions passed in, so the parameter's own notice added no third.
        EXPECT_EQ(m.getValue(), 0.0f);
        EXPECT_EQ(pic.shown, (std::vector<float>{0.0f, 1.0f}));
        EXPECT_EQ(m.getHint(), L"choose");
    }
    ListParameter empty(L"");
    control_mapper_bmc_enum m(&empty, 1, L"");
    empty.writes = 0;
    m.setValue(1.0f);
    EXPECT_EQ(empty.getValueText(), L"0"); // nothing to step to: unchanged
}

TEST(ControlMapper, ItemMapperLightsForItsExactTextAndSelectsIt)
{
    ListParameter p(L"a=0,b=1,c=5");
    Picture pic;
    control_mapper_bmc_enum item(&p, 1, L"5");
    item.setPicture(&pic);
    // Called by hand because nothing has changed the parameter yet; its text "0" differs from the
    // item's "5", so the picture goes dark.
    item.OnParamChanged();
    EXPECT_EQ(pic.shown.back(), 0.0f);
    EXPECT_EQ(item.getValue(), 0.0f);
    // Releasing an item does not deselect or write anything.
    item.setValue(0.0f);
    EXPECT_EQ(p.getValueText(), L"0");
    item.setValue(1.0f);
    EXPECT_EQ(p.getValueText(), L"5");
    EXPECT_EQ(pic.shown.back(), 1.0f); // told through the parameter's notice
    EXPECT_EQ(item.getValue(), 1.0f);
    p.setValueText(L"05"); // the same number, not the same text
    EXPECT_EQ(pic.shown.back(), 0.0f);
}

TEST(ControlMapper, ContinuousMapperPassesPositionsThrough)
{
    ListParameter p(L"a=0,b=1,c=5");
    Picture pic;
    control_mapper_bmc_enum m(&p, 3, L"");
    m.setPicture(&pic);
    m.setValue(1.0f);
    EXPECT_EQ(p.getValueText(), L"5");
    EXPECT_EQ(pic.shown.back(), 1.0f);
    // Positions spread evenly over the entries, not over their numbers: three entries lie at 0,
    // 0.5 and 1, so 0.5 picks the middle one, value 1.
    m.setValue(0.5f);
    EXPECT_EQ(p.getValueText(), L"1");
    EXPECT_FLOAT_EQ(m.getValue(), 0.5f);
    p.setValueText(L"0");
    EXPECT_EQ(pic.shown.back(), 0.0f);
}

// Elsewhere the mapper is declared after its parameter and so goes first. Here the order is
// reversed: the mapper must drop its pointer when the parameter is deleted, and later calls must
// do nothing and return 0 or empty text.
TEST(ControlMapper, ParameterGoingFirstLeavesTheMapperInert)
{
    auto* p = new ListParameter(L"a,b");
    control_mapper_bmc_enum m(p, 1, L"");
    delete p;
    EXPECT_EQ(m.getParameter(), nullptr);
    m.setValue(1.0f);
    EXPECT_EQ(m.getValue(), 0.0f);
    EXPECT_EQ(m.getHint(), L"");
}
