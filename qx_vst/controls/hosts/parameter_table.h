#pragma once
// The parameter table shown on the panel of a hosted plug-in module: one
// heading row and one row per patch parameter of the module, sorted by path
// name, whose cells are entries, lists, a knob, a browse button and the
// controller menu, each bound to a field of its parameter through the
// panel's automator. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/group.h"

namespace qx {

class GuiPatchAutomator;
class IGuiHost;

class ControlClient_automation2 : public CTableGroup
{
public:
    static constexpr int32_t kColumns = 16;
    static constexpr int32_t kColumnWidths[kColumns] = {180, 12, 160, 40, 80, 80, 80, 100,
                                                        80,  60, 0,   0,  0,  0,  0,  0};
    static constexpr int32_t kColumnMasks[kColumns] = {1, 3, 3, 3, 3, 1, 1, 3, 1, 1, 3, 3, 3, 3, 3, 3};

    // Builds the table of the parameters of the module with handle
    // `ownerHandle` that `host` lists; compact: Label, Value and
    // Controller only (and the two narrow unnamed columns).
    ControlClient_automation2(GuiPatchAutomator* automator, IGuiHost* host, int32_t ownerHandle, bool compact);
    ~ControlClient_automation2() override;

    void paint(platform::DeviceContext& dc) override;

    int32_t getMode() const { return mode_; }
    // The parameters' path names in row order (row 1 first).
    const std::vector<std::wstring>& getRowNames() const { return rowNames_; }
    // The cell at (row, column), or null.
    CVisualOb* cellAt(int32_t row, int32_t column) const;

    std::wstring styleText = L"user 1";

private:
    void addCell(CVisualOb* cell, int32_t row, int32_t column);
    void buildRow(int32_t row, int32_t handle, class IGuiHostParameter& parameter);

    GuiPatchAutomator* automator_;
    int32_t mode_;
    std::vector<std::wstring> rowNames_;
    // The converters of the hidden columns: pin holders, not visuals.
    std::vector<std::unique_ptr<HasGuiPins>> converters_;
};

} // namespace qx
