#pragma once
// A text label that works as a momentary button on a watched parameter:
// 1 while pressed (mouse or space bar), 0 on release; its text colour
// shows the parameter on (above 0.5) or off. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/panel/labels/text_label.h"

namespace qx {

class CMyTextButton : public CMyTextLabel
{
public:
    // Colours are 0x00BBGGRR.
    CMyTextButton(const std::wstring& text, const Rect& rect, bool transparent, uint32_t offColour,
                  uint32_t onColour);

    uint32_t getOffColour() const { return offColour_; }
    uint32_t getOnColour() const { return onColour_; }

    // --- CMyTextLabel / ParamWatcher ---
    void OnValueChanged() override;

    // --- CPaintObject ---
    void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    // Losing the focus while the space bar holds the button releases it.
    void OnKillFocus() override;
    bool wantsMouseClicks() override { return true; }

private:
    void setNormalized(double x);

    uint32_t offColour_;
    uint32_t onColour_;
    bool spaceDown_ = false;
};

} // namespace qx
