#pragma once
// The two controls that carry most of a panel: "Slider" (a float within the
// module's range, shown as a slider, knob or button) and "List Entry" (one
// item of an enum list, shown as a drop-down list, LEDs, buttons, a step
// selector or a rotary switch). GUI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/controls/widgets/parameter_link.h"
#include "qx_vst/modules/control/control_appearances.h"

namespace qx {

// Value plug ids.
constexpr int32_t kSliderValuePlug = 13;
constexpr int32_t kComboValuePlug = 10;

// Image name of a slider appearance, or null for the window widgets (plain
// slider and plain button) and the appearances without a widget.
const char* SliderImageName(int32_t appearance);
// The toggling buttons latch at either end.
bool SliderLatches(int32_t appearance);
// The buttons hold only their two ends.
bool SliderSnaps(int32_t appearance);

class Ctl_Slider : public CControl, private ParameterLinkOwner
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_Slider(); }
    Ctl_Slider() { init(); }
    explicit Ctl_Slider(Module_Info* description) : CControl(description) { init(); }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void setValueReal(int32_t patch, double value) override;
    // Any datatype: the text as a number (0 when it does not parse); a
    // number no float holds leaves the value as it was.
    void setValueFromText(int32_t patch, const std::wstring& text) override;
    // The stored value, snapped to the nearer end for button appearances
    // (the maximum on a tie).
    double getValueReal(int32_t patch) const override;

    // The range of the value plug's metadata (0, 0 without the plug).
    double getMinimum() const;
    double getMaximum() const;

    // --- has_features ---
    bool getFeatureInfo(int32_t index, FeatureInfo& info) override;
    void OnFeatureChanged(generic_feature* feature) override;

    // --- generic_parameter (DT_DOUBLE; others as the base) ---
    // Clamped to 0..1; 0 for an empty range, so nothing divides by it.
    double getNormalized() const override;
    void setNormalized(double x) override;
    // minimum + x (maximum - minimum), 3 decimals.
    std::wstring normalizedToText(double x) const override;

    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;


private:
    void init();
    // The value plug has no link of its own to the patch parameter: while a
    // panel is open its variable follows the parameter's value and range.
    struct ParameterLink
    {
        explicit ParameterLink(ParameterLinkOwner* owner) : value(owner), minimum(owner), maximum(owner) {}
        ParameterLinkField<float> value, minimum, maximum;
    };
    void LinkToParameter(CVisualOb* target);
    void OnParameterChanged() override;
    void store(float value);
    std::unique_ptr<ParameterLink> parameterLink_;
};

// Where the items of a rotary switch go. Angles in radians, 0 pointing
// right, growing clockwise on screen.
struct RotarySwitchLayout
{
    int32_t items = 0;     // n
    int32_t perColumn = 0; // m
    bool twoColumns = false;
    double radius = 35.0;
    double spacing = 0.0;
    double halfHeight = 0.0;
    double start = 0.0;
    double step = 0.0;
    // Per item: the label's level and its distance right (negative: left)
    // of the knob's centre.
    std::vector<double> y, x;

    // The knob's selector fields, in turns.
    float selectorOffset() const;
    float selectorScale() const;
};

// The geometry for n items labelled in a font of height h.
RotarySwitchLayout ComputeRotarySwitchLayout(int32_t items, double fontHeight);

class Ctl_Combo : public CControl, private ParameterLinkOwner
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_Combo(); }
    Ctl_Combo() { init(); }
    explicit Ctl_Combo(Module_Info* description) : CControl(description) { init(); }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void OnPlugEvent(CPlug4* plug, CPlug4* partner, int code) override;
    void setValueInt(int32_t patch, int32_t value) override;
    int32_t getValueInt(int32_t patch) const override;

    // --- has_features ---
    void OnFeatureChanged(generic_feature* feature) override;

    // --- generic_parameter ---
    // Decimal integer (0 when it does not parse).
    void setValueText(const std::wstring& text) override;
    // The list of the plug wired to "Choice", or "<none>".
    std::wstring getEnumList() const override;
    // The current item's text; a value no item has shows as its number.
    std::wstring getDisplayText() const override;

    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;

private:
    // Whether the patch parameter has items of its own.
    bool ParameterHasEnumList() const;
    // The value (and the items, if the parameter has them) from the patch
    // parameter while a panel is open, as the slider's.
    struct ParameterLink
    {
        explicit ParameterLink(ParameterLinkOwner* owner) : value(owner), list(owner) {}
        ParameterLinkField<int32_t> value;
        ParameterLinkField<std::wstring> list;
    };
    void LinkToParameter(CVisualOb* target);
    void OnParameterChanged() override;
    std::unique_ptr<ParameterLink> parameterLink_;
    // The last combo box built follows the parameter's list.
    bool listLinked_ = false;
    void init();
    void buildItemRows(CVisualOb* stack, int32_t appearance);
    void buildRotarySwitch(CVisualOb* stack, bool labelled);
};

} // namespace qx
