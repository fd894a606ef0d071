#pragma once
// The bitmap controls that talk through GUI pins: "Image2" shows a skin
// image at a position 0..1 and reports mouse and menu activity, "ImageJoystick"
// moves a knob image in two dimensions, "ImageTinted" draws a coverage image
// in a colour given as hue, saturation and brightness. Drawing, frames and
// mouse responses follow the mapper-driven bitmap control. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

constexpr uint32_t kImageCtrlFlags = 0x4 | 0x400 | 0x4000 | 0x8000 | 0x80000;
constexpr uint32_t kJoystickExtraFlags = 0x2 | 0x10 | 0x20 | 0x80 | 0x800;
// The outline colour of a control without its image.
constexpr uint32_t kMissingImagePixel = 0x7D7D7D;

// Hue, saturation and brightness (each 0..1) as a tint colour 0x00BBGGRR,
// each channel raised to 1/2.2.
uint32_t TintFromHsb(float hue, float saturation, float brightness);

class CMyBmpCtrl3 : public CPaintObject, public HasGuiPins
{
public:
    enum Pin : int
    {
        kPinPosition = 0,
        kPinFilename,
        kPinHint,
        kPinMenuItems,
        kPinMenuSelection,
        kPinMouseDownOut,
        kPinMouseDownIn,
        kPinFrameCountIn,
        kPinFrameCountOut,
    };

    CMyBmpCtrl3();

    // --- CVisualOb ---
    std::wstring getHint() override { return hint_.getValue(); }
    bool wantsMouseClicks() override;
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    void Open() override;
    bool ContainsPoint(int32_t x, int32_t y) override;
    Size getMinimumSize() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;

    // --- CPaintObject ---
    void DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags) override;
    void paint(platform::DeviceContext& dc) override;
    void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y) override;

    // --- added operations ---
    // Where the frame is drawn in the control.
    virtual Point getFrameOrigin();
    // The kind the image is fetched with.
    virtual int32_t getImageKind() { return kImageColour; }

    void setLatching(bool latching) { latching_ = latching; }
    float getValue() const { return value_; }
    int32_t getFrameOffset() const { return frameOffset_; }
    CAnimBitmap* getImage() const { return image_.get(); }

    GuiPinIn<float>& getPositionPin() { return position_; }
    GuiPinIn<std::wstring>& getFilenamePin() { return filename_; }
    GuiPinIn<std::wstring>& getHintPin() { return hint_; }
    GuiPinIn<std::wstring>& getMenuItemsPin() { return menuItems_; }
    GuiPinIn<int32_t>& getMenuSelectionPin() { return menuSelection_; }
    GuiPinOut<bool>& getMouseDownOutPin() { return mouseDownOut_; }
    GuiPinIn<bool>& getMouseDownInPin() { return mouseDownIn_; }
    GuiPinIn<int32_t>& getFrameCountInPin() { return frameCountIn_; }
    GuiPinOut<int32_t>& getFrameCountOutPin() { return frameCountOut_; }

protected:
    // Fetches the image when the control has none and sizes the control.
    void LoadImage();
    void setValueFromInput(float v);
    int32_t frameOffsetFor(float v) const;
    void updateFrame();
    int32_t mouseResponse() const { return image_ ? image_->getMouseResponse() : kMouseNone; }
    Size imageSize() const;
    void OnPositionChanged();
    void OnFilenameChanged();

    ImageRef image_;
    int32_t frameOffset_ = 0;
    float rotaryMix_ = 0.0f;
    bool latching_ = false;
    float value_ = 0.0f;

    GuiPinIn<float> position_;
    GuiPinIn<std::wstring> filename_;
    GuiPinIn<std::wstring> hint_;
    GuiPinIn<std::wstring> menuItems_;
    GuiPinIn<int32_t> menuSelection_;
    GuiPinOut<bool> mouseDownOut_;
    GuiPinIn<bool> mouseDownIn_;
    GuiPinIn<int32_t> frameCountIn_;
    GuiPinOut<int32_t> frameCountOut_;

private:
    void step();
};

class CMyBmpCtrl3Joystick : public CMyBmpCtrl3
{
public:
    CMyBmpCtrl3Joystick();

    bool wantsMouseClicks() override { return true; }
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y) override;
    Point getFrameOrigin() override;

    float getX() const { return x_; }
    float getY() const { return y_; }
    GuiPinIn<float>& getXPin() { return posX_; }
    GuiPinIn<float>& getYPin() { return posY_; }

private:
    void OnAxisChanged();

    float x_ = 0.0f;
    float y_ = 0.0f;
    GuiPinIn<float> posX_;
    GuiPinIn<float> posY_;
};

class CMyBmpCtrl3Tinted : public CMyBmpCtrl3
{
public:
    CMyBmpCtrl3Tinted();

    void paint(platform::DeviceContext& dc) override;
    int32_t getImageKind() override { return kImageCoverage; }

    uint32_t getTint() const { return tint_; }
    GuiPinOut<float>& getHueOutPin() { return hueOut_; }
    GuiPinOut<float>& getSaturationOutPin() { return saturationOut_; }
    GuiPinOut<float>& getBrightnessOutPin() { return brightnessOut_; }
    GuiPinIn<float>& getHuePin() { return hue_; }
    GuiPinIn<float>& getSaturationPin() { return saturation_; }
    GuiPinIn<float>& getBrightnessPin() { return brightness_; }

private:
    void OnColourChanged();

    uint32_t tint_ = 0x0000FF; // hue 0, full saturation and brightness
    GuiPinOut<float> hueOut_;
    GuiPinOut<float> saturationOut_;
    GuiPinOut<float> brightnessOut_;
    GuiPinIn<float> hue_;
    GuiPinIn<float> saturation_;
    GuiPinIn<float> brightness_;
};

} // namespace qx
