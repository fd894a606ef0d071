#pragma once
// The document object of a module from an older-interface library that
// exports makeModule: a CPlugin that asks its description for the library's
// GUI object when it is activated, keeps the GUI block, and closes it
// (GUI opcode 1) when it goes. Archive class "CPlugin2": the CPlugin record,
// then the panel rectangle. GUI thread only.
//
// The GUI object's host calls are answered with 0 and no panel is drawn yet.
#include <array>
#include <cstdint>

#include "qx_vst/document/small_modules_doc.h"
#include "qx_vst/registry/module_info_plugin.h"

namespace qx {

class CPlugin2 : public CPlugin, public Sdk2GuiHost
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CPlugin2(); }

    CPlugin2() = default;
    explicit CPlugin2(Module_Info* description) : CPlugin(description) {}
    ~CPlugin2() override;

    // The CPlugin record, then exactly 16 bytes: left, top, right, bottom.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    // Makes the GUI object when the description's library is available;
    // then GUI opcode 0 with the flag.
    void Activate(bool fromArchive) override;

    // --- Sdk2GuiHost ---
    intptr_t CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr,
                      float opt) override;
    void setGuiBlock(sdk2::QXGUI_struct_base* block) override { guiBlock_ = block; }

    sdk2::QXGUI_struct_base* getGuiBlock() const { return guiBlock_; }
    const std::array<int32_t, 4>& getPanelRect() const { return panelRect_; }

private:
    intptr_t dispatchGui(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);

    sdk2::QXGUI_struct_base* guiBlock_ = nullptr;
    std::array<int32_t, 4> panelRect_{0, 0, 0, 0};
};

} // namespace qx
