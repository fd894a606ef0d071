// The text button and the word-wrapping label on the off-screen host: the
// button's colours and presses, the label's lines, and its in-place editor
// opened by a click released over it, committed by Tab or a click
// elsewhere and removed after its focus-loss handler has returned.
#include <gtest/gtest.h>

#include "panel/subcontrol_rig.h"
#include "qx_vst/panel/labels/text_button.h"
#include "qx_vst/panel/labels/text_label2.h"
#include "qx_vst/panel/subcontrols/edit_box.h"

namespace qx {
namespace {

using test::RecordingParameter;
using test::SubControlRig;

// The measuring function is passed in, so the line breaking is checked here without a font or an
// open window.
TEST(WrapLabelText, LinesOfTheLabel)
{
    // Ten units per character let the table be counted by hand: "one two" is 70 and fits in 100,
    // while "one two three" is 130, so its last word starts a new line.
    auto tenPerChar = [](const std::wstring& t) { return (int32_t)t.size() * 10; };
    const struct
    {
        const wchar_t* text;
        int32_t width;
        // With false the width is ignored and line ends are dropped, not turned into spaces:
        // "a\r\nb" becomes "ab".
        bool multi;
        // Empty text still gives one empty line, and a word wider than the label stays whole:
        // "enormousword" measures 120 in a width of 50 and gets a line to itself.
        std::vector<std::wstring> lines;
    } cases[] = {
        {L"one two three", 100, true, {L"one two", L"three"}},
        {L"one two three", 100, false, {L"one two three"}},
        {L"a\r\nb\nc", 100, true, {L"a", L"b", L"c"}},
        {L"a\r\nb", 100, false, {L"ab"}},
        {L"enormousword x", 50, true, {L"enormousword", L"x"}},
        {L"", 100, true, {L""}},
        {L"ab", 0, true, {L"ab"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapLabelText(c.text, c.width, c.multi, tenPerChar), c.lines)
            << std::string(c.text, c.text + wcslen(c.text));
}

class Labels : public SubControlRig
{
};

TEST_F(Labels, TextButtonColoursAndPresses)
{
    RecordingParameter p;
    p.value = 0.6;
    // The first colour is shown while the value is off and the second while it is on.
    auto* b = new CMyTextButton(L"Hold", {20, 20, 80, 40}, false, 0x0000FF, 0x00FF00);
    b->Attach(&p);
    add(b, {20, 20, 80, 40});
    open();
    EXPECT_EQ(b->getTextColour(), 0x00FF00u) << "0.6 is on";
    click({30, 30});
    // The press writes 1 even though the value already counted as on, and the release writes 0.
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(b->getTextColour(), 0x0000FFu) << "released: 0 is off";

    // Dragged far away and released there: still one release.
    p.normalisedWrites.clear();
    // The release has to reach the button although the pointer is far outside it; otherwise the
    // parameter would be left at 1.
    press({30, 30});
    move({-4000, -4000});
    release({-4000, -4000});
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0, 0.0}));

    // Greyed: a press does nothing.
    p.normalisedWrites.clear();
    // The flag is set on a button that is already open, so it has to take effect at the press
    // itself.
    b->setFlag(VF_GREYED, true);
    click({30, 30});
    EXPECT_TRUE(p.normalisedWrites.empty());
}

// The label is bound to four variables that belong to the fixture. Tests change a variable to
// steer the label, or read one back to see what the editor committed.
class WrappingLabel : public SubControlRig
{
protected:
    void SetUp() override
    {
        SubControlRig::SetUp();
        // The text is in place before the label is attached and opened, so each test starts from
        // these two words.
        text.setValue(L"first words", nullptr);
        label = new CMyTextLabel2();
        label->getTextControl().AttachTo(&text);
        label->getStyleControl().AttachTo(&style);
        label->getMultiLineControl().AttachTo(&multiLine);
        label->getModeControl().AttachTo(&mode);
        add(label, {40, 30, 200, 70});
        open();
    }
    variable<std::wstring, MetaData_none> text;
    variable<int16_t, MetaData_none> style;
    variable<bool, MetaData_none> multiLine;
    variable<int16_t, MetaData_none> mode;
    CMyTextLabel2* label = nullptr;
};

TEST_F(WrappingLabel, AClickReleasedOverItEditsAndTabCommits)
{
    // VF_OPEN is masked out because SetUp has already opened the panel. The other bits are
    // compared as a whole, so one flag gained or lost fails here.
    EXPECT_EQ(label->getFlags() & ~VF_OPEN, 0x1B2u);
    click({60, 40});
    CMyEdit2* editor = label->getEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->hasWindow());
    EXPECT_EQ(editor->getWnd().getWindowRect(), (Rect{40, 30, 200, 70})) << "over the label";
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->getWindowText(), L"first words");
    // The focus selected it all: typing replaces it.
    type(L"new");
    EXPECT_EQ(text.getValue(), L"first words") << "committed only when the editor goes";
    platform::AdvanceUiTimeForTest(1000);
    // The key goes straight to the host so that the moment before Pump can be seen: the text is
    // already committed while the editor object still exists. Pump then lets it go.
    host->InjectKey(true, platform::VK_TAB, 9, 0);
    EXPECT_EQ(text.getValue(), L"new");
    EXPECT_NE(label->getEditor(), nullptr) << "not deleted inside its own handler";
    host->InjectKey(false, platform::VK_TAB, 0, 0);
    host->Pump();
    EXPECT_EQ(label->getEditor(), nullptr);
}

TEST_F(WrappingLabel, AClickElsewhereCommitsAndADragOffOpensNothing)
{
    click({60, 40});
    ASSERT_NE(label->getEditor(), nullptr);
    platform::WindowHost* h = host;
    // End drops the selection made by the focus and puts the caret last, so the "!" is appended
    // instead of replacing the text.
    h->InjectKey(true, platform::VK_END, 0, 0);
    h->InjectKey(false, platform::VK_END, 0, 0);
    type(L"!");
    click({300, 180});
    EXPECT_EQ(text.getValue(), L"first words!");
    EXPECT_EQ(label->getEditor(), nullptr);

    // Pressed over the label, released elsewhere: no editor.
    press({60, 40});
    move({300, 180});
    release({300, 180});
    EXPECT_EQ(label->getEditor(), nullptr);

    // Read-only mode neither repaints nor stops editing.
    host->Pump();
    // The Pump above clears what earlier steps left to paint; without it the check for an invalid
    // area could not tell whether the mode change caused one.
    mode.setValue(1, nullptr);
    EXPECT_FALSE(host->hasInvalidArea());
    click({60, 40});
    EXPECT_NE(label->getEditor(), nullptr);
    // A second begin while editing keeps the one editor.
    CMyEdit2* editor = label->getEditor();
    label->BeginEdit();
    EXPECT_EQ(label->getEditor(), editor);
}

TEST_F(WrappingLabel, TheEditorEditsTheLabelsVariables)
{
    // This is set before the click because the editor takes its style from the variable when it is
    // created.
    multiLine.setValue(true, nullptr);
    click({60, 40});
    CMyEdit2* editor = label->getEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getStyle() & ES_MULTILINE, ES_MULTILINE);
    key(platform::VK_END, 0, platform::MK_CONTROL);
    // In a multi-line editor Return inserts a break instead of ending the edit, and the break is
    // committed as a single "\n".
    key(platform::VK_RETURN, 13);
    type(L"second");
    key(platform::VK_TAB, 9);
    EXPECT_EQ(text.getValue(), L"first words\nsecond");
    // A label the editor cannot open over (not on an open panel) gets none.
    CMyTextLabel2 loose;
    loose.BeginEdit();
    EXPECT_EQ(loose.getEditor(), nullptr);
}

TEST_F(WrappingLabel, SizesAndFeatures)
{
    const platform::TextMetrics m = FontOf(FindSkin(L"default"), L"normal")->measure(L"8888.8");
    EXPECT_EQ(label->getMinimumSize(), (Size{m.width + 6, m.height() + 6})) << "on a panel view";
    // The offered width of 20 is used as it is, but of the 500 in height only one text line plus 6
    // is taken. The width never goes below 10, as the next check shows.
    EXPECT_EQ(label->getPreferredSize(20, 500), (Size{20, m.height() + 6}));
    EXPECT_EQ(label->getPreferredSize(2, 2).cx, 10);
    const wchar_t* names[] = {L"Text", L"Style", L"Mode", L"Multiline"};
    const int32_t types[] = {1, 0, 0, 4};
    FeatureInfo info;
    for (int32_t i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(label->getFeatureInfo(i, info));
        EXPECT_EQ(info.name, names[i]);
        EXPECT_EQ(info.datatype, types[i]);
    }
    // info still holds the last feature read by the loop, index 3, which has no list or default
    // text.
    EXPECT_EQ(info.listOrDefault, L"");
    label->getFeatureInfo(2, info);
    EXPECT_EQ(info.listOrDefault, L"Normal,Read-Only");
    EXPECT_FALSE(label->getFeatureInfo(4, info));
}

} // namespace
} // namespace qx
