#pragma once
// The document object of one module instance: its plugs in plug order, its
// name (feature "Short Name", mirrored on a GUI output pin), the flag that
// keeps it out of the DSP graph and its box in the structure view. It points
// to the unit generator the last DSP build made for it, without owning it.
// GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/document/gui/panel_build.h"

namespace qx {

class CPlug4;
class CPlugIO4;
class GuiPatchAutomator;
class InterfaceObject;
class Plug_decorator_sdk2;
class UPlug;
class ug_base;
class ug_container;

class Refreshable
{
public:
    virtual ~Refreshable() = default;
    virtual void Refresh() {}
};

// Archive versions of the module record.
constexpr int32_t kFirstVersionWithSkippedWord = 119000;
constexpr int32_t kLastVersionWithSkippedWord = 120240;

class CUG : public CDocOb, public Refreshable
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CUG(); }

    CUG();
    // Named as the description, with one plug per GUI pin and then per DSP pin.
    explicit CUG(Module_Info* description);
    ~CUG() override;

    // --- ArchiveObject ---
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void DiscardLinks() override;

    // --- CDocOb ---
    void Activate(bool fromArchive) override;
    void Delete() override;
    DocRect getRect(int32_t kind) const override;
    void setRect(int32_t kind, const DocRect& rect) override;
    void MoveBy(int32_t kind, int32_t dx, int32_t dy) override;
    std::wstring getName() const override { return name_.getValue(); }
    void setName(const std::wstring& text) override;
    void ResolveModuleInfo(bool rebindPlugs) override;

    // --- has_features / ui_msg_target ---
    bool getFeatureInfo(int32_t index, FeatureInfo& info) override;
    void OnFeatureChanged(generic_feature* feature) override;
    void OnGuiMessage(int32_t id, my_input_stream& payload) override;

    // --- own virtual operations ---
    virtual bool isTitleShown();
    virtual std::wstring getPlugNameList(CPlug4* plug, const std::wstring& fallback);
    virtual void RemovePlug(CPlug4* plug);
    virtual void RefreshEnumPlugs();
    virtual void OnPropertyChanged(CPlug4* /*plug*/) {}
    // Code 27 (a plug connected): a plug that configures its parameter from
    // its partner gives the module's parameter the partner's list.
    virtual void OnPlugEvent(CPlug4* plug, CPlug4* partner, int code);
    // A GUI-side module may supply the value (outputs) or control (inputs)
    // object of one of its GUI plugs, by pin id, through the plug's
    // value-binding decorator; nothing supplied lets the decorator make one.
    virtual void getPlugFeature(int32_t /*pinId*/, Plug_decorator_sdk2* /*decorator*/) {}
    // Told of each wire a plug gains or loses.
    virtual void OnPlugConnected(CPlug4* /*plug*/) {}
    virtual void OnPlugDisconnected(CPlug4* /*plug*/) {}
    virtual void clearDspObject()
    {
        dsp_ = nullptr;
        dspLinks_.clear();
    }
    // DSP build (dsp_generation.cpp): makes the unit generator through the
    // description and gives it the document's plugs; null when excluded or
    // when the description makes none. Owned by the caller until added.
    virtual ug_base* CreateDspObject();
    // Makes the unit generator, adds it to target and binds its parameter
    // pins; owner's patch manager serves them. Returns it or null.
    virtual ug_base* AddToDspContainer(ug_container* target, ug_container* owner);
    // The DSP plug made for a document plug of this module, or null.
    UPlug* getDspLink(const CPlug4* plug) const;
    void setDspLink(const CPlug4* plug, UPlug* link);
    virtual bool isDspExcluded() const { return excluded_; }
    virtual void UpdateDspInfoText();

    // --- panel build (panel_build.cpp; the visuals come from the panel layer) ---
    void AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins) override;
    // The module's own content inside the visual prepared for it; nothing
    // for a plain module (control modules make their widgets here).
    virtual void CreateVisual(CVisualOb* /*target*/, GuiPinMap& /*pins*/) {}
    // Pins on `visual` for the module's GUI plugs, recorded in pins under
    // the module's handle: parameter and host-control plugs are bound
    // through the panel's automator (null: they stay unbound), the others
    // take their plug's value unless a wire from the DSP feeds them.
    void AttachGuiPins(GuiPatchAutomator* automator, HasGuiPins* visual, GuiPinMap& pins);

    // --- plugs ---
    CPlug4* CreatePlug(InterfaceObject* pin);
    void AddPlug(CPlug4* plug);
    void insertPlugSorted(CPlug4* plug);
    int32_t getPlugCount() const { return (int32_t)plugs_.size(); }
    CPlug4* getPlug(int32_t index) const;
    int32_t getPlugIndex(const CPlug4* plug) const;
    CPlug4* findPlugById(int32_t id) const;
    CPlug4* findPlugByName(const std::wstring& name) const;
    CPlug4* findNthPlug(int32_t direction, int32_t datatype, int32_t n) const;
    CPlugIO4* findLastSparePlug() const;
    int32_t getDspPlugPosition(CPlug4* plug) const;
    const std::vector<CPlug4*>& getPlugs() const { return plugs_; }

    // --- DSP twin ---
    ug_base* getDspObject() const { return dsp_; }
    void setDspObject(ug_base* dsp) { dsp_ = dsp; }
    // "noti" with (code, value) to the DSP twin; dropped while no DSP runs.
    void SendNotifyToDsp(int32_t code, int32_t value);

    std::wstring getPathName() const;
    bool isExcluded() const { return excluded_; }
    GuiPinOut<std::wstring>& getNamePin() { return namePin_; }
    variable_addin<std::wstring, MetaData_filename>& getNameFeature() { return name_; }

protected:
    // The module's own fields after the document-object part.
    void SerializeModuleFields(Archive& ar);
    // The parameter of the module's first parameter plug takes the
    // partner's list (field 7, voice 0, current program).
    void ConfigureParameterFrom(CPlug4& partner);

    ug_base* dsp_ = nullptr;
    std::vector<CPlug4*> plugs_;
    std::vector<UPlug*> dspLinks_; // parallel to plugs_ while a DSP exists
    variable_addin<std::wstring, MetaData_filename> name_;
    GuiPinOut<std::wstring> namePin_;
    bool excluded_ = false;
    DocRect rect_{};
    // Set when resolving found no registered description of the type the
    // project named; activation from the archive then refuses the module.
    bool unknownType_ = false;
    std::wstring unknownTypeId_;
};

} // namespace qx
