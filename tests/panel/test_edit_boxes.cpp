// Edit boxes: the text model's keys as a table, then CMyEdit, CMyEdit2 and
// CMyEdit3 on the off-screen host driven by injected keys and clicks: the
// commit on Tab, Enter, a click elsewhere and the editor losing the focus,
// once and only after typing; sizes in characters; bad typed texts; key
// autorepeat; read-only boxes.
#include <gtest/gtest.h>

#include "panel/subcontrol_rig.h"
#include "qx_vst/panel/subcontrols/edit_box.h"
#include "qx_vst/panel/subcontrols/edit_text.h"

namespace qx {
namespace {

using platform::VK_BACK;
using platform::VK_DELETE;
using platform::VK_END;
using platform::VK_HOME;
using platform::VK_LEFT;
using platform::VK_RETURN;
using platform::VK_RIGHT;
using platform::VK_TAB;
using test::RecordingParameter;
using test::SubControlRig;

// --- the text model ---

enum Op
{
    TYPE,
    BACKSPACE,
    DEL,
    LEFT,
    RIGHT,
    // The S forms call the same method as their plain partner with true, which moves the caret but
    // leaves the anchor, so a selection grows between them.
    SLEFT,
    SRIGHT,
    HOME,
    END,
    SHOME,
    SEND,
    UP,
    DOWN,
    ALL
};

struct Step
{
    Op op;
    // Only TYPE reads this; the default lets the other keys be written as {END} alone.
    const wchar_t* arg = L"";
};

// One row of the table: a start text, the keys pressed on it and the state they must leave. The
// caret starts at 0 after the text is set, so rows that need it elsewhere move it there with their
// first steps.
struct ModelCase
{
    const char* name;
    bool multiLine;
    const wchar_t* start;
    std::vector<Step> steps;
    const wchar_t* text;
    size_t caret;
    // Equal to the caret when nothing is selected. In the shift+home row two RIGHTs put both at 2,
    // then SHOME takes the caret to 0 and the anchor stays at 2.
    size_t anchor;
};

TEST(EditTextModel, KeysOnTextCaretAndSelection)
{
    // Offsets count a line break as one character. In "abc\nde\nfgh" two RIGHTs give caret 2, DOWN
    // gives 6 (line start 4 plus column 2) and the next DOWN gives 9 (7 plus 2). The control
    // character row splits its literal in two because a hex escape takes in every hex digit after
    // it, so a 'b' straight after \x01 would become part of the escape.
    const ModelCase cases[] = {
        {"typing at the start", false, L"abc", {{TYPE, L"x"}}, L"xabc", 1, 1},
        {"typing replaces the selection", false, L"abc", {{ALL}, {TYPE, L"z"}}, L"z", 1, 1},
        {"backspace at 0 does nothing", false, L"abc", {{BACKSPACE}}, L"abc", 0, 0},
        {"backspace before the caret", false, L"abc", {{END}, {BACKSPACE}}, L"ab", 2, 2},
        {"delete at the end does nothing", false, L"abc", {{END}, {DEL}}, L"abc", 3, 3},
        {"delete after the caret", false, L"abc", {{DEL}}, L"bc", 0, 0},
        {"delete removes the selection", false, L"abcd", {{RIGHT}, {SRIGHT}, {SRIGHT}, {DEL}}, L"ad", 1, 1},
        {"left collapses a selection to its start",
         false,
         L"abcd",
         {{END}, {SLEFT}, {SLEFT}, {LEFT}},
         L"abcd",
         2,
         2},
        {"right collapses a selection to its end", false, L"abcd", {{SRIGHT}, {SRIGHT}, {RIGHT}}, L"abcd", 2, 2},
        {"arrows stop at the ends", false, L"ab", {{LEFT}, {END}, {RIGHT}, {RIGHT}}, L"ab", 2, 2},
        {"shift+home selects back to the start", false, L"abc", {{RIGHT}, {RIGHT}, {SHOME}}, L"abc", 0, 2},
        {"shift+end then typing", false, L"abc", {{RIGHT}, {SEND}, {TYPE, L"Z"}}, L"aZ", 2, 2},
        {"a single line drops line breaks", false, L"a\r\nb", {{END}, {TYPE, L"\n"}}, L"ab", 2, 2},
        {"control characters are not text",
         false,
         L"",
         {{TYPE, L"a\x1b\x01"
                 L"b"}},
         L"ab",
         2,
         2},
        {"multi-line: \\r\\n is one break", true, L"ab\r\ncd", {{END}}, L"ab\ncd", 2, 2},
        {"multi-line: home and end of the line", true, L"ab\ncd", {{DOWN}, {RIGHT}, {HOME}}, L"ab\ncd", 3, 3},
        {"multi-line: down keeps the column",
         true,
         L"abc\nde\nfgh",
         {{RIGHT}, {RIGHT}, {DOWN}, {DOWN}},
         L"abc\nde\nfgh",
         9,
         9},
        {"multi-line: up from the first line goes to 0", true, L"abc", {{END}, {UP}}, L"abc", 0, 0},
        {"multi-line: backspace joins lines", true, L"ab\ncd", {{DOWN}, {BACKSPACE}}, L"abcd", 2, 2},
    };
    for (const ModelCase& c : cases)
    {
        // A new model for each row, so no caret, selection or text carries over from the row
        // before.
        EditText e(c.multiLine);
        e.setText(c.start);
        for (const Step& s : c.steps)
        {
            switch (s.op)
            {
            case TYPE: e.insert(s.arg); break;
            case BACKSPACE: e.backspace(); break;
            case DEL: e.deleteForward(); break;
            case LEFT: e.left(false); break;
            case RIGHT: e.right(false); break;
            case SLEFT: e.left(true); break;
            case SRIGHT: e.right(true); break;
            // The second argument is true for a single line, where the key goes to the end of the
            // whole text, and false for multi-line, where it stops at the current line: END on
            // "ab\ncd" gives 2, not 5.
            case HOME: e.home(false, !c.multiLine); break;
            case END: e.end(false, !c.multiLine); break;
            case SHOME: e.home(true, !c.multiLine); break;
            case SEND: e.end(true, !c.multiLine); break;
            case UP: e.up(false); break;
            case DOWN: e.down(false); break;
            case ALL: e.selectAll(); break;
            }
        }
        EXPECT_EQ(e.text(), c.text) << c.name;
        EXPECT_EQ(e.caret(), c.caret) << c.name;
        EXPECT_EQ(e.anchor(), c.anchor) << c.name;
    }
}

TEST(EditTextModel, AHugeTextIsCutAtTheLimit)
{
    EditText e;
    // Fifty characters over the limit: setText keeps what fits instead of refusing the whole text.
    e.setText(std::wstring(EditText::kMaxLength + 50, L'x'));
    EXPECT_EQ(e.size(), EditText::kMaxLength);
    e.moveTo(5, false);
    EXPECT_FALSE(e.insert(L"y")) << "a full box takes nothing more";
    // Replacing a selection makes room even in a full box: 10 characters go and 3 come in, so the
    // size ends 7 below the limit.
    e.setSelection(0, 10);
    EXPECT_TRUE(e.insert(L"abc"));
    EXPECT_EQ(e.size(), EditText::kMaxLength - 7);
}

// --- CMyEdit on the host ---

class EditBoxes : public SubControlRig
{
protected:
    // The next stop of the Tab walk.
    void addNext()
    {
        // One test may ask for several boxes, but the walk needs just one other stop, so later
        // calls keep the first one.
        if (next)
            return;
        next = new test::Probe("next");
        next->setFlag(VF_FOCUSABLE, true);
        // Boxes under test take index 1, so Tab goes from the box to this probe and the next Tab
        // comes back to the box.
        next->setTabIndex(2);
        add(next, {200, 20, 220, 40});
    }
    test::Probe* next = nullptr;
    // A readout of `param` at (20, 20).
    CMyEdit* readout(RecordingParameter& param, int32_t datatype = 3)
    {
        // The parameter gets its datatype before Attach, so the box never sees it with another
        // one. The parameter belongs to the calling test, which sets up value, text or editable
        // before this call.
        addNext();
        param.datatype = datatype;
        auto* e = new CMyEdit(datatype);
        e->Attach(&param);
        e->setTabIndex(1);
        return add(e, {20, 20, 120, 40});
    }
};

TEST_F(EditBoxes, WidthInCharactersOfTheReadouts)
{
    // The expected sizes are built from the measured cell of the box's own font category, so the
    // test holds whatever font the host supplies.
    const Size cell = FontCache::Instance().getTextSize(FontInfoOf(FindSkin(L"default"), L"control_edit"));
    ASSERT_GT(cell.cx, 0);
    RecordingParameter p;
    CMyEdit* number = readout(p, 3);
    CMyEdit text(1);
    root->AddChild(&text);
    CMyEdit five(3);
    five.setWidthInChars(5);
    root->AddChild(&five);
    // With no width set, datatype 3 is 4 characters wide and datatype 1 is 6. Each width has 2
    // pixels on top, so a cell of 7 pixels would give 4 * 7 + 2 = 30.
    EXPECT_EQ(number->getMinimumSize(), (Size{4 * cell.cx + 2, cell.cy}));
    EXPECT_EQ(text.getMinimumSize(), (Size{6 * cell.cx + 2, cell.cy}));
    EXPECT_EQ(five.getMinimumSize(), (Size{5 * cell.cx + 2, cell.cy}));
    // The mask picks out the three flags that matter here: the number box is centred and does not
    // fill, the text box fills and is not centred, and both take the focus.
    EXPECT_EQ(number->getFlags() & (VF_CENTRE_H | VF_FILL | VF_FOCUSABLE), VF_CENTRE_H | VF_FOCUSABLE);
    EXPECT_EQ(text.getFlags() & (VF_CENTRE_H | VF_FILL | VF_FOCUSABLE), VF_FILL | VF_FOCUSABLE);
    // A negative width is no width, not a negative rect.
    five.setWidthInChars(-7);
    EXPECT_EQ(five.getMinimumSize().cx, 2);
    // These two boxes live on the stack, so they must leave the root before the test returns, or
    // it would keep pointers to dead objects.
    root->RemoveChild(&text);
    root->RemoveChild(&five);
}

TEST_F(EditBoxes, TypedTextCommitsOnceOnTabEnterOrAClickElsewhere)
{
    RecordingParameter p;
    p.value = 3;
    CMyEdit* e = readout(p);
    open();
    EXPECT_EQ(e->getWindowText(), L"3");
    EXPECT_EQ(e->getStyle(), 0x54810080u);

    // Leaving without typing commits nothing.
    click({30, 30});
    EXPECT_TRUE(e->hasFocus());
    EXPECT_FALSE(e->getEdit().hasSelection()) << "a click places the caret";
    key(VK_TAB, 9);
    EXPECT_FALSE(e->hasFocus());
    EXPECT_TRUE(p.textWrites.empty());
    // Coming back by Tab selects the whole text.
    key(VK_TAB, 9);
    ASSERT_TRUE(e->hasFocus());
    // The selection is as long as the text, so the next typed character would replace everything,
    // unlike after a click.
    EXPECT_EQ(e->getEdit().selectionEnd() - e->getEdit().selectionStart(), e->getWindowText().size());
    key(VK_TAB, 9);
    EXPECT_TRUE(p.textWrites.empty());

    struct Leave
    {
        const char* name;
        int how; // 0 Tab, 1 Enter, 2 click on the panel, 3 the editor loses the focus
    };
    // All four ways run on the same box with the same text. From the second pass on the box
    // already shows 12.5 and still commits, so it is the typing that triggers the write, not a
    // difference from the old text.
    for (const Leave& l :
         {Leave{"Tab", 0}, Leave{"Enter", 1}, Leave{"click elsewhere", 2}, Leave{"focus lost", 3}})
    {
        p.textWrites.clear();
        click({30, 30});
        ASSERT_TRUE(e->hasFocus()) << l.name;
        // End, then Shift+Home, selects the whole line, so the typed text replaces what was there.
        key(VK_END);
        key(VK_HOME, 0, platform::MK_SHIFT);
        type(L"12.5");
        EXPECT_TRUE(e->isModified());
        EXPECT_TRUE(p.textWrites.empty()) << "nothing is written while typing";
        // The click goes to (250, 150), outside both the box and the next tab stop, so it lands on
        // the bare panel.
        if (l.how == 0)
            key(VK_TAB, 9);
        else if (l.how == 1)
            key(VK_RETURN, 13);
        else if (l.how == 2)
            click({250, 150});
        else
            host->InjectFocusLost();
        host->Pump();
        ASSERT_EQ(p.textWrites.size(), 1u) << l.name;
        EXPECT_EQ(p.textWrites[0], L"12.5") << l.name;
        EXPECT_FALSE(e->isModified());
        EXPECT_EQ(e->getWindowText(), L"12.5") << "Enter and Tab are not inserted";
        EXPECT_FALSE(e->hasFocus()) << l.name;
    }
}

TEST_F(EditBoxes, CaretKeysBackspaceDeleteAndAClickPlacingTheCaret)
{
    RecordingParameter p;
    p.text = L"abc";
    CMyEdit* e = readout(p, 1);
    open();
    click({22, 30}); // the left edge: the caret before 'a'
    EXPECT_EQ(e->getEdit().caret(), 0u);
    EXPECT_FALSE(e->getEdit().hasSelection());
    key(VK_END);
    key(VK_BACK, 8); // "ab"
    key(VK_HOME);
    key(VK_DELETE);                     // "b"
    type(L"x");                         // "xb"
    key(VK_END, 0, platform::MK_SHIFT); // selects "b"
    type(L"y");                         // "xy"
    // From caret 2 in "xy" two LEFTs reach 0 and one RIGHT gives 1, between the two letters.
    key(VK_LEFT);
    key(VK_LEFT);
    key(VK_RIGHT);
    type(L"-"); // "x-y"
    EXPECT_EQ(e->getWindowText(), L"x-y");
    key(VK_TAB, 9);
    // Many edits, one write: the value gets only the final text.
    ASSERT_EQ(p.textWrites.size(), 1u);
    EXPECT_EQ(p.textWrites[0], L"x-y");
}

TEST_F(EditBoxes, BadTypedTextsKeyRepeatAndALongText)
{
    RecordingParameter p;
    p.value = 2;
    CMyEdit* e = readout(p);
    open();
    struct Typed
    {
        const wchar_t* text;
        bool written;
        // What the box shows after Tab. A text that was written comes back formatted from the
        // value, so "1e30" reads "1e+30".
        const wchar_t* shown;
    };
    // Text that is no number goes to the value as typed (it reads as 0);
    // NaN and infinities never reach it and the old value shows again.
    const Typed cases[] = {{L"abc", true, L"0"},
                           {L"nan", false, L"2"},
                           {L"1e999", false, L"2"},
                           {L"-inf", false, L"2"},
                           {L"1e30", true, L"1e+30"}};
    for (const Typed& t : cases)
    {
        // Each case starts from 2, so a refused text has a known value to fall back to. The field
        // is set directly, which notifies no one, so the box is told by hand.
        p.value = 2;
        p.textWrites.clear();
        e->OnValueChanged();
        click({30, 30});
        key(VK_END);
        key(VK_HOME, 0, platform::MK_SHIFT);
        type(t.text);
        key(VK_TAB, 9);
        EXPECT_EQ(p.textWrites.size(), t.written ? 1u : 0u) << std::string(t.text, t.text + wcslen(t.text));
        EXPECT_EQ(e->getWindowText(), t.shown);
    }

    // A held key repeats as presses without releases.
    click({30, 30});
    key(VK_END);
    // The box still holds "1e+30" from the last case. Three 7s make it 8 characters long with the
    // caret at 8, and two repeats of Left bring the caret to 6.
    for (int i = 0; i < 3; ++i)
        host->InjectKey(true, '7', u'7', 0);
    host->InjectKey(false, '7', 0, 0);
    for (int i = 0; i < 2; ++i)
        host->InjectKey(true, VK_LEFT, 0, 0);
    host->InjectKey(false, VK_LEFT, 0, 0);
    host->Pump();
    EXPECT_EQ(e->getWindowText(), L"1e+30777");
    EXPECT_EQ(e->getEdit().caret(), 6u);

    // A line longer than the box scrolls to keep the caret in sight and paints.
    key(VK_END);
    type(std::wstring(200, L'9'));
    EXPECT_GT(e->getScrollX(), 0);
    host->Pump();
    key(VK_HOME);
    EXPECT_EQ(e->getScrollX(), 0);
}

TEST_F(EditBoxes, AParameterThatIsNotEditableMakesTheBoxReadOnly)
{
    RecordingParameter p;
    p.editable = false;
    p.value = 4;
    CMyEdit* e = readout(p);
    open();
    EXPECT_TRUE(e->isReadOnly());
    // Differs from the style of an editable box, 0x54810080, only by 0x800.
    EXPECT_EQ(e->getStyle(), 0x54810880u);
    // The box still takes the click and the keys, but neither typing nor Delete changes the text,
    // so Tab has nothing to commit.
    click({30, 30});
    type(L"55");
    key(VK_DELETE);
    key(VK_TAB, 9);
    EXPECT_EQ(e->getWindowText(), L"4");
    EXPECT_TRUE(p.textWrites.empty());
    EXPECT_EQ(e->getHint(), L"a hint");

    // A change from outside shows at once and forgets the typing.
    p.editable = true;
    // The box reads editable again on this notification, so it can be unlocked while the panel is
    // open.
    p.NotifyMetaChanged();
    EXPECT_FALSE(e->isReadOnly());
    click({30, 30});
    type(L"9");
    // The typed 9 is still uncommitted here. The new value replaces it and clears the modified
    // state, so the Tab below must not write it over the 6.
    p.value = 6;
    p.NotifyValueChanged();
    EXPECT_EQ(e->getWindowText(), L"6");
    EXPECT_FALSE(e->isModified());
    key(VK_TAB, 9);
    EXPECT_TRUE(p.textWrites.empty());
}

TEST_F(EditBoxes, CMyEdit2EntersOnlyInAMultiLineBox)
{
    for (bool multi : {false, true})
    {
        // Both variables last for one pass of the loop, so the box attached to them has to be
        // deleted before the pass ends.
        variable<std::wstring, MetaData_none> text;
        variable<bool, MetaData_none> multiLine;
        text.setValue(L"ab", nullptr);
        multiLine.setValue(multi, nullptr);
        auto* e = new CMyEdit2();
        e->getTextControl().AttachTo(&text);
        e->getMultiLineControl().AttachTo(&multiLine);
        addNext();
        add(e, {20, 60, 200, 100});
        e->setTabIndex(1);
        // The host is opened in the first pass only; the second box joins a panel that is already
        // open.
        if (!host)
            open();
        EXPECT_EQ(e->getStyle(), multi ? 0x548110C4u : 0x54810080u);
        EXPECT_EQ(e->getWindowText(), L"ab");
        click({100, 70});
        // Ctrl+End goes to the end of the whole text, so in the multi-line box Enter adds its
        // break after "ab" and the typed c gives "ab\nc".
        key(VK_END, 0, platform::MK_CONTROL);
        key(VK_RETURN, 13);
        if (multi)
        {
            EXPECT_TRUE(e->hasFocus()) << "Enter makes a new line";
            type(L"c");
            EXPECT_EQ(e->getWindowText(), L"ab\nc");
            key(VK_TAB, 9);
            EXPECT_EQ(text.getValue(), L"ab\nc");
        }
        else
        {
            EXPECT_FALSE(e->hasFocus()) << "Enter moves the focus on";
            EXPECT_EQ(text.getValue(), L"ab") << "nothing typed, nothing committed";
        }
        // A change of the variable shows in the box.
        text.setValue(L"new", nullptr);
        EXPECT_EQ(e->getWindowText(), L"new");
        root->RemoveAndDelete(e);
    }
}

TEST_F(EditBoxes, CMyEdit3SizesForItsCategoryAndAligns)
{
    variable<std::wstring, MetaData_none> category;
    category.setValue(L"heading 1", nullptr);
    auto* e = new CMyEdit3();
    e->getCategoryControl().AttachTo(&category);
    add(e, {10, 10, 150, 40});
    auto face = FontOf(FindSkin(L"default"), L"heading 1");
    ASSERT_TRUE(face);
    // The preferred width is that of this sample text in the category's font, and the height is
    // one line of it plus 4.
    const platform::TextMetrics m = face->measure(L"8888.8");
    EXPECT_EQ(e->getPreferredSize(1000, 1000), (Size{m.width, m.height() + 4}));
    // The arguments are upper limits: a box that would like more is cut to 20 x 10.
    EXPECT_EQ(e->getPreferredSize(20, 10), (Size{20, 10}));
    EXPECT_EQ(e->getPreferredSize(2, 2), (Size{2, 2})) << "the maxima win over the 4 x 4 minimum";
    // Alignment comes from the font category, not from a setting on the box: with kFontRight on
    // "heading 1" the style gains ES_RIGHT and keeps its other bits.
    for (auto& f : FindSkin(L"default")->getFontCategories())
        if (f->category == L"heading 1")
            f->flags |= kFontRight;
    open();
    EXPECT_EQ(e->getStyle(), 0x54810080u | ES_RIGHT);
}

} // namespace
} // namespace qx
