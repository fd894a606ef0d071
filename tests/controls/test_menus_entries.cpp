// The entries' behaviour without a window: the popup's menu (899 items,
// empty texts keeping their position, a changed list, "Momentary"), the
// "Menu Items" pulse, the list entry's text, the text entry's mouse pin and
// label mode, and the factories the registry now hands out.
#include <gtest/gtest.h>

#include <vector>

#include "qx_vst/controls/widgets/menus_entries.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/frames/control_group_auto_size.h"
#include "qx_vst/panel/frames/panel_box.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

namespace {

// Drives the popup menu, the list entry and the text entry directly through their pins and
// context-menu methods. Bound feeds an input pin from a variable, and its Recorder logs what that
// variable then takes, so a test can compare whole sequences of values. Menus are built into the
// builder that getContextMenuBuilder() returns; it outlives a single popup, so entries are cleared
// before the next menu is built. A command number is kFirst plus the id of the entry chosen.
constexpr int32_t kFirst = 41301;

// Every value a variable takes, in order.
template <typename T> struct Recorder : control_std<T, MetaData_none>
{
    std::vector<T> seen;
    void OnValueChanged() override { seen.push_back(this->getValue()); }
};

// Declared after the entry whose pin it feeds, so it is destroyed before that entry. The pin and
// the recorder hang on the same variable, which is how a value written by the entry reaches the
// recorder.
template <typename T> struct Bound
{
    variable<T, MetaData_none> value;
    Recorder<T> recorder;
    explicit Bound(GuiPinIn<T>& pin, T initial = T{})
    {
        // The initial value is in place before anything is attached, so it does not count as a
        // change.
        value.setValueSilently(initial);
        pin.AttachTo(&value);
        recorder.AttachTo(&value);
        // Drops whatever attaching reported; seen then holds later changes only.
        recorder.seen.clear();
    }
};

// The using declaration makes entryText callable from the tests.
struct ListEntryProbe : ui_list_entry3
{
    using ui_list_entry3::entryText;
};

} // namespace

TEST(PopupMenu, ItemsWithEmptyTextsKeepTheirPositionAndMomentaryReturnsToZero)
{
    ui_menu_popup popup;
    Bound<std::wstring> list(popup.getItemListPin(), L"a=3,,c=7");
    Bound<int32_t> choice(popup.getChoicePin(), 7);
    popup.BuildMenu();
    const auto& entries = getContextMenuBuilder().entries();
    // Three positions give two entries: "a" at 0 has id 100, the empty text at 1 is left out, and
    // "c" at 2 has id 102. The id minus 100 is thus still the position in the list.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 100);
    EXPECT_EQ(entries[0].kind, 0);
    EXPECT_EQ(entries[1].id, 102);
    EXPECT_EQ(entries[1].kind, 1); // the current choice is checked
    EXPECT_EQ(entries[1].text, L"c");

    // Id 100 is position 0, whose value is 3: the choice takes the item's value, not its position.
    popup.OnContextMenuCommand(kFirst + 100, 0, 0);
    EXPECT_EQ(choice.value.getValue(), 3);
    Bound<bool> momentary(popup.getMomentaryPin(), true);
    choice.recorder.seen.clear();
    popup.OnContextMenuCommand(kFirst + 102, 0, 0);
    // Position 2 has the value 7; with "Momentary" set the choice goes back to 0 straight after
    // it.
    EXPECT_EQ(choice.recorder.seen, (std::vector<int32_t>{7, 0}));
    // The list changed while the menu was open: position 5 is gone.
    choice.recorder.seen.clear();
    popup.OnContextMenuCommand(kFirst + 105, 0, 0);
    EXPECT_TRUE(choice.recorder.seen.empty());
    getContextMenuBuilder().Clear();
}

TEST(PopupMenu, OffersTheFirst899ItemsOnly)
{
    // Both ranges are longer than the limit. The second would mean two billion entries if it were
    // made whole before being cut.
    for (const wchar_t* items : {L"range 0,2000", L"range 0,2000000000"})
    {
        SCOPED_TRACE(items);
        ui_menu_popup popup;
        Bound<std::wstring> list(popup.getItemListPin(), items);
        popup.BuildMenu();
        const auto& entries = getContextMenuBuilder().entries();
        ASSERT_EQ(entries.size(), (size_t)kPopupMaxItems);
        // With 899 items the ids run from 100 to 998, and the last text is "898" because the range
        // starts at 0.
        EXPECT_EQ(entries.back().id, 100 + kPopupMaxItems - 1);
        EXPECT_EQ(entries.back().text, L"898");
        getContextMenuBuilder().Clear();
    }
    // Without an item list the popup adds no entry at all.
    ui_menu_popup empty;
    empty.BuildMenu();
    EXPECT_TRUE(getContextMenuBuilder().entries().empty());
}

TEST(Entries, MenuItemsPulseTheMenuSelection)
{
    ui_list_entry3 list;
    ui_text_entry3 text;
    ui_menu_popup popup;
    struct Case
    {
        ui_entry_base* entry;
        int32_t number;
        std::vector<int32_t> pulses;
    };
    // The number less kFirst is the value pulsed, followed by 0: 41308 gives 7. The last one
    // accepted is 998; 42300 is 999 above kFirst and leaves the pin alone, in the list entry as in
    // the popup.
    for (const Case& c :
         {Case{&list, kFirst + 7, {7, 0}}, Case{&text, kFirst + 7, {7, 0}}, Case{&popup, kFirst + 7, {7, 0}},
          Case{&list, 42300, {}}, Case{&list, kFirst + 998, {998, 0}}, Case{&popup, kFirst + 999, {}}})
    {
        SCOPED_TRACE(c.number);
        Bound<int32_t> selection(c.entry->getMenuSelectionPin());
        c.entry->OnContextMenuCommand(c.number, 0, 0);
        EXPECT_EQ(selection.recorder.seen, c.pulses);
    }
    // The entries of "Menu Items" carry the item values.
    Bound<std::wstring> items(list.getMenuItemsPin(), L"Copy=7,Paste=9");
    getContextMenuBuilder().Clear();
    // Here the ids are the item values 7 and 9, unlike the popup's own items, which are numbered
    // from 100 by position.
    list.AddContextMenuItems(getContextMenuBuilder(), 0, 0);
    const auto& entries = getContextMenuBuilder().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 7);
    EXPECT_EQ(entries[1].id, 9);
    EXPECT_EQ(entries[1].group, 101);
    getContextMenuBuilder().Clear();
}

TEST(ListEntry, DrawsTheTextOfTheChosenItem)
{
    ListEntryProbe entry;
    Bound<std::wstring> list(entry.getItemListPin(), L"a=1,b=5");
    Bound<int32_t> choice(entry.getChoicePin(), 5);
    EXPECT_EQ(entry.entryText(), L"b");
    // No item has the value 2, so the text is empty rather than the last one found.
    choice.value.setValueFromOwner(2);
    EXPECT_EQ(entry.entryText(), L"");
    // The choice stays 2 while the list changes; the new range has an item of that value, so its
    // text appears.
    list.value.setValueFromOwner(L"range 0,10");
    EXPECT_EQ(entry.entryText(), L"2");
}

TEST(TextEntry, MouseDownPinLabelModeAndReadOnly)
{
    ui_text_entry3 entry;
    Recorder<bool> mouse;
    mouse.AttachTo(&entry.getMouseDownPin());
    mouse.seen.clear();
    entry.OnLButtonDown(0, 2, 2);
    entry.OnLButtonUp(0, 2, 2);
    EXPECT_EQ(mouse.seen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(entry.wantsMouseClicks());
    entry.setLabelMode(true);
    EXPECT_FALSE(entry.wantsMouseClicks());
    Bound<std::wstring> text(entry.getTextPin(), L"A much longer label text");
    // The offer is far larger than any of these texts needs, so the width returned is not cut by
    // it.
    const Size wide = entry.getPreferredSize(20000, 20000);
    text.value.setValueFromOwner(L"Hi");
    const Size narrow = entry.getPreferredSize(20000, 20000);
    EXPECT_GT(wide.cx, narrow.cx); // its width is its text's
    EXPECT_EQ(entry.getPreferredSize(20000, 20000).cx, narrow.cx);

    Bound<bool> writeable(entry.getWriteablePin(), false);
    // With the "writeable" pin false, taking the focus opens no editor.
    entry.SetFocus();
    EXPECT_EQ(entry.getEditor(), nullptr);
}

TEST(GuiFactories, TheRegistryMakesTheEntriesAndPanelObjects)
{
    ModuleRegistry& r = ModuleRegistry::instance();
    struct Case
    {
        const wchar_t* id;
        bool (*is)(CVisualOb*);
    };
    for (const Case& c : {
             Case{L"ListEntry3", [](CVisualOb* v) { return dynamic_cast<ui_list_entry3*>(v) != nullptr; }},
             Case{L"QX Popup Menu", [](CVisualOb* v) { return dynamic_cast<ui_menu_popup*>(v) != nullptr; }},
             Case{L"TextEntry3", [](CVisualOb* v) { return dynamic_cast<ui_text_entry3*>(v) != nullptr; }},
             Case{L"Panel Group2", [](CVisualOb* v) { return dynamic_cast<CPanelBoxWnd*>(v) != nullptr; }},
             Case{L"Container",
                  [](CVisualOb* v) { return dynamic_cast<control_group_auto_size*>(v) != nullptr; }},
         })
    {
        SCOPED_TRACE(c.id);
        Module_Info* info = r.getModuleInfo(c.id);
        ASSERT_NE(info, nullptr);
        // The caller owns what CreateGuiObject returns.
        std::unique_ptr<CVisualOb> v(info->CreateGuiObject());
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(c.is(v.get()));
        // Both sides are compared as wstring; comparing the raw pointers would compare addresses,
        // not names.
        if (auto* pins = dynamic_cast<HasGuiPins*>(v.get());
            pins && c.id != std::wstring(L"Container") && c.id != std::wstring(L"Panel Group2"))
        {
            EXPECT_NE(pins->findPin(0), nullptr);
            EXPECT_NE(pins->findPin(7), nullptr);
            EXPECT_EQ(pins->findPin(10), nullptr);
        }
    }
}
