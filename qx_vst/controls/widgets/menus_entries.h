#pragma once
// The small entries of a panel: "ListEntry3" shows the current item of a
// list and opens a drop-down list over itself when focused; "QX Popup Menu"
// is a labelled button opening a menu of the list's items; "TextEntry3"
// shows a text and opens an edit box over itself when focused, and reports
// the mouse button. All three offer their "Menu Items" on the context menu.
// Panel GUI objects with GUI pins; GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

class SkinFontInfo;

// Visual flags every entry starts with.
constexpr uint32_t kEntryFlags = 0x149B2;
// The popup offers at most this many items.
constexpr int32_t kPopupMaxItems = 899;

class ui_entry_base : public CPaintObject, public HasGuiPins
{
public:
    ui_entry_base();

    std::wstring getHint() override { return hint_.getValue(); }
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    // 41301..42299: "Menu Selection" pulses the item's value, then 0.
    void OnContextMenuCommand(int32_t number, int32_t x, int32_t y) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void paint(platform::DeviceContext& dc) override;

    // --- added after the CPaintObject operations ---
    virtual bool isWriteable() { return writeable_.getValue(); }
    virtual void OpenEditor() = 0;

    GuiPinIn<std::wstring>& getStylePin() { return style_; }
    GuiPinIn<bool>& getWriteablePin() { return writeable_; }
    GuiPinIn<bool>& getGreyedPin() { return greyed_; }
    GuiPinIn<std::wstring>& getHintPin() { return hint_; }
    GuiPinIn<std::wstring>& getMenuItemsPin() { return menuItems_; }
    GuiPinIn<int32_t>& getMenuSelectionPin() { return menuSelection_; }

protected:
    // The text the entry draws.
    virtual std::wstring entryText() = 0;
    // The margin inside the client rect and the text's line rule.
    virtual int32_t textMargin() { return 3; }
    virtual bool wordBreak() { return false; }
    virtual bool singleLine() { return true; }
    void OnRepaintPin() { Invalidate(); }
    void PulseMenuSelection(int32_t value);
    IGuiPinUpdateDelegate* repaint()
    {
        return new GuiPinUpdateDelegate_A<ui_entry_base>(this, &ui_entry_base::OnRepaintPin);
    }

    GuiPinIn<std::wstring> style_;
    GuiPinIn<bool> writeable_;
    GuiPinIn<bool> greyed_;
    GuiPinIn<std::wstring> hint_;
    GuiPinIn<std::wstring> menuItems_;
    GuiPinIn<int32_t> menuSelection_;
};

class ui_list_entry3 : public ui_entry_base
{
public:
    ui_list_entry3();
    ~ui_list_entry3() override;

    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(child_); }
    bool wantsMouseClicks() override { return true; }
    void SetFocus() override;
    void OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void OpenEditor() override;

    GuiPinIn<int32_t>& getChoicePin() { return choice_; }
    GuiPinIn<std::wstring>& getItemListPin() { return itemList_; }
    CVisualOb* getEditor() const { return child_; }

protected:
    std::wstring entryText() override;

private:
    GuiPinIn<int32_t> choice_;
    GuiPinIn<std::wstring> itemList_;
    CVisualOb* child_ = nullptr;
    bool openedByMouse_ = false;
};

class ui_menu_popup : public ui_entry_base
{
public:
    ui_menu_popup();

    bool wantsMouseClicks() override { return true; }
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    // c = number - 41301: below 100 a "Menu Items" entry, 100..998 the
    // "Item List" item at c - 100 (ignored when the list no longer has it).
    void OnContextMenuCommand(int32_t number, int32_t x, int32_t y) override;
    void OpenEditor() override;
    // The menu's entries without showing it (part of OpenEditor).
    void BuildMenu();

    GuiPinIn<int32_t>& getChoicePin() { return choice_; }
    GuiPinIn<std::wstring>& getItemListPin() { return itemList_; }
    GuiPinIn<std::wstring>& getHeadingPin() { return heading_; }
    GuiPinIn<bool>& getMomentaryPin() { return momentary_; }

protected:
    std::wstring entryText() override { return heading_.getValue(); }

private:
    GuiPinIn<int32_t> choice_;
    GuiPinIn<std::wstring> itemList_;
    GuiPinIn<std::wstring> heading_;
    GuiPinIn<bool> momentary_;
};

class ui_text_entry3 : public ui_entry_base
{
public:
    ui_text_entry3();
    ~ui_text_entry3() override;

    it_visual_ob* createChildIterator() override { return new it_visual_ob_single(child_); }
    bool wantsMouseClicks() override { return !labelMode_; }
    void SetFocus() override;
    void OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    // Only "Mouse Down" := false; the release is not passed on.
    void OnLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void OpenEditor() override;

    // The combo-box control's value display sets it.
    void setLabelMode(bool on) { labelMode_ = on; }
    bool isLabelMode() const { return labelMode_; }
    GuiPinIn<std::wstring>& getTextPin() { return text_; }
    GuiPinIn<bool>& getMultilinePin() { return multiline_; }
    GuiPinOut<bool>& getMouseDownPin() { return mouseDown_; }
    CVisualOb* getEditor() const { return child_; }

protected:
    std::wstring entryText() override { return text_.getValue(); }
    int32_t textMargin() override { return labelMode_ ? 0 : 3; }
    bool wordBreak() override { return true; }
    bool singleLine() override { return !multiline_.getValue(); }

private:
    GuiPinIn<std::wstring> text_;
    GuiPinIn<bool> multiline_;
    GuiPinOut<bool> mouseDown_;
    CVisualOb* child_ = nullptr;
    bool labelMode_ = false;
};

} // namespace qx
