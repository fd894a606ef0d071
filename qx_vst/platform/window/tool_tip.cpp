// Tool tips: the tool under the pointer found by the windows' hit tests,
// shown after the host's delay as an overlay of wrapped lines, gone when the
// pointer leaves the tool, a button or key is pressed or the tool's window
// goes. No native calls.
#include <algorithm>

#include "qx_vst/platform/timer/ui_clock.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/platform/window/window_internal.h"

namespace qx::platform {
namespace {

constexpr uint32_t kTipBack = Rgb(0xFF, 0xFF, 0xE1);
constexpr uint32_t kTipInk = Rgb(0, 0, 0);
constexpr int32_t kTipPad = 4;

} // namespace

void TipOverlay::PaintOverlay(DeviceContext& dc)
{
    const Rect box{0, 0, rect.width(), rect.height()};
    dc.fillRect(box, kTipBack);
    dc.frameRect(box, kTipInk);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const int32_t top = kTipPad + static_cast<int32_t>(i) * lineHeight;
        dc.drawText(lines[i], {kTipPad, top, box.right - kTipPad, top + lineHeight}, font, kTipInk);
    }
}

void WindowHost::updateToolTip()
{
    TipState& t = state_->tip;
    if (buttons_ != 0 || capture_ || filter_)
    {
        cancelToolTip();
        return;
    }
    bool inClient = false;
    Window* w = windowAt(cursor_, inClient);
    while (w && !w->toolTipsEnabled())
        w = w->parent_;
    intptr_t id = -1;
    ToolInfo info;
    if (w && inClient)
    {
        info.window = w;
        Watch watch(state_->watches, w);
        id = w->OnToolHitTest(w->screenToClient(cursor_), info);
        if (watch.get() == nullptr)
            id = -1;
    }
    if (id == -1)
    {
        hideToolTip();
        t = TipState{};
        return;
    }
    Window* tw = info.window && info.window->exists() ? info.window : w;
    const Point o = tw->clientToScreen({0, 0});
    const Rect sr = info.rect.offset(o.x, o.y);
    if (w != t.owner || id != t.id || tw != t.toolWindow)
    {
        // Another tool: the old tip goes and the delay starts again.
        hideToolTip();
        t = TipState{};
        t.owner = w;
        t.toolWindow = tw;
        t.id = id;
        t.screenRect = sr;
        t.since = UiTimeMs();
        t.due = true;
        return;
    }
    t.screenRect = sr;
    if (!sr.contains(cursor_))
    {
        hideToolTip();
        t.due = false;
    }
}

void WindowHost::showDueToolTip()
{
    TipState& t = state_->tip;
    if (!t.due || t.shown || t.owner == nullptr)
        return;
    const uint32_t waited = UiTimeMs() - t.since; // wraps as the clock does
    if (waited < static_cast<uint32_t>(std::max(0, toolTipDelayMs_)))
        return;
    t.due = false;
    std::wstring text;
    Watch owner(state_->watches, t.owner);
    const bool handled = t.owner->OnToolText(text);
    if (owner.get() == nullptr || !handled || text.empty())
        return;
    showToolTip(text);
}

void WindowHost::showToolTip(const std::wstring& text)
{
    TipOverlay& tip = state_->tipOverlay;
    tip.lines.clear();
    const TextMetrics m = DeviceContext::measureText(L"Ag", tip.font);
    tip.lineHeight = std::max(1, m.height());
    const int32_t maxWidth = std::max(1, maxTipWidth_);
    int32_t widest = 0;
    // Words wrap at the widest line; a newline always breaks; a word wider
    // than a line stands alone and is cut at the box.
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring para = text.substr(start, end - start);
        std::wstring line;
        size_t i = 0;
        while (i <= para.size())
        {
            size_t j = para.find(L' ', i);
            if (j == std::wstring::npos)
                j = para.size();
            const std::wstring word = para.substr(i, j - i);
            const std::wstring tryLine = line.empty() ? word : line + L' ' + word;
            if (!line.empty() && DeviceContext::measureText(tryLine, tip.font).width > maxWidth)
            {
                widest = std::max(widest, DeviceContext::measureText(line, tip.font).width);
                tip.lines.push_back(line);
                line = word;
            }
            else
                line = tryLine;
            i = j + 1;
        }
        widest = std::max(widest, DeviceContext::measureText(line, tip.font).width);
        tip.lines.push_back(line);
        start = end + 1;
    }
    widest = std::min(widest, maxWidth);
    const int32_t w = widest + 2 * kTipPad;
    const int32_t h = static_cast<int32_t>(tip.lines.size()) * tip.lineHeight + 2 * kTipPad;
    // Below and right of the pointer, kept inside the surface.
    int32_t x = cursor_.x + 8;
    int32_t y = cursor_.y + 20;
    if (x + w > surface_.width)
        x = surface_.width - w;
    if (y + h > surface_.height)
        y = cursor_.y - h - 2;
    x = std::max(0, x);
    y = std::max(0, y);
    hideToolTip();
    tip.rect = {x, y, x + w, y + h};
    tipText_ = text;
    state_->tip.shown = true;
    addOverlay(&tip);
}

void WindowHost::hideToolTip()
{
    if (!state_->tip.shown)
        return;
    state_->tip.shown = false;
    tipText_.clear();
    removeOverlay(&state_->tipOverlay);
}

void WindowHost::cancelToolTip()
{
    hideToolTip();
    state_->tip.due = false; // the same tool shows no tip again until the pointer leaves it
}
} // namespace qx::platform
