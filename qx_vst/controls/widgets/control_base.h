#pragma once
// The document side of every panel control module (sliders, lists, LEDs,
// meters, text, keyboard ...): a module (CUG) that is at the same time its
// own generic_parameter. The value lives in one GUI plug of the module, so
// it travels along the module's wires and its patch parameter like any other
// plug value; widgets watch the parameter part. Property plugs choose how it
// looks; a change of one of them asks the parent container for a rebuild.
// GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/document/gui/generic_parameter.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/frames/param_watcher.h"

namespace qx {

class Archive;
class CGroupStack;
class CPlug4;
class CVisualOb;

// Property plug names.
extern const wchar_t* const kPropAppearance;          // "Appearance"
extern const wchar_t* const kPropHint;                // "Hint"
extern const wchar_t* const kPropShowReadout;         // "Show Readout"
extern const wchar_t* const kPropShowTitle;           // "Show Title On Panel"
extern const wchar_t* const kPropIgnoreProgramChange; // "Ignore Program Change"

// For the modules that keep their own panel rectangle (the other views'
// stay with CUG). The record: 16 bytes, little-endian left, top, right,
// bottom; a rectangle cut short ends the load (`record` names it).
DocRect ReadPanelRect(Archive& ar, const char* record);
// held takes rect; a change tells owner's watchers once (NOTIFY_RECT, kViewPanel).
void ReplacePanelRect(CDocOb& owner, DocRect& held, const DocRect& rect);

// A value as a control shows it: |x| < 0.001 is 0; at most 4 significant
// digits, fixed below 10000, exponent form from 10000 up.
std::wstring ControlValueText(double x);

class CControl : public CUG, public generic_parameter, public IWatchedParameter
{
public:
    static const ArchiveClass kArchiveClass;

    CControl();
    explicit CControl(Module_Info* description);
    // Watchers of the parameter hear NOTIFY_GOING_AWAY while the control is still whole.
    ~CControl() override;

    // --- ArchiveObject ---
    // The module record, then the panel rectangle (16 bytes, little-endian
    // left, top, right, bottom); a rectangle cut short ends the load.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- CDocOb / CUG ---
    DocRect getRect(int32_t kind) const override;
    void setRect(int32_t kind, const DocRect& rect) override;
    std::wstring getName() const override { return CUG::getName(); }
    // Renames, then asks the parent to rebuild this control's widgets.
    void setName(const std::wstring& text) override;
    bool isTitleShown() override;
    void OnPropertyChanged(CPlug4* plug) override;
    // Controls with a value plug answer a change from outside (a wire, the
    // patch parameter, a GUI pin) with a redraw of their watchers.
    void OnFeatureChanged(generic_feature* feature) override;
    void Refresh() override { NotifyValueChanged(false); }

    // --- own operations, after CUG's ---
    virtual void reservedControlOp() {}
    // Code 31 to the watchers: data 0 for a change, 1 for a refresh.
    virtual void NotifyValueChanged(bool byChange);
    virtual void setValueInt(int32_t /*patch*/, int32_t /*value*/) {}
    virtual void setValueReal(int32_t /*patch*/, double /*value*/) {}
    // By datatype: 0 an integer, 3 and 6 a real number; others nothing. A
    // real that reads as NaN or infinity leaves the value as it was.
    virtual void setValueFromText(int32_t patch, const std::wstring& text);
    virtual double getValueReal(int32_t /*patch*/) const { return 0.0; }
    virtual int32_t getValueInt(int32_t /*patch*/) const { return 0; }
    virtual std::wstring getValueAsText(int32_t patch) const;
    virtual void setRange(double, double, double, double) {}
    virtual void setOwnerText(const std::wstring& /*text*/) {}

    // --- generic_parameter ---
    double getNormalized() const override { return generic_parameter::getNormalized(); }
    std::wstring getDisplayText() const override { return generic_parameter::getDisplayText(); }
    std::wstring reservedTextA() const override { return {}; }
    bool isProgramDependent() const override { return getPatchCount() > 1; }
    bool reservedQueryC() const override { return true; }
    bool isEditable() const override { return true; }
    std::wstring getValueText() const override { return getValueAsText(-1); }
    void setValueText(const std::wstring& text) override { setValueFromText(-1, text); }
    int32_t getDatatype() const override { return datatype_; }
    std::wstring getEnumList() const override { return {}; }
    std::wstring getHint() const override;
    std::wstring reservedTextB() const override { return {}; }
    bool reservedQueryD() const override { return false; }
    using generic_parameter::NotifyValueChanged;

    // --- plain operations ---
    // The slot count, but at most 1 while "Ignore Program Change" is absent or "1".
    int32_t getPatchCount() const;
    int32_t getCurrentPatch() const;
    void setDefaultText(const std::wstring& text);
    void setDatatype(int32_t datatype) { datatype_ = datatype; }
    void setPatchSlotCount(int32_t count) { patchSlots_ = count; }
    int32_t getPatchSlotCount() const { return patchSlots_; }
    // A property plug's text (its default), or fallback when the plug is absent.
    std::wstring getPropertyText(const wchar_t* name, const std::wstring& fallback = {}) const;
    // A property read as a decimal integer (0 when it does not parse).
    int32_t getPropertyInt(const wchar_t* name, int32_t fallback = 0) const;
    // "Appearance", 0 when absent.
    int32_t getAppearance() const { return getPropertyInt(kPropAppearance, 0); }
    // "Show Readout": shown unless the plug exists and does not read "1".
    bool isReadoutShown() const;
    // The generic_parameter part as the notifier widgets attach to.
    Notifier* getParameterNotifier() { return static_cast<generic_parameter*>(this); }
    // The patch parameter of this control (parameter id 0) in its manager, or null.
    int32_t getPatchParameterHandle() const;

    // The value plug (found by id) and its GUI value of the expected type, or null.
    void setValuePlugId(int32_t id) { valuePlugId_ = id; }
    int32_t getValuePlugId() const { return valuePlugId_; }
    CPlug4* getValuePlug() const { return valuePlugId_ < 0 ? nullptr : findPlugById(valuePlugId_); }
    template <typename T, typename Meta> variable_base<T, Meta>* getValueVariable() const
    {
        CPlug4* plug = getValuePlug();
        auto* feature = plug ? static_cast<generic_feature*>(plugVariable(plug)) : nullptr;
        return dynamic_cast<variable_base<T, Meta>*>(feature);
    }
    // The writing pattern of every class with a value plug: stored without
    // calling this control back (the plug's links carry it on), then the
    // control's own watchers redraw. Nothing without a plug of that type.
    template <typename T, typename Meta> void writeValue(const T& value)
    {
        if (auto* v = getValueVariable<T, Meta>())
            v->setValueFromOwner(value);
        NotifyValueChanged(true);
    }

    // The first step of every control's CreateVisual: a vertical stack
    // (spacing 0, 0) with these flags added to parent (owned by it with 0x100).
    CGroupStack* MakeControlStack(CVisualOb* parent, uint32_t flags);

protected:
    // Only the panel rectangle (for records that keep it behind a version gate).
    void SerializePanelRect(Archive& ar);
    // The parent container's document notifier gets NOTIFY_CHILD_CHANGED with this control.
    void AskParentToRebuild();

    static void* plugVariable(CPlug4* plug);

    int32_t patchSlots_ = 128;
    std::wstring valueText_; // kept, never read
    int32_t datatype_ = DT_DOUBLE;
    DocRect panelRect_{};
    int32_t valuePlugId_ = -1; // not archived: each class sets its own
};

} // namespace qx
