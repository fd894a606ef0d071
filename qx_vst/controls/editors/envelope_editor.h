#pragma once
// The panel face of a "Multistage Env": the envelope drawn as points over
// time, dragged, zoomed and panned with the mouse, kept as text (one text per
// patch) and handed to the DSP twin as a segment table it reads in place.
// The text is the value of the module's "patchValue" GUI plug, kept by that
// plug's patch parameter (128 programs), so the project, the host chunk,
// program changes and program copies carry it; the control hears the
// parameter change as one of the patch manager's GUI clients and reads,
// parses and publishes the text again.
//
// Tables go through an EnvelopeSegmentList: each is complete before one
// atomic store makes it current, the audio thread only takes and drops
// references (atomic counts) and never walks the list, and a table is freed
// on the GUI thread only when no reader holds it. GUI thread only otherwise.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/controls/editors/self_drawing.h"
#include "qx_vst/document/parameters/gui_host.h"
#include "qx_vst/modules/synth/envelope_segments.h"

namespace qx {

class CPatchManager;
class PatchParameter_base;
class ug_envelope_ms;

// One point of the envelope: level -1..1 (1 = 10 V) at a time in seconds.
struct env_seg
{
    float level = 0.0f;
    float time = 0.0f;
};

// A published table as the twin sees it.
using ug_env_seg_pointer = EnvelopeSegmentRecord;

// The GUI plug whose patch parameter keeps the text.
constexpr int32_t kEnvelopeValuePlug = 4;
// Commands of the segment menu.
constexpr int32_t kCmdDeleteSegment = 35057;
constexpr int32_t kCmdInsertSegment = 35058;
constexpr int32_t kCmdSustainSegment = 35059;
// Points a text may give at most: the twin reads this many entries, the end
// record included.
constexpr int32_t kMaxEnvelopePoints = 32000 - 1;
// Seconds: the latest a point may lie, and the bounds of the shown span and
// of the pan, so a held zoom button or a long drag stays drawable.
constexpr float kEnvelopeMaxTime = 999.0f;
constexpr float kEnvelopeMinSpan = 0.001f;
constexpr float kEnvelopeMaxSpan = 1000.0f;
constexpr float kEnvelopeMinOffset = -1000.0f;

struct ParsedEnvelope
{
    std::vector<env_seg> points;
    int32_t sustain = -1;
};

// The envelope text's items "(time,level)", an "S" before an item marking
// the sustain point. Numbers that do not parse, NaN and infinities read as 0;
// levels are held to -1..1 and times to 0..999 s; items past the limit are
// ignored.
ParsedEnvelope ParseEnvelopeText(const std::wstring& text);
// Six significant digits per number, so 1.0 prints as "1".
std::wstring WriteEnvelopeText(const std::vector<env_seg>& points, int32_t sustain);
// One record per point, then the end record {0, 10, 2}.
std::vector<EnvelopeSegment> BuildSegmentTable(const std::vector<env_seg>& points, int32_t sustain);

class Ctl_Env_Edit : public Ctl_SelfDrawing, public IPluginGui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_Env_Edit(); }

    enum IdleMode : int32_t
    {
        IDLE_NONE = 0,
        IDLE_ZOOM_OUT,
        IDLE_ZOOM_IN,
        IDLE_PUSH_LEFT,
        IDLE_PUSH_RIGHT,
    };

    Ctl_Env_Edit();
    explicit Ctl_Env_Edit(Module_Info* description);
    ~Ctl_Env_Edit() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- document ---
    void Serialize(Archive& ar) override;
    // Joins the patch manager's clients and reads the text its parameter holds.
    void Activate(bool fromArchive) override;
    ug_base* CreateDspObject() override;
    void clearDspObject() override;
    void OnCommand(int32_t view, int32_t command, int32_t x, int32_t y) override;
    bool OnIdle() override;

    // --- value: the envelope text of each patch ---
    void NotifyValueChanged(bool byChange) override;
    // The value parameter's text of that patch (-1 the current one); without
    // a parameter (a module outside any program store) the control keeps
    // one text per patch slot itself.
    void setValueFromText(int32_t patch, const std::wstring& text) override;
    std::wstring getValueAsText(int32_t patch) const override;
    std::wstring getDisplayText() const override { return getValueAsText(-1); }
    // A changed text of the current patch from elsewhere (a program change,
    // a host chunk, a program copy) is read again; the same text is not.
    int32_t OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                               int32_t size) override;
    // The value plug's parameter; a project stored without the plug keeps the
    // text in the same parameter, which its description gives the module.
    PatchParameter_base* valueParameter() const;

    // --- owner of the visual (w, h: the visual's size) ---
    void paint(CVisualOb* visual, platform::DeviceContext& dc) override;
    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnKeyDown(CVisualOb* visual, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void AddContextMenuItems(CVisualOb* visual, ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    // The segment menu shows on the editor's own visual.
    bool offersContextMenu() const override { return true; }
    void getPreferredSize(Size& out) override { out = {100, 50}; }

    // The same, with the size given (what the visual calls reach).
    void paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin);
    void PressAt(int32_t w, int32_t h, int32_t x, int32_t y);
    void DragTo(int32_t w, int32_t h, int32_t x, int32_t y);
    void Release();
    void KeyAt(int32_t w, int32_t h, uint32_t key, uint32_t flags, bool modifier);
    void AddSegmentMenu(ContextMenuBuilder& builder, int32_t w, int32_t h, int32_t x, int32_t y);
    // The point under (x, y), or -1.
    int32_t HitTest(int32_t w, int32_t h, int32_t x, int32_t y) const;

    // --- the selected point ---
    float getSelectedVolts() const;
    float getSelectedDuration() const;
    void setSelectedVolts(float volts);
    void setSelectedDuration(float seconds);
    void SelectPoint(int32_t index);
    int32_t getSelectedIndex() const { return selected_ < 0 ? 0 : selected_; }
    // Moves the selected point by dt seconds and dl of level (down).
    void MoveSelected(float dt, float dl);

    // --- state, for the tests and the twin ---
    const std::vector<env_seg>& points() const { return points_; }
    int32_t selected() const { return selected_; }
    int32_t sustain() const { return sustain_; }
    bool isDragging() const { return dragging_; }
    float getSpan() const { return span_; }
    float getOffset() const { return offset_; }
    int32_t getIdleMode() const { return idleMode_; }
    const EnvelopeSegmentList& tables() const { return tables_; }
    EnvelopeSegmentList& tables() { return tables_; }
    // Builds and publishes the table, then tells the twin (nothing without one).
    void PublishTable();

private:
    void init();
    void repaint() { Redraw(); }
    void setSpan(float span);
    void setOffset(float offset);
    float previousTime(int32_t i) const { return i > 0 ? points_[(size_t)i - 1].time : 0.0f; }
    float nextTime(int32_t i) const
    {
        return i + 1 < (int32_t)points_.size() ? points_[(size_t)i + 1].time : kEnvelopeMaxTime;
    }
    bool isLast(int32_t i) const { return i == (int32_t)points_.size() - 1; }
    void WriteText();
    void listen();

    std::vector<std::wstring> texts_;
    // The text the points were last read from.
    std::wstring parsedText_;
    bool writing_ = false;
    CPatchManager* listening_ = nullptr;
    EnvelopeSegmentList tables_;
    std::vector<env_seg> points_;
    int32_t selected_ = -1;
    int32_t sustain_ = -1;
    bool dragging_ = false;
    float span_ = 3.0f;
    float offset_ = 0.0f;
    int32_t idleMode_ = IDLE_NONE;
    int32_t lastX_ = 0, lastY_ = 0;
    float pushStep_ = 0.0f;
    bool idleRegistered_ = false;
    ug_envelope_ms* twin_ = nullptr;
};

} // namespace qx
