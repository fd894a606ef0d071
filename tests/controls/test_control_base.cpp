// Panel controls as their own parameters: value texts, the generic value
// conversions, property plugs, the value's way to and from the plug, the
// panel rectangle and the archive record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controls/control_fixture.h"
#include "qx_vst/controls/gui_modules/gui_modules.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/platform/archive/archive.h"
#include "support/project_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

// A parameter that keeps its value as text, for the base conversions.
class TextParameter : public generic_parameter
{
public:
    TextParameter(int32_t datatype, std::wstring list = {}) : datatype_(datatype), list_(std::move(list)) {}
    std::wstring reservedTextA() const override { return {}; }
    bool isProgramDependent() const override { return false; }
    bool reservedQueryC() const override { return true; }
    bool isEditable() const override { return true; }
    std::wstring getValueText() const override { return value; }
    // Stores the text unparsed, so a test sees exactly what the base conversion wrote.
    void setValueText(const std::wstring& text) override
    {
        value = text;
        ++writes;
    }
    std::wstring getName() const override { return L"p"; }
    void setName(const std::wstring&) override {}
    int32_t getDatatype() const override { return datatype_; }
    std::wstring getEnumList() const override { return list_; }
    std::wstring getHint() const override { return {}; }
    std::wstring reservedTextB() const override { return {}; }
    bool reservedQueryD() const override { return false; }

    std::wstring value;
    // Tells a conversion that wrote nothing apart from one that wrote the same text again.
    int writes = 0;

private:
    int32_t datatype_;
    std::wstring list_;
};

} // namespace

TEST(ControlValueText, FourSignificantDigitsZeroBelowOneThousandthExponentFromTenThousand)
{
    struct Case
    {
        double x;
        const wchar_t* text;
    };
    // The cut to zero goes by magnitude, so -0.0009 gives "0" while -0.001 survives, and negative
    // zero loses its sign. Rounding is to four digits: 12.3456 becomes 12.35, and 12346 becomes
    // 1.235e+04.
    for (const Case& c :
         {Case{0.0004, L"0"}, Case{-0.0009, L"0"}, Case{0.001, L"0.001"}, Case{-0.001, L"-0.001"},
          Case{0.0015, L"0.0015"}, Case{0.5, L"0.5"}, Case{12.3456, L"12.35"}, Case{0.0, L"0"},
          Case{-0.0, L"0"}, Case{9999.0, L"9999"}, Case{10000.0, L"1e+04"}, Case{12346.0, L"1.235e+04"},
          Case{-25000.0, L"-2.5e+04"}, Case{5.0, L"5"}})
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ControlValueText(c.x), c.text);
    }
}

TEST(GenericParameter, EnumBoolAndDoubleConversions)
{
    TextParameter e(0, L"a,b,c");
    e.setNormalized(1.0);
    EXPECT_EQ(e.value, L"2"); // floor(2.99999)
    // Three entries share the range, so 0.5 lands at about 1.5 and the integer part picks entry 1.
    e.setNormalized(0.5);
    EXPECT_EQ(e.value, L"1");
    e.setNormalized(0.0);
    EXPECT_EQ(e.value, L"0");
    EXPECT_EQ(e.normalizedToText(1.0), L"c");
    EXPECT_EQ(e.normalizedToText(0.34), L"b"); // integer part of 1.02
    e.value = L"2";
    // Reading back divides by the last index, not by the count: 2 / (3 - 1) = 1.0.
    EXPECT_DOUBLE_EQ(e.getNormalized(), 1.0);
    EXPECT_EQ(e.getDisplayText(), L"c");
    e.value = L"7"; // not in the list
    EXPECT_DOUBLE_EQ(e.getNormalized(), 0.0);
    EXPECT_EQ(e.getDisplayText(), L"");

    TextParameter b(4);
    // The threshold is strict: exactly 0.5 is still off, and the slightly larger value below is
    // on.
    b.setNormalized(0.5);
    EXPECT_EQ(b.value, L"0");
    b.setNormalized(0.5001f);
    EXPECT_EQ(b.value, L"1");
    EXPECT_DOUBLE_EQ(b.getNormalized(), 1.0);
    EXPECT_EQ(b.getDisplayText(), L"true");
    b.value = L"true"; // only "1" counts
    EXPECT_DOUBLE_EQ(b.getNormalized(), 0.0);
    EXPECT_EQ(b.getDisplayText(), L"false");
    EXPECT_EQ(b.normalizedToText(0.6), L"true");

    TextParameter d(3);
    d.value = L"7.5";
    // A double is normalised over a span of ten: 7.5 / 10 = 0.75.
    EXPECT_DOUBLE_EQ(d.getNormalized(), 0.75);
    // At this level a normalised write to a double is dropped, which the write count proves
    // because the text alone could have been rewritten.
    d.setNormalized(0.2);
    EXPECT_EQ(d.writes, 0);
    // The argument plays no part for a double; the current value text comes back.
    EXPECT_EQ(d.normalizedToText(0.9), L"7.5");

    // These datatypes have no normalised form here, so even a stored "5" reads as 0.
    for (int32_t type : {6, 8, 1})
    {
        TextParameter other(type);
        other.value = L"5";
        EXPECT_DOUBLE_EQ(other.getNormalized(), 0.0) << type;
    }

    TextParameter range(0, L"range 1,128");
    EXPECT_EQ(range.getEnumMinimum(), 1);
    EXPECT_EQ(range.getEnumMaximum(), 128);
}

TEST(GenericParameter, EmptyHugeAndBadEnumListsStayDefined)
{
    TextParameter empty(0, L"");
    empty.setNormalized(0.7);
    EXPECT_EQ(empty.writes, 0); // no entry to choose
    EXPECT_EQ(empty.normalizedToText(0.5), L"");
    EXPECT_EQ(empty.getDisplayText(), L"");

    // The range has 2000000001 entries, close to the int32_t limit, so the scaling must stay exact
    // and must not overflow on the way to an index.
    TextParameter huge(0, L"range 0,2000000000");
    huge.setNormalized(1.0);
    EXPECT_EQ(huge.value, L"2000000000");
    // NaN compares false with everything, so a plain range clamp could let it through to the
    // integer conversion; the expected result is the first entry.
    huge.setNormalized(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(huge.value, L"0");
    huge.setNormalized(-3.0);
    EXPECT_EQ(huge.value, L"0");
    // Input above 1 ends at the last entry, just as the negative input above ends at the first.
    huge.setNormalized(50.0);
    EXPECT_EQ(huge.value, L"2000000000");
    // Half of 2000000001 is 1000000000.5, whose integer part is the entry shown.
    EXPECT_EQ(huge.normalizedToText(0.5), L"1000000000");
}

TEST(CControl, ValueTextsByDatatype)
{
    TestControl c(TestControlInfo());
    c.setValueText(L"12.3456");
    EXPECT_EQ(c.getValueText(), L"12.35");
    EXPECT_EQ(c.getDisplayText(), L"12.35");
    c.setValueText(L"0.0004");
    EXPECT_EQ(c.getValueText(), L"0");
    c.setValueText(L"12345.6");
    EXPECT_EQ(c.getValueText(), L"1.235e+04");
    // Changes how the control treats its value without touching the float in the plug, which still
    // holds about 12345.6.
    c.setDatatype(DT_TEXT);
    EXPECT_EQ(c.getValueText(), L"UnSupported Datatype");
    c.setValueText(L"3");
    // Back on a numeric datatype the old number reappears, which shows that the "3" never reached
    // the plug.
    c.setDatatype(DT_DOUBLE);
    EXPECT_EQ(c.getValueText(), L"1.235e+04"); // text datatypes ignore value texts
}

TEST(CControl, TypedTextsThatAreNotFiniteLeaveTheValue)
{
    TestControl c(TestControlInfo());
    c.setValueText(L"4.5");
    // The last three parse as numbers but do not fit: 1e999 overflows a double, while 1e300 and
    // -4e38 fit a double but exceed the float limit of about 3.4e38.
    for (const wchar_t* bad : {L"nan", L"NaN", L"inf", L"-infinity", L"1e999", L"1e300", L"-4e38"})
    {
        SCOPED_TRACE(bad);
        c.setValueText(bad);
        // TestControl ignores the index argument, so -1 simply reads the one value it has.
        EXPECT_FLOAT_EQ((float)c.getValueReal(-1), 4.5f);
    }
    c.setValueText(L"abc"); // not a number: 0, as the text rule says
    EXPECT_EQ(c.getValueReal(-1), 0.0);
    // Large but below the float limit, so the refusal above must not catch it.
    c.setValueText(L"3e38");
    EXPECT_FLOAT_EQ((float)c.getValueReal(-1), 3e38f);
}

TEST(CControl, PropertyPlugs)
{
    TestControl withPlugs(TestControlInfo(true));
    TestControl bare(TestControlInfo(false));
    // "Show Title On Panel" reads "0": no title; absent: shown.
    EXPECT_FALSE(withPlugs.isTitleShown());
    EXPECT_TRUE(bare.isTitleShown());
    // "Ignore Program Change" "0": 128 values; absent or "1": one value.
    EXPECT_EQ(withPlugs.getPatchCount(), 128);
    EXPECT_TRUE(withPlugs.isProgramDependent());
    EXPECT_EQ(bare.getPatchCount(), 1);
    EXPECT_FALSE(bare.isProgramDependent());
    // The count follows the plug's current text, so a change takes effect on a control that is
    // already active.
    withPlugs.findPlugById(kPinIgnore)->setValueText(L"1");
    EXPECT_EQ(withPlugs.getPatchCount(), 1);
    EXPECT_FALSE(withPlugs.isProgramDependent());
    // A slot count of one takes precedence: turning the plug back to "0" below does not bring the
    // 128 values back.
    withPlugs.setPatchSlotCount(1);
    withPlugs.findPlugById(kPinIgnore)->setValueText(L"0");
    EXPECT_EQ(withPlugs.getPatchCount(), 1); // LEDs and meters keep one slot
    EXPECT_EQ(withPlugs.getHint(), L"tip");
    EXPECT_EQ(bare.getHint(), L"");
    EXPECT_EQ(withPlugs.getAppearance(), 0);
    // A missing plug and a plug reading "0" give the same appearance.
    EXPECT_EQ(bare.getAppearance(), 0);
    EXPECT_TRUE(bare.isReadoutShown());
}

TEST(CControl, ShapingPropertiesAskTheParentToRebuildOthersDoNot)
{
    CContainer parent;
    // The test keeps ownership, since it deletes the control itself further down to observe the
    // going-away notice.
    auto* c = new TestControl(TestControlInfo());
    c->setParent(&parent);
    NoticeCounter parentNotices, watcher;
    parent.Attach(&parentNotices);
    c->getParameterNotifier()->Attach(&watcher);
    struct Case
    {
        int32_t pin;
        const wchar_t* text;
        int rebuilds;
    };
    // The first three rows expect a rebuild; the other two change a plug just as really but must
    // stay silent on both notifiers.
    for (const Case& k : {Case{kPinHint, L"new tip", 1}, Case{kPinAppearance, L"3", 1},
                          Case{kPinShowTitle, L"1", 1}, Case{kPinChoice, L"1", 0}, Case{kPinIgnore, L"1", 0}})
    {
        SCOPED_TRACE(k.pin);
        // Cleared on each pass so that a row is judged by its own notices and not by those of
        // earlier rows.
        parentNotices.rebuild = 0;
        watcher.value = 0;
        c->findPlugById(k.pin)->setValueText(k.text);
        EXPECT_EQ(parentNotices.rebuild, k.rebuilds);
        EXPECT_EQ(watcher.value, k.rebuilds); // the refresh
        if (k.rebuilds)
        {
            // The notice carries an untyped pointer, so the comparison must use the same base
            // class pointer; another base of the control could have a different address.
            EXPECT_EQ(parentNotices.lastData, static_cast<CDocOb*>(c));
        }
    }
    EXPECT_EQ(c->getAppearance(), 3);
    EXPECT_EQ(c->getHint(), L"new tip");
    parentNotices.rebuild = 0;
    c->setName(L"Volume");
    EXPECT_EQ(c->getName(), L"Volume");
    // Both bases offer getName, and the name must read the same through either.
    EXPECT_EQ(static_cast<generic_parameter&>(*c).getName(), L"Volume");
    EXPECT_EQ(parentNotices.rebuild, 1);
    // The link to the parent is cut before the control is deleted, while both objects still exist.
    c->setParent(nullptr);
    delete c;
    EXPECT_EQ(watcher.goingAway, 1);
    // The dying control must also leave the watcher's own list, or the watcher would keep a
    // pointer to a freed notifier.
    EXPECT_TRUE(watcher.getNotifiers().empty());
}

TEST(CControl, PanelRectangleNotifiesOnlyAChange)
{
    TestControl c(TestControlInfo());
    NoticeCounter doc;
    // This is the control's document side, a different notifier from the one getParameterNotifier
    // returns.
    static_cast<CDocOb&>(c).Attach(&doc);
    c.setRect(kViewPanel, {1, 2, 30, 40});
    EXPECT_EQ(doc.rect, 1);
    // For this code the data pointer carries a plain number, so it is converted back and must not
    // be dereferenced.
    EXPECT_EQ(reinterpret_cast<intptr_t>(doc.lastData), 0x80);
    c.setRect(kViewPanel, {1, 2, 30, 40});
    EXPECT_EQ(doc.rect, 1);
    EXPECT_EQ(c.getRect(kViewPanel), (DocRect{1, 2, 30, 40}));
    // The views keep separate rectangles: setting the panel one leaves the structure one empty.
    EXPECT_EQ(c.getRect(kViewStructure), (DocRect{}));
    // The counter is declared after the control and so destroyed first; detaching keeps the
    // control from holding a dead listener.
    static_cast<CDocOb&>(c).Detach(&doc);
}

TEST(CControl, APanelChangeReachesTheValueOnceAndDoesNotComeBack)
{
    TestControl c(TestControlInfo());
    ASSERT_NE(c.value(), nullptr);
    // The patch parameter's side: a control bound to the value plug.
    CountingControl<float, MetaData_ranged<float>> downstream;
    ASSERT_TRUE(downstream.AttachTo(c.value()));
    // Leaves out anything heard while attaching, so the counts below belong to value changes
    // alone.
    downstream.heard = 0;
    NoticeCounter widgetA, widgetB;
    c.getParameterNotifier()->Attach(&widgetA);
    c.getParameterNotifier()->Attach(&widgetB);

    // A widget moves: the value reaches the plug's links once, each watcher
    // redraws once (the plug does not call the control back).
    c.setNormalized(0.0); // double: no effect at this level
    // One write has to fan out two ways: through the plug to the linked control, and through the
    // parameter notifier to both widgets.
    c.setValueText(L"6");
    EXPECT_EQ(downstream.heard, 1);
    EXPECT_EQ(widgetA.value, 1);
    EXPECT_EQ(widgetB.value, 1);
    // The same value again changes nothing downstream.
    c.setValueText(L"6");
    EXPECT_EQ(downstream.heard, 1);

    // From outside (the patch parameter writes through its control): every
    // widget hears it, the writer is not told its own value.
    widgetA.value = widgetB.value = 0;
    // The downstream count is deliberately not reset before this write: staying at 1 proves that
    // the writer got no echo.
    downstream.setValue(2.5f);
    EXPECT_EQ(downstream.heard, 1);
    EXPECT_EQ(widgetA.value, 1);
    EXPECT_EQ(widgetB.value, 1);
    EXPECT_EQ(c.getValueText(), L"2.5");
    // The outside value is read through the same span of ten: 2.5 / 10 = 0.25.
    EXPECT_DOUBLE_EQ(c.getNormalized(), 0.25);
    c.getParameterNotifier()->Detach(&widgetA);
    c.getParameterNotifier()->Detach(&widgetB);
}

TEST(CControl, ArchiveRecordAndATruncatedRectangle)
{
    constexpr int32_t v = 120500;
    // Four integers make a whole rectangle; three end the data inside it and zero end it right
    // before it.
    for (int32_t ints : {4, 3, 0})
    {
        SCOPED_TRACE(ints);
        ProjectWriter w(v);
        w.beginCug(7, 0, "ui_control2");
        w.cugTail(L"Knob");
        // Stored in the order left, top, right, bottom, as the DocRect comparison below reads
        // them.
        const int32_t rect[4] = {10, 20, 110, 60};
        for (int32_t i = 0; i < ints; ++i)
            w.archive() << rect[i];
        Archive ar(w.bytes());
        // The reader is given the version the writer was built with, before the object is read.
        ar.setDocumentVersion(v);
        if (ints < 4)
        {
            // The delete frees the object should the read return instead of throwing, so a failing
            // expectation does not also leak.
            EXPECT_THROW(delete ar.ReadObject(), ArchiveException);
            continue;
        }
        std::unique_ptr<ui_control2> c(ar.ReadObjectAs<ui_control2>());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->getName(), L"Knob");
        EXPECT_EQ(c->getRect(kViewPanel), (DocRect{10, 20, 110, 60}));
        EXPECT_TRUE(c->reservedQueryA());
        EXPECT_EQ(c->reservedIntB(), 0);
        EXPECT_EQ(c->reservedIntA(), -1);
    }
}
