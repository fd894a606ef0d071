#pragma once
// The loaded project as the source of the DSP graph and of what the host is
// told: the root container's plugs and name, the header's texts and flags.
#include "qx_vst/shell/graph_source.h"

namespace qx {

class CContainer;
class CQuillexDocVST;

class DocumentGraphSource : public GraphSource
{
public:
    // Both outlive the source (the application deletes it first).
    DocumentGraphSource(CQuillexDocVST& doc, CContainer& root) : doc_(doc), root_(root) {}

    ug_container* BuildRoot(QxAudioMaster& master) override;
    // The document modules' links to their unit generators.
    void ForgetGraph() override;

    int32_t audioInputs() const override;
    int32_t audioOutputs() const override;
    bool takesMidi() const override;
    std::wstring effectName() const override;
    std::wstring vendorText() const override;
    std::wstring productText() const override;
    bool hasMidiOutput() const override;
    int32_t vstFlags() const override;
    bool canMono() const override;
    std::wstring inputName(int32_t index) const override;
    std::wstring outputName(int32_t index) const override;

private:
    std::wstring plugName(int32_t direction, int32_t index) const;

    CQuillexDocVST& doc_;
    CContainer& root_;
};

} // namespace qx
