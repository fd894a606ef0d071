#pragma once
// The panel faces of "WaveShaper" (11 points dragged over a +-5 V square)
// and "WaveShaper2" (the curve of a formula in x). The shape is the text of
// the module's "shape" plug, kept by its patch parameter, which carries it to
// the DSP twin: the editors read and write that text and send nothing else.
// They hear the parameter change (a program change, another editor) as one of
// the patch manager's GUI clients. GUI thread only.
#include <array>
#include <cstdint>
#include <string>

#include "qx_vst/controls/editors/self_drawing.h"
#include "qx_vst/document/parameters/gui_host.h"

namespace qx {

class PatchParameter_base;

// Archives from this version on carry the self-drawing part.
constexpr int32_t kWaveShapeRectVersion = 95271;
constexpr const wchar_t* kWaveShapePlug = L"shape";

struct ShapePoint
{
    float x = 0.0f; // percent of the width, 0 = -5 V
    float y = 0.0f; // percent of the height, 0 = +5 V
};

// Fills points from the text's items in order (at most 11); points without
// an item keep their values.
void ParseShapeText(const std::wstring& text, std::array<ShapePoint, 11>& points);
// "(vx,vy)" per point, one decimal each.
std::wstring WriteShapeText(const std::array<ShapePoint, 11>& points);
// The readout of a grabbed point: its volts from the integer parts of its
// coordinates, one decimal each, written together ("-1.33.0").
std::wstring ShapeReadout(const ShapePoint& point);
// The formula's value at x volts: a fresh evaluator, at most 199 characters
// of the formula; an error or a result that is not a finite number gives 0.
double EvaluateShapeFormula(const std::wstring& formula, double x);

class Ctl_WaveShape : public Ctl_SelfDrawing2, public IPluginGui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_WaveShape(); }

    Ctl_WaveShape() = default;
    explicit Ctl_WaveShape(Module_Info* description) : Ctl_SelfDrawing2(description) {}
    ~Ctl_WaveShape() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- document ---
    void Serialize(Archive& ar) override;
    void Activate(bool fromArchive) override;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    int32_t OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                               int32_t size) override;

    // --- owner of the visual ---
    void paint(CVisualOb* visual, platform::DeviceContext& dc) override;
    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void getPreferredSize(Size& out) override { out = {100, 100}; }

    // With the size given (what the visual calls reach).
    virtual void paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin);
    // The point under (x, y), tested from point 10 down, or -1.
    int32_t HitTest(int32_t w, int32_t h, int32_t x, int32_t y) const;
    // Grabs the point under (x, y); true when one was.
    bool PressAt(int32_t w, int32_t h, int32_t x, int32_t y);
    void DragTo(int32_t w, int32_t h, int32_t x, int32_t y);
    static void DrawAxes(platform::DeviceContext& dc, int32_t w, int32_t h, float zoom, SkinInfo* skin);

    // The "shape" text: the patch parameter's, else the plug's default.
    std::wstring getShapeText() const;
    // Stored when it differs; the parameter sends it to the twin.
    void setShapeText(const std::wstring& text);
    void ReadShape();

    const std::array<ShapePoint, 11>& points() const { return points_; }
    std::array<ShapePoint, 11>& points() { return points_; }
    int32_t getGrabbed() const { return grabbed_; }

protected:
    PatchParameter_base* shapeParameter() const;
    void listen();

    std::array<ShapePoint, 11> points_{};
    int32_t grabbed_ = -1;
    // Without a parameter (a module outside any program store) the text lives here.
    std::wstring ownText_;
    CPatchManager* listening_ = nullptr;
};

class Ctl_WaveShape2 : public Ctl_WaveShape
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_WaveShape2(); }

    Ctl_WaveShape2() = default;
    explicit Ctl_WaveShape2(Module_Info* description) : Ctl_WaveShape(description) {}
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    bool isTitleShown() override { return true; }
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    // A press only selects the visual.
    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb*, uint32_t, int32_t, int32_t) override {}
    void OnLButtonUp(CVisualOb*, uint32_t, int32_t, int32_t) override {}
    void paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin) override;
};

} // namespace qx
