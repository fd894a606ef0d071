/*
 * Shows a skin image at a position from 0 to 100 and changes that position from mouse and
 * keyboard. The input handlers end in setValueFromInput, which stores the position and hands it to
 * the mapper as 0..1; the mapper answers through setValue, and there the frame is worked out again
 * and repainted. Without a mapper the control refreshes its own frame. frameOffsetFor turns the
 * position into a pixel offset whose meaning depends on the image type, and DrawBitmapFrame has to
 * read it the same way. Open comes first, since it loads the image and takes the mapper's starting
 * value.
 */
#include "qx_vst/controls/bitmaps/bitmap_ctrl.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

namespace {
constexpr double kPi = 3.14159265358979323846;

float Clamp100(float v) { return std::clamp(v, 0.0f, 100.0f); }

void Blit(platform::DeviceContext& dc, const CAnimBitmap& image, bool gamma, int32_t x, int32_t y, int32_t w,
          int32_t h, int32_t sx, int32_t sy)
{
    // Empty parts are dropped here, so callers may pass whatever is left after cutting: a bar
    // graph at zero has no lit part, and a handle lying wholly before the start ends up with a
    // size of 0 or less.
    if (w <= 0 || h <= 0)
        return;
    if (gamma)
        image.DrawFrameGamma(dc, x, y, w, h, sx, sy);
    else
        image.DrawFrame(dc, x, y, w, h, sx, sy);
}
} // namespace

// Scores one move both as a turn about the centre and as a vertical drag, and leaves the choice to
// the caller. In a 40 x 40 control a move from (20, 0) to (40, 20) gives r = 2 * 20 / 80 = 0.5 and
// a quarter turn, so angular is 0.5 * 20 * 1.571 = 15.7, vertical is 20 and weight is 0. Clockwise
// is positive because y grows downward.
RotaryStep ComputeRotaryStep(int32_t width, int32_t height, Point now, Point previous)
{
    const double cx = width / 2.0, cy = height / 2.0;
    const double dx = now.x - cx, dy = now.y - cy;
    const double px = previous.x - cx, py = previous.y - cy;
    // A control of no size has no rim to measure from: count the whole turn.
    const double r =
        width + height > 0 ? std::min(1.0, 2.0 * (std::fabs(dx) + std::fabs(dy)) / (width + height)) : 1.0;
    // Each atan2 lies within -pi..pi, so crossing the left side makes the difference jump by
    // nearly a full turn. Going from 170 to -170 degrees gives -340, which is folded back to +20.
    double a = std::atan2(dy, dx) - std::atan2(py, px);
    if (a > kPi)
        a -= 2.0 * kPi;
    else if (a < -kPi)
        a += 2.0 * kPi;
    RotaryStep s;
    s.angular = (float)(r * 20.0 * a);
    // Only the sideways distance from the centre counts: the weight is 1 straight above or below
    // it, 0.5 at 5 pixels to the side and 0 from 10 pixels on.
    s.weight = (float)std::max(0.0, 1.0 - std::min(std::fabs(dx), 10.0) * 0.1);
    s.vertical = (float)(dy - py);
    return s;
}

void DrawBitmapFrame(platform::DeviceContext& dc, const CAnimBitmap& image, Point origin, int32_t frameOffset,
                     bool gamma)
{
    const int32_t w = image.getFrameWidth(), h = image.getFrameHeight();
    const int32_t x0 = origin.x, y0 = origin.y;
    switch (image.getType())
    {
    case kAnimSlider:
    {
        image.DrawFrame(dc, x0, y0, w, h, 0, 0);
        const Rect& hr = image.getHandleRect();
        int32_t hw = hr.width(), hh = hr.height(), sx = hr.left, sy = hr.top;
        int32_t pos = frameOffset;
        // The part of the handle before the travel's start is cut off.
        const bool vertical = image.getMouseResponse() == kMouseVertical;
        // An offset of -3 starts the copy 3 pixels further into the handle, shortens it by 3 and
        // draws it at position 0.
        if (pos < 0)
        {
            if (vertical)
                sy -= pos, hh += pos;
            else
                sx -= pos, hw += pos;
            pos = 0;
        }
        if (vertical)
            Blit(dc, image, false, x0 + hr.left, y0 + pos, hw, hh, sx, sy);
        else
            Blit(dc, image, false, x0 + pos, y0 + hr.top, hw, hh, sx, sy);
        break;
    }
    // For a knob the offset is a source row. Frames are stacked downward, so frame 2 of a strip
    // with 40-pixel frames starts at row 80.
    case kAnimKnob: Blit(dc, image, gamma, x0, y0, w, h, 0, frameOffset); break;
    case kAnimBarGraph:
    {
        // The lit height stays within the frame: a segment geometry larger
        // than the frame would draw above the control or read past frame 1.
        const int32_t p = std::clamp(frameOffset, 0, h);
        // With h = 100 and p = 30 the lower 30 rows come from rows 70..99 of the first frame and
        // the upper 70 from rows 100..169, so the two parts meet without overlapping.
        Blit(dc, image, gamma, x0, y0 + h - p, w, p, 0, h - p);
        Blit(dc, image, gamma, x0, y0, w, h - p, 0, h);
        break;
    }
    default: break;
    }
}

CMyBmpCtrl::CMyBmpCtrl(const std::string& imageName, control_mapper_bmc_enum* mapper)
    : imageName_(AnsiToWString(imageName.c_str())), mapper_(mapper)
{
    setFlag(kBmpCtrlFlags, true);
    // The mapper keeps a plain pointer back to this control, which the destructor has to clear.
    // Nothing is shown yet: the first value is fetched in Open.
    if (mapper_)
        mapper_->setPicture(this);
}

CMyBmpCtrl::~CMyBmpCtrl()
{
    // The mapper may still hear its parameter while it lets go of it.
    if (mapper_)
        mapper_->setPicture(nullptr);
    mapper_.reset();
}

std::wstring CMyBmpCtrl::getHint() { return mapper_ ? mapper_->getHint() : std::wstring(); }

bool CMyBmpCtrl::wantsMouseClicks()
{
    if (!image_)
        return true;
    // A bar graph only displays, whatever mouse response its image names.
    return image_->getType() != kAnimBarGraph && image_->getMouseResponse() != kMouseNone;
}

void CMyBmpCtrl::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (mapper_)
        mapper_->OnContextCommand(id, x, y, 0);
}

void CMyBmpCtrl::Open()
{
    if (!image_)
        if (SkinInfo* skin = getSkin())
            image_ = skin->getImageRef(imageName_, kImageColour);
    if (!image_)
        return; // never opened, never drawn
    if (mapper_)
    {
        const float x = mapper_->getValue();
        // The test comes before the clamp because std::clamp would pass a NaN through; value_ then
        // stays as it was.
        if (std::isfinite(x))
            value_ = Clamp100(x * 100.0f);
    }
    CPaintObject::Open();
    frameOffset_ = frameOffsetFor(value_);
}

Size CMyBmpCtrl::getMinimumSize()
{
    if (!image_)
        return {kMissingImageSide, kMissingImageSide};
    return image_->getFrameSizeWithPadding();
}

Size CMyBmpCtrl::getPreferredSize(int32_t, int32_t)
{
    storedSize_ = getMinimumSize();
    return storedSize_;
}

void CMyBmpCtrl::setSelector(int32_t count, float offset, float scale)
{
    selectorCount_ = count;
    selectorOffset_ = offset;
    selectorScale_ = scale;
}

int32_t CMyBmpCtrl::mouseResponse() const { return image_ ? image_->getMouseResponse() : kMouseNone; }

int32_t CMyBmpCtrl::frameOffsetFor(float v) const
{
    if (!image_)
        return 0;
    const CAnimBitmap& im = *image_.get();
    const int32_t n = std::clamp((int32_t)std::floor(v + 0.5f), 0, 100);
    const double t = std::clamp(v / 100.0, 0.0, 1.0);
    const double a = im.getRangeStart(), b = im.getRangeEnd();
    switch (im.getType())
    {
    case kAnimSlider:
        // Vertical travel runs from b at 0 to a at 100, so the handle rises with the value. With a
        // = 10, b = 110 and n = 25 the offset is 85, against 35 for a horizontal slider.
        if (im.getMouseResponse() == kMouseVertical)
            return (int32_t)std::trunc(b - (b - a) * n * 0.01);
        return (int32_t)std::trunc((b - a) * n * 0.01 + a);
    case kAnimKnob:
    {
        const int32_t last = im.getLastFrame();
        const int32_t h = im.getFrameHeight();
        // Rounds to the nearest frame in integers: last = 30 and n = 50 give (1500 + 50) / 100 =
        // 15, which is row 600 for 40-pixel frames.
        if (selectorScale_ == 0.0f)
            return (last * n + 50) / 100 * h;
        double q = mapper_ ? mapper_->getValue() : value_ / 100.0;
        if (!std::isfinite(q))
            q = 0.0;
        const int32_t k = selectorCount_;
        // The small cut keeps q = 1 on the last item: with k = 4, floor(3.99999) / 3 is 1, where
        // floor(4) would be one item too far. Fewer than two items would divide by zero, so they
        // give 0.
        const double f = k < 2 ? 0.0 : std::floor((k - 0.00001) * q) / (k - 1);
        double r = selectorScale_ * f + selectorOffset_;
        // Positions are turns, so leaving 0..1 wraps round. Offset 0.625, scale 0.75 and f = 1
        // give 1.375, folded to 0.375; with last = 31 that is frame 12. An r close to 1 rounds to
        // last + 1, a full turn, and therefore shows frame 0.
        if (r < 0.0)
            r += 1.0;
        else if (r > 1.0)
            r -= 1.0;
        r = std::clamp(r, 0.0, 1.0);
        int32_t frame = (int32_t)std::trunc((last + 1) * r + 0.5);
        if (frame > last)
            frame = 0;
        return frame * h;
    }
    case kAnimBarGraph:
        // The lit height in pixels: a = 5, b = 6 and 10 segments at v = 50 give 4 + 5 * 6 = 34.
        // The product is cut off, not rounded, so the top count of 11 is reached only at 100.
        return (int32_t)a - 1 + (int32_t)std::trunc((im.getSegmentCount() + 1) * t) * (int32_t)b;
    default: return 0;
    }
}

void CMyBmpCtrl::updateFrame()
{
    const int32_t offset = frameOffsetFor(value_);
    if (offset == frameOffset_)
        return;
    frameOffset_ = offset;
    Invalidate();
}

void CMyBmpCtrl::setValue(float x)
{
    if (!std::isfinite(x))
        return;
    // The echo of what the control just sent keeps its exact position.
    if (x != sending_)
        value_ = Clamp100(x * 100.0f);
    if (isOpen())
        updateFrame();
}

void CMyBmpCtrl::setValueFromInput(float v)
{
    if (v == value_)
        return;
    value_ = v;
    if (isOpen() && mapper_)
    {
        // Set before the call because the echo can arrive inside it. A position of 37.3 goes out
        // as 0.373, and setValue leaves value_ alone when exactly that comes back. The -1
        // afterwards lies outside 0..1, so later news is not mistaken for an echo.
        sending_ = v / 100.0f;
        mapper_->setValue(v / 100.0f);
        sending_ = -1.0f;
    }
    else if (!mapper_)
        updateFrame();
}

// Needs an image; the caller has checked it. With last = 3 the presses go 0, 33, 66, 100 and back
// to 0, since (33 * 3 + 50) / 100 = 1 finds the present frame before 1 is added.
void CMyBmpCtrl::step()
{
    const int32_t last = image_->getLastFrame();
    if (last < 1)
        return; // one frame: nothing to step to (and nothing to divide by)
    const int32_t start = frameOffset_;
    const float home = std::trunc(value_);
    // Bounded: a mapper that never shows the new value must not hang the press.
    for (int32_t i = 0; i <= last; ++i)
    {
        const int32_t n = std::clamp((int32_t)value_, 0, 100);
        int32_t k = (n * last + 50) / 100 + 1;
        if (k > last)
            k = 0;
        setValueFromInput((float)(k * 100 / last));
        // Stops once another frame shows, or once the position has come round to where it began.
        if (frameOffset_ != start || value_ == home)
            break;
    }
}

void CMyBmpCtrl::DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (!image_)
        return;
    if (!(flags_ & VF_GREYED))
    {
        // Capture brings the later moves and the release here; both handlers ignore events without
        // it. A greyed control does not take it, so it cannot be dragged either.
        SetCapture();
        switch (mouseResponse())
        {
        case kMousePushButton: setValueFromInput(!latching_ || value_ == 0.0f ? 100.0f : 0.0f); break;
        case kMouseStep: step(); break;
        default:
            setGrabPoint({x, y});
            rotaryMix_ = 0.0f;
            break;
        }
    }
    CPaintObject::DoLButtonDown(keyFlags, x, y);
}

void CMyBmpCtrl::DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (getCaptureObject() != this)
        return;
    CPaintObject::DoLButtonUp(keyFlags, x, y); // releases the capture
    if (mouseResponse() == kMousePushButton && !latching_)
        setValueFromInput(0.0f);
}

void CMyBmpCtrl::DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (getCaptureObject() != this || !image_)
        return;
    const Point prev = getGrabPoint();
    const bool fine = (keyFlags & platform::MK_CONTROL) != 0;
    switch (mouseResponse())
    {
    case kMousePushButton:
    case kMouseStep: break;
    case kMouseRotary:
    {
        const RotaryStep s = ComputeRotaryStep(rect_.width(), rect_.height(), {x, y}, prev);
        // A running vote between turning and dragging, kept within -1..1 so that one stray move
        // does not switch the mode. From a settled +1 the mix goes 0.5, 0.125, -0.16: three
        // vertical moves are needed to change over.
        if (std::fabs(s.angular) > std::fabs(s.vertical * s.weight))
            rotaryMix_ = rotaryMix_ * 0.75f + 0.25f;
        else
            rotaryMix_ = rotaryMix_ * 0.75f - 0.25f;
        const float v = rotaryMix_ > 0.0f ? value_ + s.angular : value_ - s.vertical * (fine ? 0.1f : 1.0f);
        setValueFromInput(Clamp100(v));
        break;
    }
    default:
    {
        // The full range takes 200 pixels, or 1000 with Control held. Moving up raises the value,
        // hence the minus for y.
        const float s = fine ? 0.1f : 0.5f;
        const float v = mouseResponse() == kMouseVertical ? value_ - (float)(y - prev.y) * s
                                                          : value_ + (float)(x - prev.x) * s;
        setValueFromInput(Clamp100(v));
        break;
    }
    }
    // Each move is measured from the one before, so the grab point follows the pointer.
    setGrabPoint({x, y});
}

void CMyBmpCtrl::DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    const int32_t response = mouseResponse();
    if (image_ && (response == kMouseVertical || response == kMouseHorizontal || response == kMouseRotary))
    {
        if (key == platform::VK_UP || key == platform::VK_RIGHT)
            setValueFromInput(Clamp100(value_ + 1.0f));
        else if (key == platform::VK_DOWN || key == platform::VK_LEFT)
            setValueFromInput(Clamp100(value_ - 1.0f));
    }
    else if (image_ && response == kMousePushButton && key == platform::VK_SPACE)
        setValueFromInput(!latching_ || value_ == 0.0f ? 100.0f : 0.0f);
    CPaintObject::DoKeyDown(key, repeat, flags);
}

void CMyBmpCtrl::DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (image_ && key == platform::VK_SPACE && mouseResponse() == kMousePushButton && !latching_)
        setValueFromInput(0.0f);
    CPaintObject::DoKeyUp(key, repeat, flags);
}

void CMyBmpCtrl::paint(platform::DeviceContext& dc)
{
    if (!isOpen() || !image_)
        return;
    DrawBitmapFrame(dc, *image_.get(), image_->getFrameOrigin(), frameOffset_, false);
}

} // namespace qx
