/*
 * Implements image controls wired to pins instead of a mapper, with positions from 0 to 1, and
 * registers their factories. Input goes through setValueFromInput, which writes the position pin
 * and notifies its delegates; OnPositionChanged then reads the pin back and repaints if the frame
 * moved. The image is loaded when the control is first measured or opened, and dropped when the
 * filename changes while it is open. The joystick moves its image inside a larger rectangle by two
 * axis pins, and the tinted control draws knob frames in a colour mixed from hue, saturation and
 * brightness pins.
 */
#include "qx_vst/controls/bitmaps/image_modules.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/controls/bitmaps/bitmap_ctrl.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

namespace {
// Both ends are included, which makes 999 commands; the selection sent out is the id minus
// kMenuFirst, so 0..998.
constexpr int32_t kMenuFirst = 41301;
constexpr int32_t kMenuLast = 42299;

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A pin's value, or the fallback while nothing feeds it (an unattached pin
// reads nothing and keeps nothing).
float PinOr(GuiPinIn<float>& pin, float fallback)
{
    if (!pin.isAttached())
        return fallback;
    const float v = pin.getValue();
    return std::isfinite(v) ? v : fallback;
}

template <typename C> IGuiPinUpdateDelegate* Handler(C* object, void (C::*callback)())
{
    return new GuiPinUpdateDelegate_A<C>(object, callback);
}

template <typename T> CVisualOb* MakeVisual(Module_Info*) { return new T(); }

// The registry's records have no factories; the objects live here.
const bool installed = [] {
    // Runs during static initialisation, whose order across source files is not fixed, so each
    // record is fetched or created here and not assumed to exist.
    ModuleRegistry& registry = ModuleRegistry::instance();
    registry.getOrCreateModuleInfo(L"Image2")->setGuiFactory(&MakeVisual<CMyBmpCtrl3>);
    registry.getOrCreateModuleInfo(L"ImageJoystick")->setGuiFactory(&MakeVisual<CMyBmpCtrl3Joystick>);
    registry.getOrCreateModuleInfo(L"ImageTinted")->setGuiFactory(&MakeVisual<CMyBmpCtrl3Tinted>);
    return true;
}();
} // namespace

// Mixes the colour in linear light, then gamma-encodes each channel and packs red into the lowest
// byte. Hue 1/3 at full saturation and brightness gives sector 2 with f = 0, so only green is lit
// and the result is 0x00FF00.
uint32_t TintFromHsb(float h, float s, float v)
{
    h = Clamp01(h), s = Clamp01(s), v = Clamp01(v);
    float r = v, g = v, b = v;
    if (s != 0.0f)
    {
        // Hue 1 would land in a seventh sector. Held at 5 it gets f = 1, which makes q equal to p
        // and gives the same red as hue 0.
        const int32_t i = std::min((int32_t)std::floor(6.0f * h), 5);
        const float f = 6.0f * h - (float)i;
        const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
        switch (i)
        {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
    }
    auto level = [](float c) {
        // The exponent is 1 / 2.2: a linear 0.5 becomes 0.73 and is stored as 186, not 128.
        return (uint32_t)std::clamp((int32_t)std::trunc(std::pow(c, 0.45454544f) * 255.0f + 0.5f), 0, 255);
    };
    return level(r) | level(g) << 8 | level(b) << 16;
}

// --- CMyBmpCtrl3 ---

CMyBmpCtrl3::CMyBmpCtrl3()
{
    setFlag(kImageCtrlFlags, true);
    // Pins connected with a handler act on a change at once; those with nullptr are read or
    // written when an event needs them.
    position_.Connect(this, kPinPosition, Handler(this, &CMyBmpCtrl3::OnPositionChanged));
    filename_.Connect(this, kPinFilename, Handler(this, &CMyBmpCtrl3::OnFilenameChanged));
    hint_.Connect(this, kPinHint, nullptr);
    menuItems_.Connect(this, kPinMenuItems, nullptr);
    menuSelection_.Connect(this, kPinMenuSelection, nullptr);
    mouseDownOut_.Connect(this, kPinMouseDownOut, nullptr);
    mouseDownIn_.Connect(this, kPinMouseDownIn, nullptr);
    frameCountIn_.Connect(this, kPinFrameCountIn, nullptr);
    frameCountOut_.Connect(this, kPinFrameCountOut, nullptr);
}

bool CMyBmpCtrl3::wantsMouseClicks()
{
    return image_ && image_->getType() != kAnimBarGraph && image_->getMouseResponse() != kMouseNone;
}

void CMyBmpCtrl3::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CPaintObject::AddContextMenuItems(builder, x, y);
    EnumListIterator it(menuItems_.getValue());
    // A list range may hold billions of values: only those a command can carry.
    int32_t added = 0;
    for (it.First(); !it.isDone() && added <= kMenuLast - kMenuFirst; it.Next(), ++added)
        builder.AddVisualItem(this, it.value(), it.entryText(), 101, 0);
}

void CMyBmpCtrl3::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (id >= kMenuFirst && id <= kMenuLast)
    {
        // A wired receiver sees the choice as a pulse.
        menuSelection_.setValue(id - kMenuFirst);
        menuSelection_.setValue(0);
        return;
    }
    CPaintObject::OnContextMenuCommand(id, x, y);
}

Size CMyBmpCtrl3::imageSize() const
{
    if (!image_)
        return {kMissingImageSide, kMissingImageSide};
    return image_->getFrameSizeWithPadding();
}

void CMyBmpCtrl3::LoadImage()
{
    // Safe to call from each measuring and opening path, as a loaded image ends it here. To get
    // another image, image_ must be reset first.
    if (image_)
        return;
    const std::wstring name = filename_.getValue();
    if (!name.empty())
        if (SkinInfo* skin = getSkin())
            image_ = skin->getImageRef(name, getImageKind());
    const Size size = imageSize();
    const int32_t frames = image_ ? image_->getLastFrame() + 1 : 0;
    // An open control resizes itself about its fixed top left corner; before that the size is only
    // reported through the measuring methods.
    if (isOpen())
        setRect({rect_.left, rect_.top, rect_.left + size.cx, rect_.top + size.cy});
    frameCountOut_.setValueFromOwner(frames);
    frameCountIn_.setValue(frames);
}

void CMyBmpCtrl3::Open()
{
    LoadImage();
    // Without an image the flag is left alone, and ContainsPoint then accepts the whole rectangle.
    if (image_)
        setFlag(VF_NO_HIT, !wantsMouseClicks());
    CPaintObject::Open();
    if (image_)
    {
        // value_ is the fallback, so an unattached pin keeps the present position. Setting the
        // offset directly avoids a repaint request.
        value_ = Clamp01(PinOr(position_, value_));
        frameOffset_ = frameOffsetFor(value_);
    }
}

Size CMyBmpCtrl3::getMinimumSize()
{
    LoadImage();
    return imageSize();
}

Size CMyBmpCtrl3::getPreferredSize(int32_t, int32_t)
{
    LoadImage();
    storedSize_ = imageSize();
    return storedSize_;
}

Point CMyBmpCtrl3::getFrameOrigin() { return image_ ? image_->getFrameOrigin() : Point{0, 0}; }

int32_t CMyBmpCtrl3::frameOffsetFor(float v) const
{
    if (!image_)
        return 0;
    const CAnimBitmap& im = *image_.get();
    const double a = im.getRangeStart(), b = im.getRangeEnd();
    switch (im.getType())
    {
    case kAnimSlider:
        // Adding 0.5 before the cut rounds to the nearest pixel: a = 10, b = 110 and v = 0.25 give
        // 85, or 35 for a horizontal slider.
        if (im.getMouseResponse() == kMouseVertical)
            return (int32_t)std::trunc(b - (b - a) * v + 0.5);
        return (int32_t)std::trunc((b - a) * v + a + 0.5);
    case kAnimKnob: return (int32_t)std::floor(im.getLastFrame() * v + 0.5) * im.getFrameHeight();
    case kAnimBarGraph:
        // The segment count is rounded here, where CMyBmpCtrl cuts it off: a = 5, b = 6 and 10
        // segments at v = 0.5 give 6 * 6 + 4 = 40 lit pixels.
        return (int32_t)std::floor((im.getSegmentCount() + 1) * v + 0.5) * (int32_t)b + (int32_t)a - 1;
    default: return 0;
    }
}

void CMyBmpCtrl3::updateFrame()
{
    const int32_t offset = frameOffsetFor(value_);
    if (offset == frameOffset_)
        return;
    frameOffset_ = offset;
    Invalidate();
}

void CMyBmpCtrl3::OnPositionChanged()
{
    if (!image_)
        return;
    value_ = Clamp01(PinOr(position_, value_));
    updateFrame();
}

void CMyBmpCtrl3::OnFilenameChanged()
{
    if (!isOpen())
        return;
    // LoadImage returns early while an image is held, so the old one goes first.
    image_.reset();
    frameOffset_ = 0;
    LoadImage();
    if (image_)
        setFlag(VF_NO_HIT, !wantsMouseClicks());
    // The same position means another offset in a strip with other frame sizes or counts. The
    // repaint is unconditional because the picture has changed even if the offset has not.
    frameOffset_ = frameOffsetFor(value_);
    Invalidate();
}

void CMyBmpCtrl3::setValueFromInput(float v)
{
    v = Clamp01(v);
    if (v == value_)
        return;
    // Stored before the pin is notified: with nothing attached, OnPositionChanged falls back to
    // value_, and the control still follows the mouse.
    value_ = v;
    if (!isOpen())
        return;
    position_.setValue(v);
    // Runs OnPositionChanged at once: the new frame and the repaint.
    position_.NotifyDelegates();
}

// Needs an image, as the caller has checked. With last = 3 a value of 0.333 is frame 1, so 2 / 3
// comes next, and after frame 3 it wraps to 0. The loop goes on while the shown frame stays the
// same, at most last + 1 times.
void CMyBmpCtrl3::step()
{
    const int32_t last = image_->getLastFrame();
    if (last < 1)
        return; // a single frame has nowhere to step (and k / L would divide by 0)
    const int32_t start = frameOffset_;
    for (int32_t i = 0; i <= last; ++i)
    {
        int32_t k = (int32_t)std::trunc(value_ * last + 0.5f) + 1;
        if (k > last)
            k = 0;
        setValueFromInput((float)k / (float)last);
        if (frameOffset_ != start)
            break;
    }
}

void CMyBmpCtrl3::DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    // The mouse-down pins report the press even when the control is greyed or has no image; only
    // the value change below depends on those.
    mouseDownOut_.setValueFromOwner(true);
    mouseDownIn_.setValue(true);
    setGrabPoint({x, y});
    // Captured even without an image: the release must come back here to
    // turn "Mouse Down" off again.
    SetCapture();
    if (image_ && !(flags_ & VF_GREYED))
    {
        switch (mouseResponse())
        {
        // Toggles in both modes; for a button that does not latch, DoLButtonUp brings the value
        // back to 0.
        case kMousePushButton: setValueFromInput(value_ == 0.0f ? 1.0f : 0.0f); break;
        case kMouseStep: step(); break;
        default: rotaryMix_ = 0.0f; break;
        }
    }
    CPaintObject::DoLButtonDown(keyFlags, x, y);
}

void CMyBmpCtrl3::DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (getCaptureObject() != this)
        return;
    CPaintObject::DoLButtonUp(keyFlags, x, y); // releases the capture
    mouseDownOut_.setValueFromOwner(false);
    mouseDownIn_.setValue(false);
    if (image_ && mouseResponse() == kMousePushButton && !latching_)
        setValueFromInput(0.0f);
}

void CMyBmpCtrl3::DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (getCaptureObject() != this)
        return;
    const Point prev = getGrabPoint();
    // Moved on before the greyed test, so a control enabled in mid-drag does not jump by the
    // distance covered meanwhile.
    setGrabPoint({x, y});
    if (!image_ || (flags_ & VF_GREYED))
        return;
    const bool fine = (keyFlags & platform::MK_CONTROL) != 0;
    switch (mouseResponse())
    {
    case kMousePushButton:
    case kMouseStep: break;
    case kMouseRotary:
    {
        const RotaryStep s = ComputeRotaryStep(rect_.width(), rect_.height(), {x, y}, prev);
        // The same vote as in CMyBmpCtrl but slower: from a settled +1 it takes seven vertical
        // moves before the mix turns negative.
        if (std::fabs(s.angular) > std::fabs(s.vertical * s.weight))
            rotaryMix_ = rotaryMix_ * 0.9f + 0.1f;
        else
            rotaryMix_ = rotaryMix_ * 0.9f - 0.1f;
        float delta = rotaryMix_ > 0.0f ? s.angular : -s.vertical;
        if (fine)
            delta *= 0.1f;
        // The step is scored in hundredths of the range, so an angular 15.7 moves the value by
        // 0.157.
        setValueFromInput(value_ + delta * 0.01f);
        break;
    }
    default:
    {
        // The full range takes 200 pixels, or 1000 with Control held.
        const float s = fine ? 0.001f : 0.005f;
        setValueFromInput(mouseResponse() == kMouseVertical ? value_ - (float)(y - prev.y) * s
                                                            : value_ + (float)(x - prev.x) * s);
        break;
    }
    }
}

void CMyBmpCtrl3::DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CPaintObject::DoKeyDown(key, repeat, flags);
    if (!image_)
        return;
    const int32_t response = mouseResponse();
    if (response == kMouseVertical || response == kMouseHorizontal || response == kMouseRotary)
    {
        if (key == platform::VK_UP || key == platform::VK_RIGHT)
            setValueFromInput(value_ + 0.01f);
        else if (key == platform::VK_DOWN || key == platform::VK_LEFT)
            setValueFromInput(value_ - 0.01f);
    }
    else if (response == kMousePushButton && key == platform::VK_SPACE)
        setValueFromInput(latching_ && value_ != 0.0f ? 0.0f : 1.0f);
}

void CMyBmpCtrl3::DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CPaintObject::DoKeyUp(key, repeat, flags);
    if (image_ && key == platform::VK_SPACE && mouseResponse() == kMousePushButton && !latching_)
        setValueFromInput(0.0f);
}

void CMyBmpCtrl3::paint(platform::DeviceContext& dc)
{
    if (!image_)
    {
        dc.frameRect(getClientRect(), kMissingImagePixel);
        return;
    }
    DrawBitmapFrame(dc, *image_.get(), getFrameOrigin(), frameOffset_, true);
}

bool CMyBmpCtrl3::ContainsPoint(int32_t x, int32_t y)
{
    if (!getClientRect().contains({x, y}))
        return false;
    if (!image_)
        return true;
    const CAnimBitmap& im = *image_.get();
    const Point o = getFrameOrigin();
    const int32_t px = x - o.x, py = y - o.y;
    if (px < 0 || py < 0 || px >= im.getFrameWidth() || py >= im.getFrameHeight())
        return false;
    switch (im.getType())
    {
    case kAnimSlider: return true;
    case kAnimKnob:
        // The offset selects the frame being shown, so the test follows the picture as the knob
        // turns. In images without a coverage mask, a pixel whose top byte is 0xFF counts as a
        // miss.
        if (im.getKind() == kImageCoverage)
            return im.getCoverage(px, frameOffset_ + py) > 0;
        return im.getPixel(px, frameOffset_ + py) < 0xFF000000u;
    // The offset is a lit height here and not a source row, so the first frame is tested whatever
    // the value.
    case kAnimBarGraph: return im.getPixel(px, py) != 0;
    default: return false;
    }
}

// --- joystick ---

CMyBmpCtrl3Joystick::CMyBmpCtrl3Joystick()
{
    setFlag(kJoystickExtraFlags, true);
    // Runs after the base constructor has connected the shared pins. Both axes use one handler,
    // which reads both pins again.
    posX_.Connect(this, 9, Handler(this, &CMyBmpCtrl3Joystick::OnAxisChanged));
    posY_.Connect(this, 10, Handler(this, &CMyBmpCtrl3Joystick::OnAxisChanged));
}

Size CMyBmpCtrl3Joystick::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    LoadImage();
    if (!image_)
        storedSize_ = {kMissingImageSide, kMissingImageSide};
    else
    {
        const Size k = imageSize();
        // Takes the offered size between one and two image sizes: a 30-pixel image offered 100
        // asks for 60, and offered 10 it asks for 30. std::max keeps the upper bound from falling
        // below the lower, which std::clamp requires.
        storedSize_ = {std::clamp(maxWidth, k.cx, std::max(k.cx, 2 * k.cx)),
                       std::clamp(maxHeight, k.cy, std::max(k.cy, 2 * k.cy))};
    }
    return storedSize_;
}

Point CMyBmpCtrl3Joystick::getFrameOrigin()
{
    if (!image_)
        return {0, 0};
    const Size k = imageSize();
    const Point pad = image_->getFrameOrigin();
    // The travel is what the rectangle has left beside the image: 60 pixels wide with a 20-pixel
    // image and x_ = 0.5 gives 20. y_ is turned over so that 1 is at the top.
    return {pad.x + (int32_t)std::trunc((rect_.width() - k.cx) * x_),
            pad.y + (int32_t)std::trunc((1.0f - y_) * (rect_.height() - k.cy))};
}

void CMyBmpCtrl3Joystick::OnAxisChanged()
{
    x_ = Clamp01(PinOr(posX_, x_));
    y_ = Clamp01(PinOr(posY_, y_));
    updateFrame();
    // The image moves with the axes even when its frame stays the same, and updateFrame would then
    // ask for no repaint.
    Invalidate();
}

void CMyBmpCtrl3Joystick::DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (getCaptureObject() != this)
        return;
    const Point prev = getGrabPoint();
    setGrabPoint({x, y});
    if (flags_ & VF_GREYED)
        return;
    const float s = (keyFlags & platform::MK_CONTROL) ? 0.001f : 0.005f;
    // Both targets are worked out before either is written, because the first write runs
    // OnAxisChanged, which refreshes x_ and y_ from the pins. A move of 40 pixels adds 0.2.
    const float nx = Clamp01(x_ + (float)(x - prev.x) * s);
    const float ny = Clamp01(y_ - (float)(y - prev.y) * s);
    auto write = [](GuiPinIn<float>& pin, float& axis, float v) {
        if (v == axis)
            return;
        // The axis is stored first, since OnAxisChanged falls back to it when the pin is
        // unattached.
        axis = v;
        pin.setValue(v);
        pin.NotifyDelegates(); // OnAxisChanged: the repaint
    };
    write(posX_, x_, nx);
    write(posY_, y_, ny);
}

// --- tinted ---

CMyBmpCtrl3Tinted::CMyBmpCtrl3Tinted()
{
    auto colour = [this] { return Handler(this, &CMyBmpCtrl3Tinted::OnColourChanged); };
    hueOut_.Connect(this, 9, colour());
    saturationOut_.Connect(this, 10, colour());
    brightnessOut_.Connect(this, 11, colour());
    hue_.Connect(this, 12, colour());
    saturation_.Connect(this, 13, colour());
    brightness_.Connect(this, 14, colour());
}

void CMyBmpCtrl3Tinted::OnColourChanged()
{
    // A connected output of the same name overrides the input.
    auto pick = [](GuiPinOut<float>& out, GuiPinIn<float>& in, float fallback) {
        if (out.hasControls())
        {
            const float v = out.getValue();
            return std::isfinite(v) ? v : fallback;
        }
        return PinOr(in, fallback);
    };
    // With nothing connected the defaults are hue 0, saturation 1 and brightness 1, which is pure
    // red, 0x0000FF in this byte order.
    const uint32_t tint = TintFromHsb(pick(hueOut_, hue_, 0.0f), pick(saturationOut_, saturation_, 1.0f),
                                      pick(brightnessOut_, brightness_, 1.0f));
    if (tint == tint_)
        return;
    tint_ = tint;
    Invalidate();
}

void CMyBmpCtrl3Tinted::paint(platform::DeviceContext& dc)
{
    if (!image_)
    {
        dc.frameRect(getClientRect(), kMissingImagePixel);
        return;
    }
    // Only knob strips have a tinted form; other image types draw nothing here.
    if (image_->getType() != kAnimKnob)
        return;
    const Point o = getFrameOrigin();
    image_->DrawTinted(dc, o.x, o.y, image_->getFrameWidth(), image_->getFrameHeight(), 0, frameOffset_,
                       tint_);
}

} // namespace qx
