// The slider's value, snapping and normalised answers (an empty range
// included), its widgets by appearance, the list's items from the plug wired
// to "Choice", and the rotary switch's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "qx_vst/controls/widgets/slider_combo.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/panel/container_panel.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/subcontrols/combo_box.h"
#include "qx_vst/panel/views.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;

namespace {

using FloatVar = variable_base<float, MetaData_ranged<float>>;
using EnumVar = variable_base<short, MetaData_enum>;

// Asks the registry for the type's description, has it build the document object and casts that to
// T. The type must be registered, because the lookup result is used at once. The caller receives a
// raw pointer to place: most tests hand it to a container with AddChild, one keeps it in a
// unique_ptr.
template <typename T> T* Make(const wchar_t* type)
{
    CDocOb* made = ModuleRegistry::instance().getModuleInfo(type)->CreateDocObject();
    // A null object casts to null, so a factory that made nothing and one that made another class
    // fail the same check. That check does not stop the test, so callers still have to handle
    // null.
    T* t = dynamic_cast<T*>(made);
    EXPECT_NE(t, nullptr) << "document class of " << type;
    return t;
}

// A slider in a container, activated, its value's range set as the
// module parameter's would be.
struct SliderRig
{
    CContainer root;
    Ctl_Slider* slider = nullptr;
    // The slider joins the container and is activated before its plug and range are set. If the
    // slider could not be made the rig stays half built, and value() then returns null, which the
    // tests assert on before going further.
    SliderRig(float lo, float hi, const wchar_t* appearance)
    {
        slider = Make<Ctl_Slider>(L"Slider");
        if (!slider)
            return;
        root.AddChild(slider);
        slider->Activate(true);
        slider->findPlugByName(kPropAppearance)->setValueText(appearance);
        FloatVar* v = value();
        if (v)
        {
            // The limits go straight into the variable's metadata without any ordering check, so
            // lo equal to hi gives the empty range one test needs.
            v->getMetaData().minimum = lo;
            v->getMetaData().maximum = hi;
        }
    }
    FloatVar* value() { return slider ? slider->getValueVariable<float, MetaData_ranged<float>>() : nullptr; }
};

// A module whose enum input lists a=3, b=7, the peer of a list's "Choice".
Module_Info* ListTargetInfo()
{
    // The item values 3 and 7 differ from their positions 0 and 1, so a test can tell an item's
    // value from its index. Static storage keeps the pins and the description alive after this
    // function returns, for as long as the registry may refer to them.
    static const InternalPin pins[] = {{L"Mode", DR_IN, DT_ENUM, L"3", L"a=3,b=7", 0, nullptr}};
    static const ModuleDescription d{"QX Test List Target", -1, 0, nullptr, nullptr, 0x100, pins, 1};
    ModuleRegistry& r = ModuleRegistry::instance();
    // Registration happens once per process; later calls find the type already there.
    if (!r.getModuleInfo(L"QX Test List Target"))
        r.RegisterStaticModule(&d);
    return r.getModuleInfo(L"QX Test List Target");
}

} // namespace

// The controls install their factory in a static initialiser that may run
// before the catalogue registers the type; the type keeps its DSP side.
TEST(Slider, TheRegistryMakesCtlSliderForATypeWithItsDspSide)
{
    Module_Info* mi = ModuleRegistry::instance().getModuleInfo(L"Slider");
    ASSERT_NE(mi, nullptr);
    EXPECT_NE(mi->getDspFactory(), nullptr);
    EXPECT_TRUE(mi->hasDspPartPresent());
    EXPECT_EQ(mi->getNameId(), 405);
    // No container takes this slider, so the unique_ptr deletes it. It is never activated either:
    // the value plug has to be reachable without that.
    std::unique_ptr<Ctl_Slider> slider(Make<Ctl_Slider>(L"Slider"));
    ASSERT_NE(slider, nullptr);
    CPlug4* value = slider->getValuePlug();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getName(), L"patchValue");
}

// Each case stores a raw value in a fresh slider with range 0 to 10, then reads it back as a
// number, as a normalised position and as text, so the three answers have to agree.
TEST(Slider, ButtonAppearancesSnapToTheNearerEndAndTextsUseTheSnappedValue)
{
    struct Case
    {
        const wchar_t* appearance;
        float stored;
        double reported;
        double normalised;
    };
    // Appearances 4, 6 and 9 snap: 4.9 is nearer 0 and reads 0, while the midpoint 5.0 goes up to
    // 10. Appearance 7 does not, so 4.9 stays and normalises to 0.49. Outside the range only the
    // normalised answer is clamped: 12 still reads 12 but gives 1, and -1 gives 0. The 4.9f is a
    // float on purpose, so the expected text is made from the same rounded number the slider
    // stores.
    for (const Case& k : {Case{L"4", 4.9f, 0.0, 0.0}, Case{L"4", 5.0f, 10.0, 1.0}, Case{L"9", 5.1f, 10.0, 1.0},
                          Case{L"6", 2.0f, 0.0, 0.0}, Case{L"7", 4.9f, 4.9f, 0.49f},
                          Case{L"3", 12.0f, 12.0, 1.0}, Case{L"0", -1.0f, -1.0, 0.0}})
    {
        SCOPED_TRACE(testing::Message() << WStringToAnsi(k.appearance) << " " << k.stored);
        SliderRig rig(0.0f, 10.0f, k.appearance);
        ASSERT_NE(rig.value(), nullptr);
        rig.slider->setValueReal(-1, k.stored);
        EXPECT_FLOAT_EQ((float)rig.slider->getValueReal(-1), (float)k.reported);
        EXPECT_NEAR(rig.slider->getNormalized(), k.normalised, 1e-6);
        EXPECT_EQ(rig.slider->getValueText(), ControlValueText(k.reported));
    }
}

// The steps build on each other: a write that must be refused is checked against the value the
// step before it left behind.
TEST(Slider, NormalisedWritesAndTexts)
{
    SliderRig rig(0.0f, 10.0f, L"3");
    ASSERT_NE(rig.value(), nullptr);
    // A quarter of the range 0 to 10 is 2.5, shown with three decimals.
    EXPECT_EQ(rig.slider->normalizedToText(0.25), L"2.500");
    EXPECT_EQ(rig.slider->normalizedToText(1.0), L"10.000");
    rig.slider->setNormalized(0.25);
    EXPECT_FLOAT_EQ(rig.value()->getValue(), 2.5f);
    // NaN is ignored rather than stored, so the 2.5 from the previous write remains.
    rig.slider->setNormalized(std::nan(""));
    EXPECT_FLOAT_EQ(rig.value()->getValue(), 2.5f);
    rig.slider->setValueFromText(-1, L"7.25");
    EXPECT_FLOAT_EQ(rig.value()->getValue(), 7.25f);
    rig.slider->setValueFromText(-1, L"1e300"); // no float holds it
    EXPECT_FLOAT_EQ(rig.value()->getValue(), 7.25f);
    // Text that is no number behaves differently from one that is too large: it sets 0 instead of
    // keeping the old value.
    rig.slider->setValueFromText(-1, L"nonsense");
    EXPECT_FLOAT_EQ(rig.value()->getValue(), 0.0f);
}

// With minimum equal to maximum, normalising would divide by a zero width. Both a knob and a
// snapping button must answer 0 instead, for stored values at, above and below the single point.
TEST(Slider, EmptyRangeAnswersNormalisedZero)
{
    for (const wchar_t* appearance : {L"3", L"4"})
    {
        SliderRig rig(5.0f, 5.0f, appearance);
        ASSERT_NE(rig.value(), nullptr);
        for (float stored : {5.0f, 7.0f, 2.0f})
        {
            rig.slider->setValueReal(-1, stored);
            const double n = rig.slider->getNormalized();
            // An exact comparison also catches NaN, which equals nothing.
            EXPECT_EQ(n, 0.0) << stored;
        }
        // Any position in an empty range maps to its one value: 5 + 0.7 * 0 = 5, replacing the 2
        // stored last in the loop.
        rig.slider->setNormalized(0.7);
        EXPECT_FLOAT_EQ(rig.value()->getValue(), 5.0f);
        EXPECT_EQ(rig.slider->normalizedToText(0.7), L"5.000");
    }
}

TEST(Slider, AppearanceTable)
{
    EXPECT_STREQ(SliderImageName(1), "vslider_med");
    EXPECT_STREQ(SliderImageName(2), "hslider_med");
    EXPECT_STREQ(SliderImageName(3), "knob_med");
    EXPECT_STREQ(SliderImageName(5), "button");
    EXPECT_STREQ(SliderImageName(7), "knob_sm");
    EXPECT_STREQ(SliderImageName(8), "button_sm");
    // Null is the answer both for appearances drawn without an image, such as 0 and 6, and for
    // numbers outside the table.
    for (int32_t a : {0, 6, 10, -1})
        EXPECT_EQ(SliderImageName(a), nullptr) << a;
    EXPECT_TRUE(SliderLatches(5) && SliderLatches(9));
    EXPECT_FALSE(SliderLatches(4) || SliderLatches(8));
}

TEST(ListControl, ItemsComeFromThePlugWiredToChoice)
{
    CContainer root;
    auto* list = Make<Ctl_Combo>(L"List Entry");
    ASSERT_NE(list, nullptr);
    root.AddChild(list);
    list->Activate(true);
    // Before anything is wired to "Choice" the list has no partner to ask and offers this
    // placeholder.
    EXPECT_EQ(list->getEnumList(), L"<none>");

    auto* target = new CUG(ListTargetInfo());
    root.AddChild(target);
    target->Activate(true);
    // Plug 0 is the target's "Mode" input, whose item text the list must then return unchanged.
    root.ConnectPlugs(list->findPlugByName(L"Choice"), target->findPlugById(0));
    EXPECT_EQ(list->getEnumList(), L"a=3,b=7");

    // The text is taken as an item's value, not its position: 7 selects the second item, whose
    // label is "b".
    list->setValueText(L"7");
    EXPECT_EQ(list->getValueInt(-1), 7);
    EXPECT_EQ(list->getDisplayText(), L"b");
    list->setValueText(L"9"); // not an item: the number shows
    EXPECT_EQ(list->getDisplayText(), L"9");
    // Unreadable text gives 0, even though the list has no item with that value.
    list->setValueText(L"junk");
    EXPECT_EQ(list->getValueInt(-1), 0);
}

TEST(RotarySwitch, GeometryForFiveTwelveAndOneItems)
{
    const double pi = std::numbers::pi;
    {
        // Five items fit one column: spacing 14 gives a half height of 14 * 4 / 2 = 28, and on a
        // radius of 35 the outer items lie at asin(28 / 35) = asin(0.8), about 53 degrees either
        // side of the horizontal. Four steps cover that sweep.
        const RotarySwitchLayout g = ComputeRotarySwitchLayout(5, 12.0);
        EXPECT_FALSE(g.twoColumns);
        EXPECT_DOUBLE_EQ(g.radius, 35.0);
        EXPECT_DOUBLE_EQ(g.spacing, 14.0);
        EXPECT_DOUBLE_EQ(g.halfHeight, 28.0);
        EXPECT_DOUBLE_EQ(g.start, -std::asin(0.8));
        EXPECT_DOUBLE_EQ(g.step, 2.0 * std::asin(0.8) / 4.0);
        const double ys[] = {-28, -14, 0, 14, 28};
        for (int k = 0; k < 5; ++k)
        {
            EXPECT_DOUBLE_EQ(g.y[k], ys[k]) << k;
            EXPECT_GT(g.x[k], 0.0) << k; // all on the right
        }
        // The selector works in fractions of a full turn: the offset is the start angle over 2 pi,
        // about -0.148, and the scale is the whole sweep from first to last item over 2 pi, about
        // 0.295.
        EXPECT_NEAR(g.selectorOffset(), -std::asin(0.8) / (2 * pi), 1e-7);
        EXPECT_NEAR(g.selectorScale(), 2 * std::asin(0.8) / (2 * pi), 1e-7);
    }
    {
        // Twelve items go into two columns of six and use the full circle, so the step is 2 pi /
        // 12. The first item starts two and a half steps above the horizontal, at -5 pi / 12, and
        // rows 12 apart give a half height of 2.5 * 12 = 30.
        const RotarySwitchLayout g = ComputeRotarySwitchLayout(12, 12.0);
        EXPECT_TRUE(g.twoColumns);
        EXPECT_EQ(g.perColumn, 6);
        EXPECT_DOUBLE_EQ(g.radius, 36.0);
        EXPECT_DOUBLE_EQ(g.halfHeight, 30.0);
        EXPECT_DOUBLE_EQ(g.step, pi / 6);
        EXPECT_DOUBLE_EQ(g.start, -5 * pi / 12);
        for (int k = 0; k < 6; ++k)
        {
            EXPECT_GT(g.x[k], 0.0) << k;
            EXPECT_LT(g.x[k + 6], 0.0) << k;
            EXPECT_DOUBLE_EQ(g.y[k], (k - 2.5) * 12.0) << k; // down the right
            // Numbering runs clockwise, so the left column is filled from the bottom: items 0 and
            // 11 share the top row at -30, items 5 and 6 the bottom row at 30.
            EXPECT_DOUBLE_EQ(g.y[11 - k], g.y[k]) << k;      // up the left
        }
    }
    {
        // A single item has no gaps to divide the sweep by, so start, step and scale must come out
        // as plain zeros, with the item level with the centre on the right.
        const RotarySwitchLayout g = ComputeRotarySwitchLayout(1, 12.0);
        EXPECT_EQ(g.start, 0.0);
        EXPECT_EQ(g.step, 0.0);
        EXPECT_EQ(g.selectorScale(), 0.0f);
        ASSERT_EQ(g.y.size(), 1u);
        EXPECT_EQ(g.y[0], 0.0);
        EXPECT_DOUBLE_EQ(g.x[0], 35.0);
    }
    // Large fonts and many items stay finite.
    for (int n : {0, 2, 3, 40})
    {
        const RotarySwitchLayout g = ComputeRotarySwitchLayout(n, 30.0);
        EXPECT_TRUE(std::isfinite(g.start) && std::isfinite(g.step)) << n;
        // The loop follows the layout's own size, so a count of 0 needs no special case.
        for (size_t k = 0; k < g.x.size(); ++k)
            EXPECT_TRUE(std::isfinite(g.x[k]) && std::isfinite(g.y[k])) << n << " " << k;
    }
}

namespace {
// Counts direct children only; nested groups count as one each. The caller owns the iterator,
// hence the unique_ptr.
int32_t ChildCount(CVisualOb* v)
{
    std::unique_ptr<it_visual_ob> it(v->createChildIterator());
    int32_t n = 0;
    for (it->First(); !it->IsDone(); it->Next())
        ++n;
    return n;
}
} // namespace

TEST(Slider, WidgetsByAppearanceAndReadout)
{
    struct Case
    {
        const wchar_t* appearance;
        const wchar_t* readout;
        int32_t children;
    };
    // The count is the widget plus the readout, each present or not. Appearances 0 and 6 still
    // build a widget although they have no image name, while 12 builds none: with the readout on
    // only that remains, with it off the group is empty.
    for (const Case& k : {Case{L"3", L"1", 2}, Case{L"7", L"0", 1}, Case{L"0", L"1", 2}, Case{L"6", L"0", 1},
                          Case{L"12", L"1", 1}, Case{L"12", L"0", 0}})
    {
        SCOPED_TRACE(testing::Message() << WStringToAnsi(k.appearance) << " " << WStringToAnsi(k.readout));
        SliderRig rig(0.0f, 10.0f, k.appearance);
        // The readout choice has to be in the plug before CreateVisual, which is what builds the
        // children counted below.
        rig.slider->findPlugByName(kPropShowReadout)->setValueText(k.readout);
        CGroupStack parent;
        GuiPinMap pins;
        rig.slider->CreateVisual(&parent, pins);
        // The slider adds a single group to its parent. This must hold before the first child is
        // fetched and looked into.
        ASSERT_EQ(ChildCount(&parent), 1);
        std::unique_ptr<it_visual_ob> it(parent.createChildIterator());
        it->First();
        EXPECT_EQ(ChildCount(it->CurrentItem()), k.children);
        // The iterator goes before the children it points into are deleted.
        it.reset();
        parent.DeleteOwnedChildren();
    }
}

// One appearance above the table and one below it. The list must still add its stack to the
// parent, only with nothing inside, so the panel keeps one visual for the control.
TEST(ListControl, AppearancesOutsideTheTableBuildAnEmptyStack)
{
    for (const wchar_t* appearance : {L"8", L"-1"})
    {
        CContainer root;
        auto* list = Make<Ctl_Combo>(L"List Entry");
        root.AddChild(list);
        list->Activate(true);
        list->findPlugByName(kPropAppearance)->setValueText(appearance);
        CGroupStack parent;
        GuiPinMap pins;
        list->CreateVisual(&parent, pins);
        ASSERT_EQ(ChildCount(&parent), 1);
        std::unique_ptr<it_visual_ob> it(parent.createChildIterator());
        it->First();
        EXPECT_EQ(ChildCount(it->CurrentItem()), 0);
        it.reset();
        parent.DeleteOwnedChildren();
    }
}

// --- a list that takes its items from its partner ---

namespace {

// The uneven spaces after the commas matter: the parameter must keep this text exactly, while the
// combo box shows the items trimmed, as "Saw" and not " Saw".
const wchar_t* const kWaveforms = L"Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise";
const wchar_t* const kSmoothings = L"None,Fast (4 samp),Smooth (30ms)";

using qx::test::LoadedProject;
using qx::test::ProjectWriter;

// A written project as the plug-in loads it: a "List Entry" on the panel
// (appearance 0, a combo box) whose "Choice" is not wired yet, an
// "Oscillator" and a "FloatToVolts", each with an enum input of its own list.
struct PartnerProject
{
    // Writes the three modules to bytes, loads them as a project, marks the document as loaded and
    // then finds the modules again by type id. A module that is not found stays null, which the
    // tests check first.
    PartnerProject()
    {
        using namespace qx::test;
        const int32_t IN = DR_IN, OUT = DR_OUT, ENUM = DT_ENUM;
        ProjectBuilder p;
        const int entry = p.add(L"List Entry", ListEntryPins(), 0, "Ctl_Combo");
        p.modules[(size_t)entry].name = L"Wave";
        // The panel rectangle follows the module's own fields.
        p.modules[(size_t)entry].tail = [](ProjectWriter& w) { w.archive() << 10 << 10 << 110 << 30; };
        p.add(L"Oscillator", OscillatorPins());
        p.add(L"FloatToVolts", {{IN, ENUM, L"2"}, {IN, DT_FLOAT, L"5"}, {OUT, DT_FSAMPLE, L""}});
        loaded = std::make_unique<LoadedProject>(p.bytes(), kCurrentProjectVersion);
        // The loader's last step: from here on a change is the user's.
        loaded->doc.setLoaded(true);
        for (CDocOb* c : loaded->root->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c))
            {
                // The nested conditional picks one of the member pointers and the assignment
                // writes to it. A module without a description, or of another type, lands in
                // spare, which nothing reads.
                const std::wstring id = m->getDescription() ? m->getDescription()->getId() : L"";
                (id == L"List Entry"     ? list
                 : id == L"Oscillator"   ? osc
                 : id == L"FloatToVolts" ? volts
                                         : spare) = m;
            }
        parameter = list ? loaded->root->getPatchManager()->getParameter(list, 0) : nullptr;
    }
    // Runs before the members are destroyed, so the views are deleted while the document they show
    // still exists.
    ~PartnerProject() { view.DeleteOwnedChildren(); }
    std::wstring parameterList() const
    {
        std::vector<uint8_t> bytes;
        // The cast selects the host interface's form of the read. The bytes that come back are
        // UTF-16LE text.
        static_cast<IGuiHostParameter*>(parameter)->getValueRaw(PF_ENUM_LIST, 0, bytes);
        return FromUtf16LeBytes(bytes.data(), bytes.size());
    }
    // Wires the list's "Choice" to the named plug. An existing wire is not removed here first, so
    // a second call also tests that the newer partner takes over.
    CLine2* connect(CUG* to, const wchar_t* plug)
    {
        return loaded->root->ConnectPlugs(list->findPlugByName(L"Choice"), to->findPlugByName(plug));
    }
    // The panel as the editor builds it; the combo box in it.
    CMyComboBox3* buildPanel()
    {
        // Deletes the previous panel's views, so a combo box pointer from an earlier call must not
        // be used afterwards.
        view.DeleteOwnedChildren();
        view.setDocObject(loaded->root);
        BuildContainerPanel(*loaded->root, view);
        return find(&view);
    }
    // Searches depth first and returns the first combo box, or null when the tree has none.
    static CMyComboBox3* find(CVisualOb* v)
    {
        if (auto* c = dynamic_cast<CMyComboBox3*>(v))
            return c;
        std::unique_ptr<it_visual_ob> it(v->createChildIterator());
        for (it->First(); !it->IsDone(); it->Next())
            if (CMyComboBox3* c = find(it->CurrentItem()))
                return c;
        return nullptr;
    }
    static std::vector<std::wstring> items(const CMyComboBox3& combo)
    {
        std::vector<std::wstring> texts;
        for (const ComboItem& i : combo.getItems())
            texts.push_back(i.text);
        return texts;
    }

    // Owns the document; the module and parameter pointers below only point into it.
    std::unique_ptr<qx::test::LoadedProject> loaded;
    CUG *list = nullptr, *osc = nullptr, *volts = nullptr, *spare = nullptr;
    PatchParameter_base* parameter = nullptr;
    CQuillexViewVST view;
};

} // namespace

TEST(ListControl, ConnectingChoiceGivesTheListsParameterThePartnersItemsAndThePanelShowsThem)
{
    PartnerProject p;
    ASSERT_TRUE(p.list && p.osc && p.volts);
    ASSERT_NE(p.parameter, nullptr) << "activation made the list's parameter";
    ASSERT_NE(dynamic_cast<PatchParameter_enum*>(p.parameter), nullptr);
    // Stored before any partner is wired. Items without explicit numbers count from 0, so 1 must
    // later read as "Saw".
    const int32_t second = 1;
    p.parameter->setValueRaw(PF_VALUE, &second, 4, 0, -1);

    p.connect(p.osc, L"Waveform");
    EXPECT_EQ(p.parameterList(), kWaveforms);
    EXPECT_EQ(p.parameter->getDisplayText(), L"Saw") << "the value reads as the partner's item";
    CMyComboBox3* combo = p.buildPanel();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(PartnerProject::items(*combo),
              (std::vector<std::wstring>{L"Sine", L"Saw", L"Ramp", L"Triangle", L"Pulse", L"White Noise",
                                         L"Pink Noise"}));

    // Wired to another partner while the panel is open: the open list follows.
    p.connect(p.volts, L"Smoothing");
    EXPECT_EQ(p.parameterList(), kSmoothings);
    // The same combo pointer is read again without a rebuild, so the open control itself must have
    // been refilled.
    EXPECT_EQ(PartnerProject::items(*combo),
              (std::vector<std::wstring>{L"None", L"Fast (4 samp)", L"Smooth (30ms)"}));
    // Rewiring changes the items but not the value: it is still 1, now the second entry of the new
    // list.
    EXPECT_EQ(p.parameter->getDisplayText(), L"Fast (4 samp)");

    // The list is the parameter's, not a program's: another program keeps it.
    CPatchManager* pm = p.loaded->root->getPatchManager();
    pm->SetProgram(3);
    EXPECT_EQ(p.parameterList(), kSmoothings);
    EXPECT_EQ(PartnerProject::items(*p.buildPanel()).size(), 3u);
}

TEST(ListControl, ThePanelOpenBeforeTheFirstConnectionShowsThePartnersItems)
{
    PartnerProject p;
    ASSERT_TRUE(p.list && p.osc);
    // Built while "Choice" is still unwired, so the items can only arrive through the later
    // connection.
    CMyComboBox3* combo = p.buildPanel();
    ASSERT_NE(combo, nullptr);
    p.connect(p.osc, L"Waveform");
    combo = PartnerProject::find(&p.view); // a list that gains its items may be rebuilt
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(PartnerProject::items(*combo).size(), 7u);
    EXPECT_EQ(p.parameterList(), kWaveforms);
}

TEST(ListControl, WiresThatConfigureNothingLeaveTheListsParameterAlone)
{
    PartnerProject p;
    ASSERT_TRUE(p.list && p.osc && p.volts);
    const std::vector<uint8_t> stored = ToUtf16LeBytes(L"Mine=0,Yours=1");
    // The length is in bytes, not characters. This list of its own makes any overwriting by a
    // partner visible.
    p.parameter->setValueRaw(PF_ENUM_LIST, stored.data(), (int32_t)stored.size(), 0, -1);
    // A wire from another of the list's enum outputs: that plug configures
    // nothing.
    CPlug4* patchValueOut = nullptr;
    // The name alone is not enough, since the wire needs an output; the direction check rules out
    // an input of the same name.
    for (CPlug4* plug : p.list->getPlugs())
        if (plug->getName() == L"patchValue" && plug->getDirection() == DR_OUT)
            patchValueOut = plug;
    ASSERT_NE(patchValueOut, nullptr);
    p.loaded->root->ConnectPlugs(patchValueOut, p.osc->findPlugByName(L"Waveform"));
    EXPECT_EQ(p.parameterList(), L"Mine=0,Yours=1");

    // While the document is being taken down nothing is configured: a
    // wire that goes changes no parameter the host may be watching.
    p.connect(p.osc, L"Waveform");
    // The same partner plug does replace the list when the wire comes from "Choice", which shows
    // that the earlier wire was ignored because of its source plug.
    EXPECT_EQ(p.parameterList(), kWaveforms);
    p.loaded->doc.setClosing(true);
    // With the closing flag set, this is the rewiring that replaces the list in an open document,
    // yet the waveforms must stay.
    p.connect(p.volts, L"Smoothing");
    EXPECT_EQ(p.parameterList(), kWaveforms);
    p.loaded->doc.setClosing(false);
}
