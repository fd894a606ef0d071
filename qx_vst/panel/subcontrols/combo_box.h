#pragma once
// The drop-down list: the chosen entry of an enum list shown in a field with
// an arrow; a click (or F4, Alt+Down) drops the list, drawn above every
// window of the editor, where a click, Enter or the arrows choose. Its GUI
// pins carry the value, the list, the font category, the context-menu items
// and selection, and the hint. A combo box set to close when it loses the
// focus (a popup list of a GUI module) is removed after that handler has
// returned. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/subcontrols/sub_control.h"

namespace qx {

class CMyComboBox3;
class SkinFontInfo;

// The height added below the field for the dropped list.
constexpr int32_t kComboDropHeight = 100;
// Entries beyond this many are not listed (a huge range list).
constexpr size_t kComboMaxItems = 10000;
// Context-menu ids of the menu-items pin's entries.
constexpr int32_t kComboMenuFirst = 41301;
constexpr int32_t kComboMenuLast = 42299;

struct ComboItem
{
    std::wstring text;
    int32_t value = 0;
};

// The dropped list of one combo box: an overlay of the host and its input
// filter while open.
class ComboDropList : public platform::Overlay, public platform::InputFilter
{
public:
    explicit ComboDropList(CMyComboBox3& owner) : owner_(owner) {}
    ~ComboDropList() override { Close(); }

    // Below the field (above it when the surface ends), at most the drop height.
    void Open(platform::WindowHost& host, const Rect& fieldOnScreen, int32_t rowHeight);
    void Close();
    bool isOpen() const { return host_ != nullptr; }
    int32_t getHighlight() const { return highlight_; }
    int32_t getTopItem() const { return top_; }
    int32_t visibleRows() const;
    int32_t rowHeight() const { return rowHeight_; }

    // --- Overlay ---
    Rect OverlayRect() const override { return rect_; }
    void PaintOverlay(platform::DeviceContext& dc) override;

    // --- InputFilter ---
    bool FilterMouse(platform::MessageType type, Point screen, uint32_t keyFlags) override;
    bool FilterKey(platform::MessageType type, uint32_t key, uint32_t flags) override;
    void FilterCancelled() override;

    // The first row shown, kept inside the list.
    void scrollTo(int32_t top);

private:
    int32_t itemAt(Point screen) const;
    void setHighlight(int32_t index);
    void invalidate();

    CMyComboBox3& owner_;
    platform::WindowHost* host_ = nullptr;
    Rect rect_{};
    int32_t rowHeight_ = 16;
    int32_t highlight_ = -1;
    int32_t top_ = 0;
    bool pressInside_ = false;
};

class CMyComboBox3 : public CSubControl, public HasGuiPins
{
public:
    static constexpr int kPinValue = 0;
    static constexpr int kPinList = 1;
    static constexpr int kPinStyle = 2;
    static constexpr int kPinMenuItems = 3;
    static constexpr int kPinMenuSelection = 4;
    static constexpr int kPinHint = 5;

    CMyComboBox3();
    ~CMyComboBox3() override;

    // Names and datatypes of pins 0 to 2 ("Value" 8, "List of Values" 1,
    // "Style" 1); false for the others.
    static bool getPinDescription(int index, std::wstring& name, int32_t& datatype);

    GuiPinIn<int32_t>& getValuePin() { return value_; }
    GuiPinIn<std::wstring>& getListPin() { return list_; }
    GuiPinIn<std::wstring>& getStylePin() { return style_; }
    GuiPinIn<std::wstring>& getMenuItemsPin() { return menuItems_; }
    GuiPinIn<int32_t>& getMenuSelectionPin() { return menuSelection_; }
    GuiPinIn<std::wstring>& getHintPin() { return hint_; }

    void setCloseOnKillFocus(bool on) { closeOnKillFocus_ = on; }
    bool getCloseOnKillFocus() const { return closeOnKillFocus_; }

    const std::vector<ComboItem>& getItems() const { return items_; }
    int32_t getCurSel() const { return curSel_; }
    // What choosing an item does (CBN_SELCHANGE): "Value" takes its value.
    void ChooseItem(int32_t index);
    bool isDropped() const { return drop_.isOpen(); }
    void ShowDropDown(bool show);
    const ComboDropList& getDropList() const { return drop_; }

    // --- CVisualOb ---
    void Open() override;
    void Close() override;
    // "8888.8" in the style's font plus four edges, clamped to 4 x 4 .. the maxima.
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    std::wstring getHint() override { return hint_.getValue(); }
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;

protected:
    void OnMessage(platform::WindowMessage& msg) override;

private:
    friend class ComboDropList;
    void FillList();
    void SelectValue();
    void OnValuePin();
    void OnListPin();
    void OnKey(uint32_t key);
    void paint(platform::DeviceContext& dc);
    const SkinFontInfo& fontInfo();

    GuiPinIn<int32_t> value_;
    GuiPinIn<std::wstring> list_;
    GuiPinIn<std::wstring> style_;
    GuiPinIn<std::wstring> menuItems_;
    GuiPinIn<int32_t> menuSelection_;
    GuiPinIn<std::wstring> hint_;
    bool closeOnKillFocus_ = false;
    std::vector<ComboItem> items_;
    int32_t curSel_ = -1;
    ComboDropList drop_;
    // The font category read at Open (the pin's later changes wait for the next Open).
    std::wstring openedStyle_;
};

} // namespace qx
