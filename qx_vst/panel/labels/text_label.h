#pragma once
// The one-line text label of the panel: module titles, captions, values. It
// draws its text in a skin font category through the shared tile, can be
// transparent over the panel behind it and can watch a parameter to show
// its display text. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/panel/frames/param_watcher.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

// Style bits of a label.
constexpr uint32_t LS_TRANSPARENT = 0x1;
constexpr uint32_t LS_CENTRED = 0x8;
constexpr uint32_t LS_RIGHT = 0x10;

// A text colour of this value is replaced by the category's at Open.
constexpr uint32_t kLabelCategoryColour = 0xFFFFFF;

class CMyTextLabel : public CPaintObject, public ParamWatcher
{
public:
    CMyTextLabel(const std::wstring& text, const Rect& rect, bool transparent);

    // --- CVisualOb / CPaintObject ---
    // Code 10 (a new name, data = const std::wstring*) sets the text.
    void OnNotify(Notifier* source, int code, void* data) override;
    void Open() override;
    // The text's extent in the category's face; an empty text measures " ".
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void paint(platform::DeviceContext& dc) override;

    // --- ParamWatcher ---
    // The watched parameter's display text.
    void OnValueChanged() override;

    void setText(const std::wstring& text);
    void setBackgroundColour(uint32_t colour);
    void setTextColour(uint32_t colour);
    void setCentred(bool on);
    void setTransparent(bool on);
    // Used from the next paint and size query on.
    void setFontCategory(const std::wstring& category) { category_ = category; }

    const std::wstring& getText() const { return text_; }
    uint32_t getStyle() const { return style_; }
    uint32_t getTextColour() const { return textColour_; }
    uint32_t getBackgroundColour() const { return backgroundColour_; }
    const std::wstring& getFontCategory() const { return category_; }

protected:
    void setStyleBit(uint32_t bit, bool on);

    uint32_t style_ = 0;
    std::wstring text_;
    uint32_t textColour_ = kLabelCategoryColour; // 0x00BBGGRR
    uint32_t backgroundColour_ = 0xFF0000;       // 0x00BBGGRR
    std::wstring category_ = L"control_label";
};

} // namespace qx
