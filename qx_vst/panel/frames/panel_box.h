#pragma once
// The GUI module "Panel Group2": a framed group box drawn from the skin's
// "lines" image with its "Text" pin as the title, in the font category
// "panel_group". It lies behind its siblings and only its frame takes
// presses. Without the "lines" image it stays closed. GUI thread only.
#include <cstdint>
#include <memory>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

// The parts of the "lines" image: four corners in the top-left frame,
// a horizontal strip below it and a vertical strip right of it. Every
// source rect lies inside the image (of iw x ih pixels).
struct PanelBoxLayout
{
    int32_t fw = 0, fh = 0; // frame size
    int32_t hw = 0, hh = 0; // corner size
    int32_t lw = 0;         // strip thickness (image width - frame width)
    int32_t L = 0;          // cap length ("line_end_length")
    bool valid = false;     // false: nothing is drawn
};
PanelBoxLayout MakePanelBoxLayout(int32_t imageWidth, int32_t imageHeight, int32_t frameWidth,
                                  int32_t frameHeight, int32_t lineEndLength);

class CPanelBoxWnd : public CPaintObject, public HasGuiPins
{
public:
    CPanelBoxWnd();
    ~CPanelBoxWnd() override;

    int32_t getZOrder() override { return 1; }
    // Takes the skin's "lines" image; opens only when it exists.
    void Open() override;
    void paint(platform::DeviceContext& dc) override;
    // On the frame only: presses inside reach the visuals beneath.
    bool ContainsPoint(int32_t x, int32_t y) override;
    // 100 x 60 at most, 16 x 16 at least.
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void OnNotify(Notifier* source, int code, void* data) override;
    void OnGuiPinValueChanged(int index, int voice) override;

    std::wstring getText() const;
    GuiPinIn<std::wstring>& getTextPin() { return text_; }
    const PanelBoxLayout& getLayout() const { return layout_; }

private:
    struct Lines;                  // the image reference (skins)
    std::unique_ptr<Lines> lines_; // null until opened
    PanelBoxLayout layout_;
    GuiPinIn<std::wstring> text_;
};

} // namespace qx
