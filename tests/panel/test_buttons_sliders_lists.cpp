// The push and browse buttons, the track-bar slider and the drop-down list
// on the off-screen host: what they write, once per change, for clicks,
// drags far outside the window, releases lost to another window and held
// keys; the list's pins, its dropped list and context menu; a popup list
// removed only after its focus-loss handler has returned; and a reference
// picture of every sub-control on a skin made in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "panel/subcontrol_rig.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/subcontrols/combo_box.h"
#include "qx_vst/panel/subcontrols/edit_box.h"
#include "qx_vst/panel/subcontrols/push_button.h"
#include "qx_vst/panel/subcontrols/track_bar.h"
#include "support/image_compare.h"

namespace qx {
namespace {

using platform::VK_DOWN;
using platform::VK_END;
using platform::VK_ESCAPE;
using platform::VK_HOME;
using platform::VK_RETURN;
using platform::VK_SPACE;
using platform::VK_TAB;
using platform::VK_UP;
using test::RecordingParameter;
using test::SubControlRig;

// Counts what reaches a value from the widgets.
template <typename T> struct Recorded
{
    GuiPinOut<T> out;
    std::vector<T> seen;
    struct Listener : generic_control
    {
        Recorded* r = nullptr;
        void OnValueChanged() override { r->seen.push_back(r->out.getValue()); }
    } listener;
    Recorded()
    {
        listener.r = this;
        out.Attach(&listener);
    }
    ~Recorded() { out.Detach(&listener); }
};

class Widgets : public SubControlRig
{
};

// --- CMyButton ---

TEST_F(Widgets, PushButtonWritesOneWhilePressedAndZeroOnRelease)
{
    RecordingParameter p;
    auto* b = new CMyButton(L"Go");
    b->Attach(&p);
    Recorded<float> position;
    ASSERT_TRUE(b->getPositionControl().AttachTo(&position.out));
    add(b, {20, 20, 80, 44});
    open();
    EXPECT_EQ(b->getStyle(), 0x54010000u);
    EXPECT_EQ(b->getFlags() & ~VF_OPEN & ~VF_OWNED, 0x96004u);

    click({40, 30});
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(position.seen, (std::vector<float>{1.0f, 0.0f}));
    EXPECT_TRUE(b->hasFocus());

    // Dragged far outside the window and released there: one release.
    p.normalisedWrites.clear();
    press({40, 30});
    move({-5000, 9000});
    EXPECT_TRUE(b->isPressed());
    release({-5000, 9000});
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0, 0.0}));

    // A release lost to another window: the capture goes, the press ends.
    p.normalisedWrites.clear();
    press({40, 30});
    view.platform::Window::SetCapture();
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0, 0.0}));
    release({40, 30});
    platform::Window::ReleaseCapture(host);
    EXPECT_EQ(p.normalisedWrites.size(), 2u);

    // A held space bar repeats its press: written once, released once.
    p.normalisedWrites.clear();
    for (int i = 0; i < 4; ++i)
        host->InjectKey(true, VK_SPACE, u' ', 0);
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0}));
    host->InjectKey(false, VK_SPACE, 0, 0);
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0, 0.0}));

    // Held while the focus goes: released, not stuck.
    p.normalisedWrites.clear();
    host->InjectKey(true, VK_SPACE, u' ', 0);
    host->InjectFocusLost();
    EXPECT_EQ(p.normalisedWrites, (std::vector<double>{1.0, 0.0}));
    EXPECT_FALSE(b->isPressed());
}

TEST_F(Widgets, ButtonSizesAndFeature)
{
    CMyButton empty(L"");
    root->AddChild(&empty);
    EXPECT_EQ(empty.getPreferredSize(500, 500), (Size{20, 15}));
    CMyButton named(L"Reset");
    root->AddChild(&named);
    const platform::TextMetrics m = FontOf(FindSkin(L"default"), L"control_edit")->measure(L"Reset");
    EXPECT_EQ(named.getPreferredSize(500, 500), (Size{m.width + 8, m.height() + 4}));
    FeatureInfo info;
    ASSERT_TRUE(named.getFeatureInfo(0, info));
    EXPECT_EQ(info.name, L"Position");
    EXPECT_EQ(info.datatype, 6);
    EXPECT_FALSE(named.getFeatureInfo(1, info));
    // Without a parameter a press only moves the "Position" value.
    Recorded<float> position;
    named.getPositionControl().AttachTo(&position.out);
    root->RemoveChild(&empty);
    root->RemoveChild(&named);
}

// --- CMyBrowseButton2 ---

class BrowsingDocument : public CQuillexDocBase
{
public:
    bool BrowseForFile(bool forReading, const std::wstring& extension, std::wstring& name) override
    {
        calls.push_back({forReading, extension, name});
        if (reenter)
            reenter->Browse(); // a second click while the dialog is open
        if (!answer.empty())
            name = answer;
        return !answer.empty();
    }
    struct Call
    {
        bool forReading;
        std::wstring extension, name;
    };
    std::vector<Call> calls;
    std::wstring answer;
    CMyBrowseButton2* reenter = nullptr;
};

TEST_F(Widgets, BrowseButtonAsksTheApplicationOnceAndTakesTheChoice)
{
    BrowsingDocument doc;
    view.doc = &doc;
    auto* b = new CMyBrowseButton2();
    GuiPinOut<std::wstring> name, extension;
    name.setValue(L"old.wav", nullptr);
    extension.setValue(L"wav", nullptr);
    ASSERT_TRUE(b->getFileNamePin().AttachTo(&name));
    ASSERT_TRUE(b->getExtensionPin().AttachTo(&extension));
    add(b, {100, 100, 120, 120});
    EXPECT_EQ(b->getPreferredSize(300, 300), (Size{20, 20}));
    open();
    EXPECT_EQ(b->getStyle(), 0x5401000Bu);

    // Cancelled: the name stays.
    click({110, 110});
    ASSERT_EQ(doc.calls.size(), 1u);
    EXPECT_TRUE(doc.calls[0].forReading);
    EXPECT_EQ(doc.calls[0].extension, L"wav");
    EXPECT_EQ(doc.calls[0].name, L"old.wav");
    EXPECT_EQ(name.getValue(), L"old.wav");

    // Accepted, with a second click while the dialog is open: one dialog.
    doc.answer = L"new.wav";
    doc.reenter = b;
    click({110, 110});
    EXPECT_EQ(doc.calls.size(), 2u);
    EXPECT_EQ(name.getValue(), L"new.wav");
    EXPECT_FALSE(b->isBusy());

    // A press released off the button is no click.
    press({110, 110});
    release({300, 10});
    EXPECT_EQ(doc.calls.size(), 2u);
    view.doc = nullptr;
}

// --- CMySliderCtrl ---

TEST(TrackBar, PositionOfANormalisedValue)
{
    const struct
    {
        double x;
        int32_t pos;
    } cases[] = {{0.0, 100},
                 {1.0, 0},
                 {0.505, 50},
                 {0.25, 75},
                 {2.0, 0},
                 {-1.0, 100},
                 {std::numeric_limits<double>::quiet_NaN(), 100},
                 {INFINITY, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TrackBarPositionOf(c.x), c.pos) << c.x;
}

TEST_F(Widgets, TrackBarFollowsAndSetsItsParameter)
{
    RecordingParameter p;
    p.value = 0.505;
    auto* s = new CMySliderCtrl();
    s->Attach(&p);
    add(s, {200, 20, 230, 140});
    EXPECT_EQ(s->getPreferredSize(0, 0), (Size{30, 56}));
    open();
    EXPECT_EQ(s->getStyle(), 0x54000003u);
    EXPECT_EQ(s->getPos(), 50);
    p.value = 1.0;
    p.NotifyValueChanged();
    EXPECT_EQ(s->getPos(), 0);
    EXPECT_TRUE(p.normalisedWrites.empty()) << "a value from outside is not written back";

    // The thumb dragged far below the window: the bottom, normalised 0,
    // each changed position written once.
    const TrackBarLayout layout({0, 0, 30, 120});
    const Point thumb{200 + 10, 20 + layout.yOf(0)};
    press(thumb);
    move({thumb.x, thumb.y + 30});
    const size_t writes = p.normalisedWrites.size();
    EXPECT_GE(writes, 1u);
    move({thumb.x, thumb.y + 30});
    EXPECT_EQ(p.normalisedWrites.size(), writes) << "no move, no write";
    move({thumb.x + 3000, 90000});
    EXPECT_EQ(s->getPos(), 100);
    EXPECT_FLOAT_EQ((float)p.normalisedWrites.back(), 0.0f);
    // The release is lost to another window: the drag ends there.
    view.platform::Window::SetCapture();
    EXPECT_FALSE(s->isDragging());
    release({0, 0});
    platform::Window::ReleaseCapture(host);

    // Keys: up one, page up (20), home, end; a held key repeats.
    p.normalisedWrites.clear();
    key(VK_UP);
    EXPECT_EQ(s->getPos(), 99);
    EXPECT_FLOAT_EQ((float)p.normalisedWrites.back(), 0.01f);
    key(platform::VK_PRIOR);
    EXPECT_EQ(s->getPos(), 79);
    for (int i = 0; i < 3; ++i)
        host->InjectKey(true, VK_DOWN, 0, 0);
    host->InjectKey(false, VK_DOWN, 0, 0);
    EXPECT_EQ(s->getPos(), 82);
    key(VK_HOME);
    EXPECT_FLOAT_EQ((float)p.normalisedWrites.back(), 1.0f);
    key(VK_END);
    EXPECT_FLOAT_EQ((float)p.normalisedWrites.back(), 0.0f);
    // A click on the channel above the thumb pages up.
    click({210, 20 + layout.yOf(10)});
    EXPECT_EQ(s->getPos(), 80);
}

// --- CMyComboBox3 ---

class Lists : public SubControlRig
{
protected:
    CMyComboBox3* list(const std::wstring& entries, int32_t v)
    {
        combo = new CMyComboBox3();
        values.setValue(entries, nullptr);
        value.out.setValue(v, nullptr);
        style.setValue(L"list_style", nullptr);
        EXPECT_TRUE(combo->getListPin().AttachTo(&values));
        EXPECT_TRUE(combo->getValuePin().AttachTo(&value.out));
        EXPECT_TRUE(combo->getStylePin().AttachTo(&style));
        EXPECT_TRUE(combo->getMenuSelectionPin().AttachTo(&selection.out));
        value.seen.clear();
        return add(combo, {20, 20, 140, 42});
    }
    CMyComboBox3* combo = nullptr;
    GuiPinOut<std::wstring> values, style;
    Recorded<int32_t> value, selection;
};

TEST_F(Lists, ShowsTheValuesEntryAndWritesTheChosenOne)
{
    list(L"Off=0,On=1", 1);
    open();
    EXPECT_EQ(combo->getStyle(), 0x54210003u);
    ASSERT_EQ(combo->getItems().size(), 2u);
    EXPECT_EQ(combo->getCurSel(), 1) << "On";

    // Drop the list, choose Off.
    click({60, 30});
    ASSERT_TRUE(combo->isDropped());
    const int32_t rowH = combo->getDropList().rowHeight();
    const Rect drop = combo->getDropList().OverlayRect();
    EXPECT_EQ(drop.top, 42);
    click({60, drop.top + 1 + rowH / 2});
    EXPECT_FALSE(combo->isDropped());
    EXPECT_EQ(value.seen, (std::vector<int32_t>{0}));
    EXPECT_EQ(combo->getCurSel(), 0);

    // Keys on the closed list change the choice at once; the dropped list
    // only when Enter chooses; Escape chooses nothing.
    value.seen.clear();
    key(VK_DOWN);
    EXPECT_EQ(value.seen, (std::vector<int32_t>{1}));
    key(platform::VK_F1 + 3); // F4 drops it
    ASSERT_TRUE(combo->isDropped());
    key(VK_UP);
    EXPECT_EQ(value.seen.size(), 1u);
    key(VK_ESCAPE);
    EXPECT_FALSE(combo->isDropped());
    EXPECT_EQ(value.seen.size(), 1u);
    key(platform::VK_F1 + 3);
    key(VK_UP);
    key(VK_RETURN);
    EXPECT_EQ(value.seen, (std::vector<int32_t>{1, 0}));
    // A letter picks the next entry starting with it.
    type(L"o");
    EXPECT_EQ(combo->getCurSel(), 1);

    // A value from outside selects; one not in the list selects the first.
    value.out.setValue(1, nullptr);
    EXPECT_EQ(combo->getCurSel(), 1);
    value.out.setValue(42, nullptr);
    EXPECT_EQ(combo->getCurSel(), 0);
    values.setValue(L"a=3,b=7", nullptr);
    value.out.setValue(7, nullptr);
    EXPECT_EQ(combo->getCurSel(), 1);
    EXPECT_EQ(combo->getItems()[0].text, L"a");
    EXPECT_EQ(combo->getItems()[1].value, 7);

    // A click outside the dropped list closes it and reaches nothing else.
    click({60, 30});
    ASSERT_TRUE(combo->isDropped());
    value.seen.clear();
    click({300, 190});
    EXPECT_FALSE(combo->isDropped());
    EXPECT_TRUE(value.seen.empty());
}

TEST_F(Lists, EmptyAndHugeListsAndTheMenuPins)
{
    list(L"", 0);
    open();
    EXPECT_TRUE(combo->getItems().empty());
    EXPECT_EQ(combo->getCurSel(), -1);
    click({60, 30});
    EXPECT_FALSE(combo->isDropped());
    key(VK_DOWN);
    key(VK_END);
    EXPECT_TRUE(value.seen.empty());

    values.setValue(L"range 0,2000000000", nullptr);
    EXPECT_EQ(combo->getItems().size(), kComboMaxItems);
    key(VK_END);
    EXPECT_EQ(value.seen.back(), (int32_t)kComboMaxItems - 1);

    // Context-menu command 41303: the selection pin takes 2, then 0.
    combo->OnContextMenuCommand(41303, 0, 0);
    EXPECT_EQ(selection.seen, (std::vector<int32_t>{2, 0}));

    std::wstring name;
    int32_t type = 0;
    ASSERT_TRUE(CMyComboBox3::getPinDescription(0, name, type));
    EXPECT_EQ(name, L"Value");
    EXPECT_EQ(type, 8);
    ASSERT_TRUE(CMyComboBox3::getPinDescription(2, name, type));
    EXPECT_EQ(name, L"Style");
    EXPECT_FALSE(CMyComboBox3::getPinDescription(3, name, type));
}

TEST_F(Lists, SizedForItsStyleFont)
{
    list(L"x=1", 1);
    const platform::TextMetrics m = FontOf(FindSkin(L"default"), L"list_style")->measure(L"8888.8");
    EXPECT_EQ(combo->getPreferredSize(1000, 1000), (Size{m.width, m.height() + 8}));
    EXPECT_EQ(combo->getPreferredSize(30, 1000), (Size{30, m.height() + 8}));
}

// A popup list that records when it is deleted.
class PopupList : public CMyComboBox3
{
public:
    ~PopupList() override { *deleted = true; }
    bool* deleted = nullptr;
};

TEST_F(Lists, APopupListGoesAfterItsFocusLossHandlerHasReturned)
{
    bool deleted = false;
    auto* popup = new PopupList();
    popup->deleted = &deleted;
    popup->setCloseOnKillFocus(true);
    GuiPinOut<std::wstring> entries;
    entries.setValue(L"one=1,two=2", nullptr);
    popup->getListPin().AttachTo(&entries);
    add(popup, {20, 20, 140, 42});
    open();
    click({60, 30});
    ASSERT_TRUE(popup->hasFocus());
    ASSERT_TRUE(popup->isDropped());
    EXPECT_FALSE(deleted);
    // Choosing an entry does not close it, even though the choice moves the focus.
    click({60, popup->getDropList().OverlayRect().top + 3});
    EXPECT_FALSE(popup->isDropped());
    EXPECT_FALSE(deleted);

    // Losing the focus: still alive when the handler returns, gone by the next pump.
    platform::AdvanceUiTimeForTest(1000);
    host->InjectButton(1, true, {300, 190}, 0);
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(popup->isRemovalPending());
    EXPECT_FALSE(popup->hasFocus());
    host->Pump();
    EXPECT_TRUE(deleted);
    host->InjectButton(1, false, {300, 190}, 0);
    EXPECT_TRUE(test::childNames(*root).empty());
}

// --- the picture ---

TEST_F(Widgets, ReferencePictureOfEverySubControl)
{
    RecordingParameter level, text;
    level.value = 0.25;
    text.datatype = DT_TEXT;
    text.text = L"Hello edit";
    auto* button = add(new CMyButton(L"Reset"), {10, 10, 80, 32});
    auto* pushed = add(new CMyButton(L"Held"), {10, 40, 80, 62});
    add(new CMyBrowseButton2(), {90, 10, 110, 30});
    auto* readout = new CMyEdit(1);
    readout->Attach(&text);
    add(readout, {10, 72, 140, 92});
    auto* slider = new CMySliderCtrl();
    slider->Attach(&level);
    add(slider, {160, 10, 190, 130});
    GuiPinOut<std::wstring> entries, style;
    GuiPinOut<int32_t> chosen;
    entries.setValue(L"Sine=0,Saw=1,Square=2", nullptr);
    style.setValue(L"list_style", nullptr);
    chosen.setValue(1, nullptr);
    auto* combo = new CMyComboBox3();
    combo->getListPin().AttachTo(&entries);
    combo->getStylePin().AttachTo(&style);
    combo->getValuePin().AttachTo(&chosen);
    add(combo, {200, 10, 300, 32});
    open(320, 140);
    (void)button;
    (void)pushed;
    // The list dropped over the panel, its chosen entry lit.
    click({250, 20});
    ASSERT_TRUE(combo->isDropped());
    host->Pump();
    const std::string reference =
        (std::filesystem::path(__FILE__).parent_path() / "reference" / "sub_controls.png").string();
    // Under Wine 3.8 % of its pixels are off by more than 32 levels.
    EXPECT_TRUE(test::MatchesReference("sub_controls", host->surface(), reference,
                                       test::SystemTolerance({40, 0.02, 255}, 0.05)));
}

} // namespace
} // namespace qx
