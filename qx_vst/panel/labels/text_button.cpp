/*
 * Mouse and space bar both go through setNormalized, which writes 1.0 on press and 0.0 on release
 * to the watched parameter. A press does not set the colour itself: OnValueChanged reads the
 * parameter back and picks it. The mouse capture marks a press made by mouse, spaceDown_ one made
 * by the space bar.
 */
#include "qx_vst/panel/labels/text_button.h"

#include "qx_vst/document/gui/generic_parameter.h"
#include "qx_vst/platform/window/window.h"

namespace qx {

CMyTextButton::CMyTextButton(const std::wstring& text, const Rect& rect, bool transparent, uint32_t offColour,
                             uint32_t onColour)
    : CMyTextLabel(text, rect, transparent), offColour_(offColour), onColour_(onColour)
{
}

// Replaces the label's version, which would overwrite the caption with the display text. With
// nothing watched x stays 0.0, and exactly 0.5 also gives the off colour.
void CMyTextButton::OnValueChanged()
{
    double x = 0.0;
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
        x = p->getNormalized();
    else if (IWatchedParameter* w = getWatchedParameter())
        x = w->getNormalized();
    setTextColour(x > 0.5 ? onColour_ : offColour_);
}

// A watched object that is no generic_parameter is displayed but not written.
void CMyTextButton::setNormalized(double x)
{
    if (generic_parameter* p = generic_parameter::fromNotifier(getWatched()))
        p->setNormalized(x);
}

void CMyTextButton::DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (!(flags_ & VF_GREYED))
    {
        SetCapture();
        setNormalized(1.0);
    }
    CMyTextLabel::DoLButtonDown(keyFlags, x, y);
}

void CMyTextButton::DoLButtonUp(uint32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/)
{
    // Without the capture no press is pending here, as after a click on a greyed button, so the
    // parameter is left alone.
    if (getCaptureObject() != this)
        return;
    ReleaseCapture();
    setNormalized(0.0);
}

void CMyTextButton::DoKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (key != platform::VK_SPACE)
    {
        CMyTextLabel::DoKeyDown(key, repeat, flags);
        return;
    }
    // A held space bar repeats its press; the button was set once.
    if (spaceDown_)
        return;
    spaceDown_ = true;
    setNormalized(1.0);
}

void CMyTextButton::DoKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (key != platform::VK_SPACE)
    {
        CMyTextLabel::DoKeyUp(key, repeat, flags);
        return;
    }
    spaceDown_ = false;
    setNormalized(0.0);
}

void CMyTextButton::OnKillFocus()
{
    // The space bar's release goes to whoever has the focus next.
    if (spaceDown_)
    {
        spaceDown_ = false;
        setNormalized(0.0);
    }
    CMyTextLabel::OnKillFocus();
}

} // namespace qx
