#pragma once
// The bitmap control of the panel: shows a parameter as a skin image (knob
// or animation strip, slider with handle, push button, bar graph) and turns
// drags, presses and keys into a position 0..100. It holds no parameter: the
// mapper it owns translates between it and one. It lives beside the mappers
// because it owns one. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "qx_vst/controls/bitmaps/control_mapper.h"
#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

// Visual flags of a bitmap control (centred, menu to parent, tool tip, 0x8000
// and the hint from its parent).
constexpr uint32_t kBmpCtrlFlags = 0x4 | 0x2000 | 0x4000 | 0x8000 | 0x80000;
// Size of a control whose image is missing.
constexpr int32_t kMissingImageSide = 20;

// The shared pieces of the bitmap controls' drag rules: the rotary score of
// one move (steps 1 to 3 of the rotary response) for a point and the
// previous one, both relative to the control's centre.
struct RotaryStep
{
    float angular = 0.0f;  // r x 20 x angle
    float vertical = 0.0f; // dy - py
    float weight = 0.0f;   // how much the vertical move counts
};
RotaryStep ComputeRotaryStep(int32_t width, int32_t height, Point now, Point previous);

// Draws a frame of `image` as the picture of a control: the slider's
// background and handle, a knob frame, a bar graph's lit and unlit parts
// (the lit height kept within the frame). `gamma` picks the gamma-correct
// blend for knobs and bar graphs.
void DrawBitmapFrame(platform::DeviceContext& dc, const CAnimBitmap& image, Point origin, int32_t frameOffset,
                     bool gamma);

class CMyBmpCtrl : public CPaintObject, public IMappedPicture
{
public:
    // Takes the mapper (may be null) and becomes its picture.
    CMyBmpCtrl(const std::string& imageName, control_mapper_bmc_enum* mapper);
    ~CMyBmpCtrl() override;

    // --- CVisualOb ---
    std::wstring getHint() override;
    bool wantsMouseClicks() override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    // Without its image the control stays closed.
    void Open() override;
    Size getMinimumSize() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;

    // --- CPaintObject ---
    void DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void paint(platform::DeviceContext& dc) override;
    void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y) override;

    // The mapper's news: normalised position 0..1.
    void setValue(float x);
    void setMappedValue(float x) override { setValue(x); }

    // --- set by the owner ---
    void setLatching(bool latching) { latching_ = latching; }
    // A rotary selector of `count` items from `offset` turns, `scale` turns
    // per item range; scale 0 turns the selector off.
    void setSelector(int32_t count, float offset, float scale);

    float getValue() const { return value_; }
    int32_t getFrameOffset() const { return frameOffset_; }
    CAnimBitmap* getImage() const { return image_.get(); }
    control_mapper_bmc_enum* getMapper() const { return mapper_.get(); }
    const std::wstring& getImageName() const { return imageName_; }

private:
    void setValueFromInput(float v);
    int32_t frameOffsetFor(float v) const;
    // Recomputes the frame offset; repaints when it moved.
    void updateFrame();
    int32_t mouseResponse() const;
    void step();

    ImageRef image_;
    int32_t frameOffset_ = 0;
    float rotaryMix_ = 0.0f;
    bool latching_ = false;
    std::wstring imageName_;
    float value_ = 0.0f;
    std::unique_ptr<control_mapper_bmc_enum> mapper_;
    int32_t selectorCount_ = 0;
    float selectorOffset_ = 0.0f;
    float selectorScale_ = 0.0f;
    // The position being sent to the mapper: its echo keeps the exact value.
    float sending_ = -1.0f;
};

} // namespace qx
