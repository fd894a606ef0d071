/*
 * Draws and edits the text of two wave shapers, one as 11 draggable points and the other as a
 * formula plotted column by column above a text box. The text rules: a drag or a commit goes
 * through setShapeText into the patch parameter, OnParameterChanged reports it back, and ReadShape
 * turns it into points_ and asks for a redraw. Activate registers with the patch manager, and the
 * destructor ends that. A drag is a press, moves and a release, joined by grabbed_ and a
 * process-wide last position.
 */
#include "qx_vst/controls/editors/wave_shape_editors.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <vector>

#include "qx_vst/controls/editors/self_drawn_face.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/text/evaluator.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/synth/ug_wave_shaper.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/subcontrols/edit_box.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/font/font_face.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass Ctl_WaveShape::kArchiveClass("Ctl_WaveShape", 1, &Ctl_WaveShape::CreateObject);
const ArchiveClass Ctl_WaveShape2::kArchiveClass("Ctl_WaveShape2", 1, &Ctl_WaveShape2::CreateObject);

namespace {
template <typename T> CDocOb* makeModule(Module_Info* description) { return new T(description); }

const bool installed = [] {
    ModuleRegistry& registry = ModuleRegistry::instance();
    registry.getOrCreateModuleInfo(L"WaveShaper")->installDocFactory(&makeModule<Ctl_WaveShape>);
    registry.getOrCreateModuleInfo(L"WaveShaper2")->installDocFactory(&makeModule<Ctl_WaveShape2>);
    return true;
}();

constexpr uint32_t kAxisColour = platform::Rgb(0, 100, 0);
constexpr uint32_t kCurveColour = platform::Rgb(0, 255, 0);
constexpr size_t kFormulaChars = 199;

// The last pointer position of a drag: one for the process, as only one
// drag can be under way.
Point gLastDrag{};

std::wstring OneDecimal(double v) { return FormatNumber(L"%.1f", v); }

// The formula's text box under the curve: a commit writes the shape text.
class CFormulaEdit : public CMyEditBase
{
public:
    explicit CFormulaEdit(Ctl_WaveShape2* owner) : CMyEditBase(false), owner_(owner)
    {
        flags_ = VF_FOCUSABLE | VF_FILL;
        setWindowText(owner->getShapeText());
    }

protected:
    const SkinFontInfo& fontInfo() override { return FontInfoOf(getSkin(), L"control_edit"); }
    int32_t defaultChars() override { return 12; }
    void OnTyped(uint32_t ch) override
    {
        // Enter (13) and Tab (9) stay out of the text. Enter commits an edited text, and clearing
        // the modified mark makes a second Enter do nothing; Tab commits nothing here.
        if (ch != 13 && ch != 9)
            TypeIntoWindow(ch);
        else if (ch == 13 && isModified())
        {
            Commit();
            setModified(false);
        }
    }
    void Commit() override { owner_->setShapeText(getWindowText()); }

private:
    Ctl_WaveShape2* owner_;
};

} // namespace

void ParseShapeText(const std::wstring& text, std::array<ShapePoint, 11>& points)
{
    // The shaper's own reader (its points are on the editor's grid already),
    // so the face shows what the DSP plays.
    CurvePoint read[11];
    const int32_t n = parseCurvePoints(read, 11, text);
    for (int32_t i = 0; i < n; ++i)
        points[(size_t)i] = {read[i].x, read[i].y};
}

std::wstring WriteShapeText(const std::array<ShapePoint, 11>& points)
{
    // Undoes the percent scale. x runs from -5 V at 0 to +5 V at 100, while y runs downwards from
    // +5 V, so a point at x 50, y 20 becomes (0.0,3.0).
    std::wstring text;
    for (const ShapePoint& p : points)
        text += L'(' + OneDecimal(p.x * 0.1 - 5.0) + L',' + OneDecimal(5.0 - p.y * 0.1) + L')';
    return text;
}

std::wstring ShapeReadout(const ShapePoint& p)
{
    // The casts drop fractions before scaling: x 37.9 counts as 37 and reads -1.3.
    return OneDecimal((double)(int32_t)p.x * 0.1 - 5.0) + OneDecimal(5.0 - (double)(int32_t)p.y * 0.1);
}

double EvaluateShapeFormula(const std::wstring& formula, double x)
{
    Evaluator evaluator;
    evaluator.ClearAllVariables();
    std::string narrow = WStringToAnsi(formula);
    if (narrow.size() > kFormulaChars)
        narrow.resize(kFormulaChars);
    evaluator.SetVariable("x", x);
    double result = 0.0;
    int32_t assignment = 0;
    // A non-zero return is an error. The finite check below keeps NaN out of paintAt, where the
    // clamp would let it through to an integer cast.
    if (evaluator.Evaluate(narrow.c_str(), result, assignment) != 0)
        return 0.0;
    return std::isfinite(result) ? result : 0.0;
}

// --- Ctl_WaveShape ---

Ctl_WaveShape::~Ctl_WaveShape()
{
    if (listening_)
        listening_->UnRegisterGui(this);
}

void Ctl_WaveShape::Serialize(Archive& ar)
{
    // Older documents hold no self-drawing part, so that base is skipped; reading it would take
    // bytes belonging to what follows.
    if (ar.getDocumentVersion() < kWaveShapeRectVersion)
        CUG::Serialize(ar);
    else
        Ctl_SelfDrawing2::Serialize(ar);
}

void Ctl_WaveShape::Activate(bool fromArchive)
{
    Ctl_SelfDrawing2::Activate(fromArchive);
    listen();
    ReadShape();
}

void Ctl_WaveShape::listen()
{
    CPatchManager* pm = getPatchManager();
    // Activating again with the same manager registers nothing twice. A different one, or null,
    // first ends the old registration.
    if (pm == listening_)
        return;
    if (listening_)
        listening_->UnRegisterGui(this);
    listening_ = pm;
    if (pm)
        pm->RegisterGui(this);
}

PatchParameter_base* Ctl_WaveShape::shapeParameter() const
{
    CPlug4* plug = findPlugByName(kWaveShapePlug);
    CPatchManager* pm = getPatchManager();
    return plug && pm ? pm->getParameter(this, plug->getParameterId()) : nullptr;
}

std::wstring Ctl_WaveShape::getShapeText() const
{
    // The parameter's value comes first, then ownText_, then the plug's default. A value that
    // cannot be read falls through, and an empty ownText_ counts as not set.
    if (PatchParameter_base* p = shapeParameter())
    {
        std::vector<uint8_t> bytes;
        if (p->getValueRaw(PF_VALUE, 0, -1, bytes))
            return FromUtf16LeBytes(bytes.data(), bytes.size());
    }
    if (!ownText_.empty())
        return ownText_;
    CPlug4* plug = findPlugByName(kWaveShapePlug);
    return plug ? plug->getDefault() : std::wstring();
}

void Ctl_WaveShape::setShapeText(const std::wstring& text)
{
    // An unchanged text is not stored again, so writing back what was just read starts no round of
    // notifications.
    if (text == getShapeText())
        return;
    if (PatchParameter_base* p = shapeParameter())
    {
        const std::vector<uint8_t> bytes = ToUtf16LeBytes(text);
        p->setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), 0, -1);
    }
    else
    {
        // Without a parameter there is no change for OnParameterChanged to report, so the points
        // are read again here.
        ownText_ = text;
        ReadShape();
    }
}

void Ctl_WaveShape::ReadShape()
{
    // Points without an item in the text keep their earlier place. For Ctl_WaveShape2 the redraw
    // is what counts, as its paintAt uses the text and not points_.
    ParseShapeText(getShapeText(), points_);
    RequestRedraw();
}

int32_t Ctl_WaveShape::OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t)
{
    if (field != PF_VALUE)
        return 0;
    if (PatchParameter_base* p = shapeParameter(); p && p->getHandle() == handle)
        ReadShape();
    return 0;
}

void Ctl_WaveShape::CreateVisual(CVisualOb* target, GuiPinMap& pins)
{
    if (target)
        target->setFlag(VF_KEEP_WIDTH | VF_KEEP_HEIGHT, true);
    Ctl_SelfDrawing2::CreateVisual(target, pins);
}

int32_t Ctl_WaveShape::HitTest(int32_t w, int32_t h, int32_t x, int32_t y) const
{
    // Counting down makes the higher index win where boxes overlap. Each box is half open: with w
    // 100 and x at 50 percent it takes pixels 47 to 52.
    for (int32_t k = 10; k >= 0; --k)
    {
        const ShapePoint& p = points_[(size_t)k];
        const int32_t bx = (int32_t)(p.x * (float)w * 0.01f) - 3;
        const int32_t by = (int32_t)(p.y * (float)h * 0.01f) - 3;
        if (x >= bx && x < bx + 6 && y >= by && y < by + 6)
            return k;
    }
    return -1;
}

void Ctl_WaveShape::OnLButtonDown(CVisualOb* visual, uint32_t, int32_t x, int32_t y)
{
    const Size s = FaceSize(visual);
    if (PressAt(s.cx, s.cy, x, y) && visual)
        visual->SetCapture();
    if (visual)
        visual->setSelected(true);
}

bool Ctl_WaveShape::PressAt(int32_t w, int32_t h, int32_t x, int32_t y)
{
    grabbed_ = HitTest(w, h, x, y);
    if (grabbed_ < 0)
        return false;
    gLastDrag = {x, y};
    return true;
}

void Ctl_WaveShape::OnMouseMove(CVisualOb* visual, uint32_t, int32_t x, int32_t y)
{
    const Size s = FaceSize(visual);
    DragTo(s.cx, s.cy, x, y);
}

void Ctl_WaveShape::DragTo(int32_t w, int32_t h, int32_t x, int32_t y)
{
    if (grabbed_ < 0 || w <= 0 || h <= 0)
        return;
    const size_t k = (size_t)grabbed_;
    ShapePoint p = points_[k];
    // Movement is added step by step from the last position. On a face 100 pixels wide, 10 pixels
    // give 10 / 2 = 5 percent.
    p.x += (float)(x - gLastDrag.x) / ((float)w * 0.02f);
    p.y += (float)(y - gLastDrag.y) / ((float)h * 0.02f);
    // The end points are pinned to x 0 and 100, so only their y can change. An inner point is held
    // 1 percent clear of its neighbours to keep the order: between 30 and 50 it can reach 31 to
    // 49.
    p.x = std::max(p.x, k == 0 ? 0.0f : (k == 10 ? 100.0f : points_[k - 1].x + 1.0f));
    p.x = std::min(p.x, k == 10 ? 100.0f : (k == 0 ? 0.0f : points_[k + 1].x - 1.0f));
    p.y = std::clamp(p.y, 0.0f, 100.0f);
    points_[k] = p;
    // Moved on even when the limits held the point back, so it follows at once when the pointer
    // turns round.
    gLastDrag = {x, y};
    setShapeText(WriteShapeText(points_));
    // setShapeText returns early when the rounded text is unchanged, and then nothing reads it
    // back. This puts points_ on the text's tenth-of-a-volt grid in either case.
    ParseShapeText(getShapeText(), points_);
    RequestRedraw();
}

void Ctl_WaveShape::OnLButtonUp(CVisualOb* visual, uint32_t, int32_t, int32_t)
{
    if (grabbed_ < 0)
        return;
    if (visual)
        visual->ReleaseCapture();
    RequestRedraw();
    grabbed_ = -1;
}

void Ctl_WaveShape::DrawAxes(platform::DeviceContext& dc, int32_t w, int32_t h, float zoom, SkinInfo* skin)
{
    const int32_t cx = w / 2, cy = h / 2;
    // Pixels for 5 V on each axis. With h 100 and zoom 1, sy is 50, so the label for 3 sits 3 * 50
    // * 0.2 = 30 pixels above the centre.
    const float sx = (float)w * zoom * 0.5f, sy = (float)h * zoom * 0.5f;
    dc.line({0, cy}, {w, cy}, kAxisColour);
    dc.line({cx, 0}, {cx, h}, kAxisColour);
    dc.line({0, h}, {w, 0}, kAxisColour);
    for (int32_t o = -10; o <= 10; o += 2)
    {
        // o counts half volts, so the ticks are 1 V apart; those at -10, 0 and 10 are longer.
        const int32_t len = o % 5 == 0 ? 4 : 2;
        const int32_t y = (int32_t)((float)cy + (float)o * sy * 0.1f);
        dc.line({cx - len, y}, {cx + len, y}, kAxisColour);
        const int32_t x = (int32_t)((float)cx + (float)o * sx * 0.1f);
        dc.line({x, cy + len}, {x, cy - len}, kAxisColour);
    }
    const SkinFontSelector font(skin, L"tty");
    if (!font.font)
        return;
    const uint32_t colour = platform::PixelFromColorRef(font.textColour);
    const int32_t th = font.font->height();
    for (int32_t v : {-5, -3, 1, 3, 5})
        dc.drawTextLine(OneDecimal(v),
                        {cx + 4, (int32_t)((float)cy - (float)th / 2.0f - (float)v * sy * 0.2f)}, *font.font,
                        colour, platform::TextAlign::Left);
    for (int32_t u : {-4, -2, 0, 2, 4})
        dc.drawTextLine(OneDecimal(u), {(int32_t)((float)cx + (float)u * sx * 0.2f), cy + 4}, *font.font,
                        colour, platform::TextAlign::Centre);
}

void Ctl_WaveShape::paint(CVisualOb* visual, platform::DeviceContext& dc) { PaintFace(*this, visual, dc); }

void Ctl_WaveShape::paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin)
{
    if (w <= 0 || h <= 0)
        return;
    DrawAxes(dc, w, h, 1.0f, skin);
    // Same scaling and truncation as in HitTest, so the drawn squares match the boxes a press is
    // tested against.
    auto at = [&](const ShapePoint& p) {
        return Point{(int32_t)(p.x * (float)w * 0.01f), (int32_t)(p.y * (float)h * 0.01f)};
    };
    for (int32_t k = 10; k > 0; --k)
        dc.line(at(points_[(size_t)k]), at(points_[(size_t)k - 1]), kCurveColour);
    for (const ShapePoint& p : points_)
    {
        const Point q = at(p);
        dc.frameRect({q.x - 3, q.y - 3, q.x + 3, q.y + 3}, kCurveColour);
    }
    if (grabbed_ < 0)
        return;
    const SkinFontSelector font(skin, L"tty");
    if (!font.font)
        return;
    dc.drawTextLine(ShapeReadout(points_[(size_t)grabbed_]), {0, 0}, *font.font,
                    platform::PixelFromColorRef(font.textColour));
}

// --- Ctl_WaveShape2 ---

void Ctl_WaveShape2::CreateVisual(CVisualOb* target, GuiPinMap& /*pins*/)
{
    if (!target)
        return;
    target->setFlag(VF_KEEP_WIDTH | VF_KEEP_HEIGHT, true);
    auto* stack = new CGroupStack(this);
    stack->setFlag(0x80914, true);
    target->AddChild(stack);
    hasOwnerDrawn::CreateVisual(stack);
    auto* edit = new CFormulaEdit(this);
    edit->setFlag(VF_OWNED, true);
    stack->AddChild(edit);
}

void Ctl_WaveShape2::OnLButtonDown(CVisualOb* visual, uint32_t, int32_t, int32_t)
{
    if (visual)
        visual->setSelected(true);
}

void Ctl_WaveShape2::paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin)
{
    if (w <= 0 || h <= 0)
        return;
    DrawAxes(dc, w, h, 0.95f, skin);
    const std::wstring formula = getShapeText();
    // Volts per pixel, with 10 V over 95 percent of the width to match DrawAxes at zoom 0.95. With
    // w 100, column 50 is 0 V and column 0 about -5.26 V.
    const float scale = 10.0f / ((float)w * 0.95f);
    Point last{};
    for (int32_t i = 0; i < w; ++i)
    {
        const double vx = (double)(scale * (float)(i - w / 2));
        // Each pixel column costs a full evaluation, so painting time grows with the width. With h
        // 100, a result of 5 V lands on row 50 - 47.5 + 0.5 = 3.
        const double vy = EvaluateShapeFormula(formula, vx);
        // Held to a band around the box so a huge value stays a drawable row.
        const double y = std::clamp((double)h / 2.0 - vy * 0.2 * h * 0.95 * 0.5 + 0.5, -1e6, 1e6);
        const Point q{i, (int32_t)y};
        if (i > 0)
            dc.line(last, q, kCurveColour);
        last = q;
    }
}

} // namespace qx
