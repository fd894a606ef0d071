#pragma once
// A list box: one column of text rows in a font face, one selected row, a
// vertical scroll bar when the rows do not fit, the arrows, Page Up/Down,
// Home, End and the wheel. A plain virtual window (no node of the visual
// tree), so dialogs drawn inside the editor can place it anywhere. Setting
// the selection from code scrolls it into view and tells nobody; the user's
// choice calls the change handler. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/font/font_face.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

using platform::Point;
using platform::Rect;
using platform::Size;

class CListBox : public platform::Window
{
public:
    using ChangeHandler = std::function<void(int32_t index)>;

    // Without a face the list draws no text (rows keep their height).
    explicit CListBox(std::shared_ptr<const platform::FontFace> face = nullptr);

    // A bordered child of `parent` with a vertical bar; false without a parent.
    bool CreateList(platform::Window* parent, const Rect& rect, int32_t id);

    void setItems(std::vector<std::wstring> items);
    int32_t count() const { return (int32_t)items_.size(); }
    // Empty for an index out of range.
    std::wstring item(int32_t index) const;
    // -1: none.
    int32_t getCurSel() const { return selected_; }
    // Out of range selects nothing.
    void setCurSel(int32_t index);
    int32_t topIndex() const { return top_; }
    int32_t itemHeight() const;
    // Rows that fit whole in the client area (at least 1).
    int32_t visibleRows() const;
    void setOnSelChange(ChangeHandler handler) { onChange_ = std::move(handler); }

    void HandleMessage(platform::WindowMessage& msg) override;

private:
    void choose(int32_t index); // the user's selection
    void scrollTo(int32_t top);
    void ensureVisible(int32_t index);
    void updateBar();
    void paint(platform::DeviceContext& dc);

    std::shared_ptr<const platform::FontFace> face_;
    std::vector<std::wstring> items_;
    int32_t selected_ = -1;
    int32_t top_ = 0;
    ChangeHandler onChange_;
};

} // namespace qx
