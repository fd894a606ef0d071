/*
 * Edits an envelope kept as text in a patch parameter and gives the sound engine's object a
 * segment table built from it. The text is the lasting form: setValueFromText stores it, and
 * NotifyValueChanged reads it back into points_, publishes the table and repaints. A drag works on
 * points_ directly and publishes on each move, and Release then writes the text; the menu commands
 * write it at once. Screen positions come from span_, the time across the width, and offset_, the
 * time added before scaling.
 */
#include "qx_vst/controls/editors/envelope_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "qx_vst/controls/editors/self_drawn_face.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/font/font_face.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass Ctl_Env_Edit::kArchiveClass("Ctl_Env_Edit", 1, &Ctl_Env_Edit::CreateObject);
// The plug id is defined in two places; the build stops if they ever differ.
static_assert(kEnvelopeValuePlug == ug_envelope_ms::PN_PATCH_VALUE);

namespace {
CDocOb* makeEnvelopeEditor(Module_Info* description) { return new Ctl_Env_Edit(description); }

// Runs during static initialisation, so the factory is registered without any call to this code.
const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"Multistage Env")->installDocFactory(&makeEnvelopeEditor);
    return true;
}();

constexpr uint32_t kAxisColour = platform::Rgb(0, 100, 0);
constexpr uint32_t kCurveColour = platform::Rgb(0, 255, 0);
constexpr uint32_t kSelectedColour = platform::Rgb(255, 255, 255);
// Ticks drawn at most in one paint, whatever the scale.
constexpr int32_t kMaxTicks = 20000;

// A decimal number in C locale; what does not parse, NaN and infinities read as 0.
float ReadNumber(const std::wstring& text)
{
    // Reads as far as the number goes, so "0.5x" gives 0.5.
    wchar_t* end = nullptr;
    const double v = std::wcstod(text.c_str(), &end);
    return std::isfinite(v) ? (float)v : 0.0f;
}

// The zoom buttons: a magnifier with "+" on the left half and one with "-"
// on the right, over the system's button face.
void DrawZoomButtons(platform::DeviceContext& dc, int32_t left, int32_t top)
{
    dc.fillRect({left, top, left + 24, top + 20}, platform::Rgb(192, 192, 192));
    dc.frameRect({left, top, left + 24, top + 20}, platform::Rgb(128, 128, 128));
    for (int32_t half = 0; half < 2; ++half)
    {
        // The two glasses are 12 pixels apart, in line with the split PressAt makes between
        // zooming in and out.
        const int32_t cx = left + 5 + 12 * half, cy = top + 7;
        const uint32_t ink = platform::Rgb(0, 0, 0);
        dc.frameRect({cx - 4, cy - 4, cx + 5, cy + 5}, ink);
        dc.line({cx + 4, cy + 4}, {cx + 7, cy + 8}, ink);
        dc.line({cx - 2, cy}, {cx + 3, cy}, ink);
        if (half == 0)
            dc.line({cx, cy - 2}, {cx, cy + 3}, ink);
    }
}
} // namespace

// Reads "(time,level)" items, with "S" directly before the sustain point: "(0.1,1)S(0.5,0.3)(1,0)"
// gives three points and sustain index 1. With several marks the last one wins. Junk never fails
// the call; it yields fewer points or zeros.
ParsedEnvelope ParseEnvelopeText(const std::wstring& text)
{
    ParsedEnvelope out;
    size_t at = 0;
    bool marked = !text.empty() && text[0] == L'S';
    // The next "(" and "," at or after `at`, searched again only once `at`
    // has passed them: every character is looked at a bounded number of
    // times, so a long text of junk costs one pass, not one pass per item.
    size_t open = text.find(L'('), comma = text.find(L',');
    while (at < text.size() && (int32_t)out.points.size() < kMaxEnvelopePoints)
    {
        if (open != std::wstring::npos && open < at)
            open = text.find(L'(', at);
        if (comma != std::wstring::npos && comma < at)
            comma = text.find(L',', at);
        const size_t close = text.find(L')', at);
        // Stops when no item can be closed any more, or when a stray ")" stands where an item
        // should begin.
        if (close == std::wstring::npos || close == at)
            break;
        // A missing "(" or "," reads its number from what is there (0 when nothing).
        const size_t from = open == std::wstring::npos ? at : open + 1;
        env_seg p;
        // Both numbers are present. An item such as "(,0.5)" takes the next branch and sets only
        // the level; one without a comma sets neither.
        if (comma != std::wstring::npos && comma > from && comma < close)
        {
            p.time = ReadNumber(text.substr(from, comma - from));
            p.level = ReadNumber(text.substr(comma + 1, close - comma - 1));
        }
        else if (comma != std::wstring::npos && comma < close)
            p.level = ReadNumber(text.substr(comma + 1, close - comma - 1));
        p.level = std::clamp(p.level, -1.0f, 1.0f);
        p.time = std::clamp(p.time, 0.0f, kEnvelopeMaxTime);
        // Taken before the push, so it is the index this point is about to get.
        if (marked)
            out.sustain = (int32_t)out.points.size();
        out.points.push_back(p);
        at = close + 1;
        marked = at < text.size() && text[at] == L'S';
    }
    return out;
}

// The reverse of ParseEnvelopeText; a sustain of -1 matches no index and writes no mark. "%g"
// keeps six significant digits, so a time of 0.1234567 comes back as 0.123457.
std::wstring WriteEnvelopeText(const std::vector<env_seg>& points, int32_t sustain)
{
    std::wstring text;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if ((int32_t)i == sustain)
            text += L'S';
        text +=
            L'(' + FormatNumber(L"%g", points[i].time) + L',' + FormatNumber(L"%g", points[i].level) + L')';
    }
    return text;
}

// Turns points into a level to reach and the speed to get there, starting from level 0 at time 0.
// Points (0.1,1) and (0.6,0.5) give rates 10 and 1. The table has one entry more than there are
// points, so it is never empty.
std::vector<EnvelopeSegment> BuildSegmentTable(const std::vector<env_seg>& points, int32_t sustain)
{
    std::vector<EnvelopeSegment> table;
    table.reserve(points.size() + 1);
    float level = 0.0f, time = 0.0f;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const env_seg& p = points[i];
        EnvelopeSegment s;
        s.level = p.level;
        // The floor on the time avoids a division by zero: two points at the same time with levels
        // 0 and 1 give a rate of 10000.
        s.rate = std::fabs((p.level - level) / std::max(std::fabs(p.time - time), 0.0001f));
        // The last point is an end even when it carries the sustain mark.
        s.kind = i + 1 == points.size() ? KIND_END : ((int32_t)i == sustain ? KIND_SUSTAIN : KIND_ORDINARY);
        table.push_back(s);
        level = p.level;
        time = p.time;
    }
    // The closing entry brings the level back to 0, whatever the last point's level was.
    table.push_back({0.0f, 10.0f, KIND_END});
    return table;
}

// --- Ctl_Env_Edit ---

Ctl_Env_Edit::Ctl_Env_Edit() { init(); }

Ctl_Env_Edit::Ctl_Env_Edit(Module_Info* description) : Ctl_SelfDrawing(description) { init(); }

// Both registrations hold a pointer to this object, so they must be undone before it goes.
Ctl_Env_Edit::~Ctl_Env_Edit()
{
    if (idleRegistered_)
        UnregisterIdle();
    if (listening_)
        listening_->UnRegisterGui(this);
}

void Ctl_Env_Edit::init()
{
    setDatatype(DT_TEXT);
    setValuePlugId(kEnvelopeValuePlug);
    // One text per patch, used while no parameter exists. It must be sized before the call below,
    // which stores into it.
    texts_.assign((size_t)std::max(1, getPatchSlotCount()), std::wstring());
    // The empty text makes NotifyValueChanged put the default envelope in its place.
    setValueFromText(-1, L"");
}

void Ctl_Env_Edit::Serialize(Archive& ar)
{
    Ctl_SelfDrawing::Serialize(ar);
    // Comes after the base has run, so that points and table follow a text that was just loaded.
    NotifyValueChanged(false);
}

void Ctl_Env_Edit::Activate(bool fromArchive)
{
    // The module's parameters exist from here on.
    Ctl_SelfDrawing::Activate(fromArchive);
    listen();
    NotifyValueChanged(false);
}

void Ctl_Env_Edit::listen()
{
    // May be called repeatedly: an unchanged manager is left alone, and a changed one is swapped
    // so that only one is ever registered with.
    CPatchManager* pm = getPatchManager();
    if (pm == listening_)
        return;
    if (listening_)
        listening_->UnRegisterGui(this);
    listening_ = pm;
    if (pm)
        pm->RegisterGui(this);
}

ug_base* Ctl_Env_Edit::CreateDspObject()
{
    ug_base* made = Ctl_SelfDrawing::CreateDspObject();
    // Null when the base made no object or one of another kind; PublishTable then does nothing.
    twin_ = dynamic_cast<ug_envelope_ms*>(made);
    if (twin_)
    {
        // The twin takes the newest table when it opens.
        twin_->setSegmentSource(&tables_);
        PublishTable();
    }
    return made;
}

void Ctl_Env_Edit::clearDspObject()
{
    // Cleared before the base lets go of the object, so nothing can be published to it meanwhile.
    // Collect waits until afterwards, when that object no longer reads the tables.
    twin_ = nullptr;
    Ctl_SelfDrawing::clearDspObject();
    tables_.Collect();
}

// --- value ---

PatchParameter_base* Ctl_Env_Edit::valueParameter() const
{
    CPatchManager* pm = getPatchManager();
    if (!pm)
        return nullptr;
    CPlug4* plug = getValuePlug();
    const int32_t id = plug ? plug->getParameterId() : -1;
    // Without a plug, or with a plug that has no parameter id, parameter 0 is used.
    return pm->getParameter(this, id >= 0 ? id : 0);
}

void Ctl_Env_Edit::setValueFromText(int32_t patch, const std::wstring& text)
{
    const int32_t slot = patch < 0 ? getCurrentPatch() : patch;
    if (PatchParameter_base* p = valueParameter())
    {
        const std::vector<uint8_t> bytes = ToUtf16LeBytes(text);
        // Our own write is read back below, not as a change from elsewhere.
        writing_ = true;
        p->setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), 0, slot);
        writing_ = false;
    }
    else if (slot >= 0 && slot < (int32_t)texts_.size())
        texts_[(size_t)slot] = text;
    // Reads the current patch again even if another one was written. That is harmless, and it
    // keeps points_ in step with the stored text.
    NotifyValueChanged(true);
}

std::wstring Ctl_Env_Edit::getValueAsText(int32_t patch) const
{
    const int32_t slot = patch < 0 ? getCurrentPatch() : patch;
    if (PatchParameter_base* p = valueParameter())
    {
        std::vector<uint8_t> bytes;
        p->getValueRaw(PF_VALUE, 0, slot, bytes);
        return FromUtf16LeBytes(bytes.data(), bytes.size());
    }
    return slot >= 0 && slot < (int32_t)texts_.size() ? texts_[(size_t)slot] : std::wstring();
}

int32_t Ctl_Env_Edit::OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t)
{
    if (writing_ || field != PF_VALUE)
        return 0;
    PatchParameter_base* p = valueParameter();
    // A notice that brings the text already parsed is ignored, so it does not break off a drag.
    if (p && p->getHandle() == handle && getValueAsText(-1) != parsedText_)
        NotifyValueChanged(true);
    return 0;
}

void Ctl_Env_Edit::NotifyValueChanged(bool byChange)
{
    const std::wstring text = getValueAsText(-1);
    if (text.empty())
    {
        // setValueFromText calls back into this method, which then finds the default text and
        // carries on. This depends on the current patch's slot accepting the write.
        setValueFromText(-1, kDefaultEnvelopeText);
        return;
    }
    // The selection is kept by index, and no selection becomes the first point. An index beyond
    // the new list clears it.
    const int32_t keep = selected_ < 0 ? 0 : selected_;
    ParsedEnvelope parsed = ParseEnvelopeText(text);
    parsedText_ = text;
    points_ = std::move(parsed.points);
    sustain_ = parsed.sustain;
    selected_ = keep < (int32_t)points_.size() ? keep : -1;
    // New text ends a drag in progress, so Release will not write the old points over it.
    dragging_ = false;
    Ctl_SelfDrawing::NotifyValueChanged(byChange);
    PublishTable();
    repaint();
}

void Ctl_Env_Edit::WriteText() { setValueFromText(-1, WriteEnvelopeText(points_, sustain_)); }

// --- publishing ---

void Ctl_Env_Edit::PublishTable()
{
    // The notice goes to the current sound object, so nothing is sent unless that is the twin set
    // up with tables_.
    if (!twin_ || getDspObject() != twin_)
        return;
    // Complete and current before the twin hears of it.
    tables_.Publish(BuildSegmentTable(points_, sustain_));
    SendNotifyToDsp(ug_envelope_ms::kSegmentsChanged, 0);
}

// --- the selected point ---

float Ctl_Env_Edit::getSelectedVolts() const
{
    // A level of 1 stands for 10 volts, so 0.5 reads as 5.
    return selected_ < 0 ? 0.0f : points_[(size_t)selected_].level * 10.0f;
}

float Ctl_Env_Edit::getSelectedDuration() const
{
    return selected_ < 0 ? 0.0f : points_[(size_t)selected_].time - previousTime(selected_);
}

void Ctl_Env_Edit::setSelectedVolts(float volts)
{
    // The last point's level cannot be set here, and a value that is not finite is refused because
    // clamping would let NaN through.
    if (selected_ < 0 || isLast(selected_) || !std::isfinite(volts))
        return;
    points_[(size_t)selected_].level = std::clamp(volts * 0.1f, -1.0f, 1.0f);
    repaint();
}

void Ctl_Env_Edit::setSelectedDuration(float seconds)
{
    if (selected_ < 0 || !std::isfinite(seconds))
        return;
    // The duration counts from the point before: 0.5 seconds after a point at 0.2 gives 0.7. Later
    // points keep their times.
    points_[(size_t)selected_].time = std::clamp(previousTime(selected_) + seconds, 0.0f, kEnvelopeMaxTime);
}

void Ctl_Env_Edit::SelectPoint(int32_t index)
{
    if (index < 0 || index >= (int32_t)points_.size())
        return;
    selected_ = index;
    repaint();
}

void Ctl_Env_Edit::MoveSelected(float dt, float dl)
{
    if (selected_ < 0)
        return;
    env_seg& p = points_[(size_t)selected_];
    // A positive dl moves down, as screen coordinates do. The last point is put at level 0
    // whatever dl is.
    p.level = isLast(selected_) ? 0.0f : std::clamp(p.level - dl, -1.0f, 1.0f);
    // The point stops at its neighbours, so their order holds: at 0.4 with the next one at 0.5, a
    // dt of 0.3 gives 0.5.
    float t = std::min(p.time + dt, nextTime(selected_));
    t = std::max(t, previousTime(selected_));
    if (std::isfinite(t))
        p.time = t;
}

void Ctl_Env_Edit::setSpan(float span) { span_ = std::clamp(span, kEnvelopeMinSpan, kEnvelopeMaxSpan); }

// Only the lower end is limited here; DragTo sets the upper limit, since that one depends on the
// width.
void Ctl_Env_Edit::setOffset(float offset) { offset_ = std::max(offset, kEnvelopeMinOffset); }

// --- mouse and keys ---

int32_t Ctl_Env_Edit::HitTest(int32_t w, int32_t h, int32_t x, int32_t y) const
{
    if (w <= 0)
        return -1;
    // Pixels per second. With a width of 200 and a span of 2 this is 100, so a point at 0.5 with
    // no offset is hit from x 47 to 53.
    const float p = (float)w / span_;
    const int32_t tx = (int32_t)((float)x - offset_ * p);
    const float halfH = (float)h / 2.0f;
    for (size_t i = 0; i < points_.size(); ++i)
    {
        const int32_t bx = (int32_t)(points_[i].time * p - 3.0f);
        const int32_t by = (int32_t)(halfH - points_[i].level * halfH - 3.0f);
        // When boxes overlap, the point with the lower index wins.
        if (tx >= bx && tx < bx + 7 && y >= by && y < by + 7)
            return (int32_t)i;
    }
    return -1;
}

void Ctl_Env_Edit::PressAt(int32_t w, int32_t h, int32_t x, int32_t y)
{
    idleMode_ = IDLE_NONE;
    lastX_ = x;
    lastY_ = y;
    dragging_ = false;
    if (w <= 0 || h <= 0)
        return;
    // Points are tried before the zoom buttons, so one lying under a button can still be picked
    // up.
    const int32_t hit = HitTest(w, h, x, y);
    if (hit >= 0)
    {
        dragging_ = true;
        if (hit != selected_)
        {
            selected_ = hit;
            repaint();
        }
        // The time covered by five pixels, which is how far OnIdle moves the point at each step
        // while the pointer is at an edge.
        pushStep_ = span_ * 5.0f / (float)w;
        return;
    }
    if (y < 12 && x > w - 24)
    {
        if (x > w - 12)
        {
            setSpan(span_ * 1.1f);
            idleMode_ = IDLE_ZOOM_OUT;
        }
        else
        {
            // The inverse of 1.1, so one step in and one step out give back the same span.
            setSpan(span_ * 0.9090909f);
            idleMode_ = IDLE_ZOOM_IN;
        }
        repaint();
        // The first step is taken at once above; idling repeats it until Release.
        RegisterIdle();
        idleRegistered_ = true;
    }
}

void Ctl_Env_Edit::DragTo(int32_t w, int32_t h, int32_t x, int32_t y)
{
    if (w <= 0 || h <= 0)
        return;
    if (!dragging_)
    {
        // Moves the view with the pointer, but never puts time 0 more than 10 pixels right of the
        // left edge.
        setOffset(std::min(offset_ - ((float)lastX_ - (float)x) * span_ / (float)w, 10.0f * span_ / (float)w));
        repaint();
        lastX_ = x;
        lastY_ = y;
        return;
    }
    // Compares with the last position, so pushing starts once, on entering the edge zone, and not
    // again on each move inside it.
    if (x < 10 && lastX_ > 9)
    {
        idleMode_ = IDLE_PUSH_LEFT;
        RegisterIdle();
        idleRegistered_ = true;
    }
    else if (x > w - 10 && lastX_ < w - 9)
    {
        idleMode_ = IDLE_PUSH_RIGHT;
        RegisterIdle();
        idleRegistered_ = true;
    }
    else if (x > 10 && x < w - 9)
        idleMode_ = IDLE_NONE;
    if (selected_ >= 0)
    {
        // The time follows the pointer's absolute position, so the point catches up after being
        // held by a neighbour. The level follows the change in y since the last move.
        const float dt = (float)x * span_ / (float)w - offset_ - points_[(size_t)selected_].time;
        const float dl = ((float)y - (float)lastY_) / ((float)h * 0.5f);
        MoveSelected(dt, dl);
    }
    repaint();
    lastX_ = x;
    lastY_ = y;
    // The sound follows each move; the text is written only when the button is released.
    PublishTable();
}

void Ctl_Env_Edit::Release()
{
    UnregisterIdle();
    idleRegistered_ = false;
    idleMode_ = IDLE_NONE;
    // A pan or a zoom changes no point, so the text is left alone.
    if (!dragging_)
        return;
    dragging_ = false;
    repaint();
    WriteText();
}

bool Ctl_Env_Edit::OnIdle()
{
    switch (idleMode_)
    {
    case IDLE_ZOOM_OUT:
        setSpan(span_ * 1.1f);
        repaint();
        return true;
    case IDLE_ZOOM_IN:
        setSpan(span_ * 0.9090909f);
        repaint();
        return true;
    case IDLE_PUSH_LEFT:
    case IDLE_PUSH_RIGHT:
        if (selected_ >= 0)
        {
            env_seg& p = points_[(size_t)selected_];
            const bool left = idleMode_ == IDLE_PUSH_LEFT;
            // The step is cut short at the neighbour; once the point is there, d is 0 and the view
            // stops scrolling too.
            const float target = left ? std::max(p.time - pushStep_, previousTime(selected_))
                                      : std::min(p.time + pushStep_, nextTime(selected_));
            const float d = target - p.time;
            if (left ? d < 0.0f : d > 0.0f)
            {
                // Scrolling back by the distance moved keeps the point at the same place on screen
                // while the curve slides past it.
                setOffset(offset_ - d);
                p.time += d;
                repaint();
            }
        }
        return true;
    // With no mode left the idling ends, and the flag is cleared so the destructor does not
    // unregister again.
    default: idleRegistered_ = false; return false;
    }
}

void Ctl_Env_Edit::KeyAt(int32_t w, int32_t h, uint32_t key, uint32_t flags, bool modifier)
{
    if ((flags & 0x4000) || selected_ < 0 || w <= 0 || h <= 0)
        return;
    const int32_t n = (int32_t)points_.size();
    switch (key)
    {
    case platform::VK_TAB:
    {
        // Tab stops at the first and last point and does not wrap around.
        const int32_t next = selected_ + (modifier ? -1 : 1);
        if (next >= 0 && next < n)
        {
            selected_ = next;
            repaint();
        }
        return;
    }
    // A key moves the point by one pixel at the present zoom, so zooming in gives finer steps. In
    // a view 100 high, up and down change the level by 0.02.
    case platform::VK_LEFT: MoveSelected(-span_ / (float)w, 0.0f); break;
    case platform::VK_RIGHT: MoveSelected(span_ / (float)w, 0.0f); break;
    case platform::VK_UP: MoveSelected(0.0f, -1.0f / ((float)h * 0.5f)); break;
    case platform::VK_DOWN: MoveSelected(0.0f, 1.0f / ((float)h * 0.5f)); break;
    default: return;
    }
    repaint();
}

void Ctl_Env_Edit::OnLButtonDown(CVisualOb* visual, uint32_t, int32_t x, int32_t y)
{
    const Size s = FaceSize(visual);
    PressAt(s.cx, s.cy, x, y);
    // Drags and pans follow the pointer only while the visual holds the mouse.
    if (visual)
        visual->SetCapture();
}

void Ctl_Env_Edit::OnMouseMove(CVisualOb* visual, uint32_t, int32_t x, int32_t y)
{
    // Without the capture the pointer is only passing over, and DragTo would take that for a pan.
    if (!visual || CVisualOb::getCaptureObject() != visual)
        return;
    const Size s = FaceSize(visual);
    DragTo(s.cx, s.cy, x, y);
}

void Ctl_Env_Edit::OnLButtonUp(CVisualOb* visual, uint32_t, int32_t, int32_t)
{
    if (visual && CVisualOb::getCaptureObject() == visual)
        visual->ReleaseCapture();
    Release();
}

void Ctl_Env_Edit::OnKeyDown(CVisualOb* visual, uint32_t key, uint32_t, uint32_t flags)
{
    bool modifier = false;
    if (visual)
        if (platform::WindowHost* host = visual->findWindowHost())
            modifier = host->isShiftDown() || host->isControlDown();
    const Size s = FaceSize(visual);
    KeyAt(s.cx, s.cy, key, flags, modifier);
}

// --- segment menu ---

void Ctl_Env_Edit::AddContextMenuItems(CVisualOb* visual, ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    const Size s = FaceSize(visual);
    AddSegmentMenu(builder, s.cx, s.cy, x, y);
}

void Ctl_Env_Edit::AddSegmentMenu(ContextMenuBuilder& builder, int32_t w, int32_t h, int32_t x, int32_t y)
{
    const int32_t hit = HitTest(w, h, x, y);
    if (hit < 0)
        return;
    // OnCommand works on the selection, not on the coordinates it is given, so the point clicked
    // must be selected now.
    selected_ = hit;
    if (!isLast(hit))
        builder.AddDocCommand(this, kCmdDeleteSegment, L"Del Segment", 100, MENU_ITEM);
    builder.AddDocCommand(this, kCmdInsertSegment, L"Ins Segment", 100, MENU_ITEM);
    builder.AddDocCommand(this, kCmdSustainSegment, L"Sustain Seg", 100,
                          hit == sustain_ ? MENU_CHECKED : MENU_ITEM);
}

void Ctl_Env_Edit::OnCommand(int32_t view, int32_t command, int32_t x, int32_t y)
{
    if (command != kCmdDeleteSegment && command != kCmdInsertSegment && command != kCmdSustainSegment)
    {
        Ctl_SelfDrawing::OnCommand(view, command, x, y);
        return;
    }
    // Checked again because the points may have changed while the menu was open.
    if (selected_ < 0 || selected_ >= (int32_t)points_.size())
        return;
    const size_t i = (size_t)selected_;
    switch (command)
    {
    case kCmdDeleteSegment:
        if (isLast(selected_))
            return; // the last point ends the envelope
        // The mark stays with its point: with sustain at 3, deleting point 1 makes it 2. Deleting
        // the marked point leaves no sustain.
        if (sustain_ == selected_)
            sustain_ = -1;
        else if (sustain_ > selected_)
            --sustain_;
        points_.erase(points_.begin() + (std::ptrdiff_t)i);
        // The point that took its place stays selected.
        break;
    case kCmdInsertSegment:
    {
        // The parser stops at this many points, so one more would push the last one out when the
        // text is read back.
        if ((int32_t)points_.size() >= kMaxEnvelopePoints)
            return;
        const env_seg before = i > 0 ? points_[i - 1] : env_seg{};
        // The new point lies halfway: between (0.2,1) and (0.6,0) it is at time 0.4 and level 0.5.
        // It takes the selected index and so becomes the selection.
        const env_seg mid{(before.level + points_[i].level) * 0.5f, (before.time + points_[i].time) * 0.5f};
        points_.insert(points_.begin() + (std::ptrdiff_t)i, mid);
        // The marked point has moved up by one if it was at or after the place of insertion.
        if (sustain_ >= selected_)
            ++sustain_;
        break;
    }
    default: sustain_ = sustain_ == selected_ ? -1 : selected_; break;
    }
    // The edit becomes the patch's text, as a drag's does, so a program
    // change or a reread keeps it; reading it back publishes and repaints.
    WriteText();
}

// --- drawing ---

void Ctl_Env_Edit::paint(CVisualOb* visual, platform::DeviceContext& dc) { PaintFace(*this, visual, dc); }

void Ctl_Env_Edit::paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin)
{
    if (w <= 0 || h <= 0)
        return;
    const int32_t hw = w / 2, hh = h / 2;
    const float p = (float)w / span_;
    dc.line({0, hh}, {w, hh}, kAxisColour);
    dc.line({hw, 0}, {hw, h}, kAxisColour);

    const SkinFontSelector font(skin, L"tty");
    const uint32_t textColour = platform::PixelFromColorRef(font.textColour);
    const int32_t textHeight = font.font ? font.font->height() : 0;

    // Time ticks: the first one drawn is the first at or right of the left
    // edge, and there are never more than kMaxTicks of them.
    const bool fine = p > 400.0f;
    // Above 400 pixels per second the ticks are hundredths instead of tenths, and the labels get
    // one more digit.
    const double step = fine ? 0.01 : 0.1;
    const wchar_t* format = fine ? L"%.4g" : L"%.3g";
    const double pixelsPerTick = step * p;
    const int32_t n = (int32_t)std::min(50.0 / pixelsPerTick, 1e6);
    // Labels are about 50 pixels apart, on multiples of 5 ticks: at 100 pixels per second a tick
    // takes 10 pixels, n is 5 and so is every. When n is 0 or 1 each tick gets a label.
    const int32_t every = std::max(1, 5 * ((n + 3) / 5));
    int64_t first = 0;
    if (offset_ < 0.0f)
        first = (int64_t)std::floor(-(double)offset_ / step);
    for (int64_t i = first, drawn = 0; drawn < kMaxTicks; ++i, ++drawn)
    {
        // Multiplied afresh for each tick, since adding up steps would gather rounding errors far
        // from 0.
        const double t = (double)i * step;
        const int32_t x = (int32_t)(((double)offset_ + t) * p);
        const int32_t half = i % 10 == 0 ? 4 : 2;
        dc.line({x, hh + half}, {x, hh - half}, kAxisColour);
        if (font.font && i % every == 0)
            dc.drawTextLine(FormatNumber(format, t), {x, hh - half - textHeight}, *font.font, textColour,
                            platform::TextAlign::Centre);
        // Tested after drawing, so a label centred just past the right edge still shows its left
        // half.
        if (x >= w)
            break;
    }
    if (font.font)
        for (int32_t v : {-10, -5, 0, 5, 10})
            dc.drawTextLine(FormatNumber(L"%.3g", v),
                            {hw + 2, (int32_t)((float)hh - (float)v * (float)h * 0.05f) - textHeight / 2},
                            *font.font, textColour, platform::TextAlign::Left);

    // The curve starts at time 0 and level 0, as BuildSegmentTable does.
    Point at{(int32_t)(offset_ * p), hh};
    for (size_t i = 0; i < points_.size(); ++i)
    {
        const uint32_t colour = (int32_t)i == selected_ ? kSelectedColour : kCurveColour;
        const Point q{(int32_t)((offset_ + points_[i].time) * p),
                      (int32_t)((float)hh - points_[i].level * (float)h * 0.5f)};
        dc.line(at, q, colour);
        at = q;
        dc.frameRect({q.x - 3, q.y - 3, q.x + 3, q.y + 3}, colour);
        if ((int32_t)i == sustain_)
        {
            const int32_t top = q.y - 3;
            // The "S" goes above the point's box, or below its top when there is no room: a top of
            // 97 gives 89, a top of 4 gives 12.
            const int32_t T = top <= 6 ? top + 8 : top - 8;
            const Point s[] = {{q.x - 3, T + 6}, {q.x + 3, T + 6}, {q.x + 3, T + 3},
                               {q.x - 3, T + 3}, {q.x - 3, T},     {q.x + 3, T}};
            for (size_t k = 1; k < 6; ++k)
                dc.line(s[k - 1], s[k], colour);
        }
    }
    // Drawn last, so that the curve does not cover the buttons.
    DrawZoomButtons(dc, w - 25, 1);
}

} // namespace qx
