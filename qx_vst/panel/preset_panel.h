#pragma once
// The small owner-drawn preset panel of a module with programs, 128 x 50:
// the current program's number and name and "EDIT" in the skin's "tty"
// font, and a green triangle at the top right. A release on EDIT opens the
// module's own panel; one on the triangle opens the program list at the
// triangle, and the program chosen there is selected. A container holding a
// "QX Patch Automator" shows it in a structure view; a hosted plug-in's box
// draws it too. GUI thread only.
#include <cstdint>
#include <memory>

#include "qx_vst/panel/owner_drawn.h"

namespace qx {

class CUG_with_patches;

// The triangle's outline and fill.
constexpr uint32_t kPresetTrianglePen = platform::Rgb(0, 255, 0);
constexpr uint32_t kPresetTriangleBrush = platform::Rgb(0, 155, 0);

// Paints the panel of `module` in `visual` (its skin's "tty" font); measures
// "EDIT" and keeps its rect with the module.
void PaintPresetPanel(CUG_with_patches& module, CVisualOb* visual, platform::DeviceContext& dc);

// The painted node of a preset panel. It takes the program menu's commands
// itself (a container leaves its menu commands alone) and forgets the
// module when the module goes, so a choice made after that applies nothing.
class PresetPanelVisual : public CMyOwnerDrawn2
{
public:
    // `owner` draws the face; `kept` (may be null) is an owner the visual
    // keeps alive with itself. The visual listens to the module.
    PresetPanelVisual(CUG_with_patches& module, hasOwnerDrawn* owner, std::unique_ptr<hasOwnerDrawn> kept,
                      bool keepSize);
    ~PresetPanelVisual() override;

    CUG_with_patches* getModule() const { return module_; }
    // A release at (x, y) of the visual: EDIT opens the module's panel, the
    // triangle the program list.
    void PresetRelease(int32_t x, int32_t y);
    // Whether the program list of this visual is open now.
    bool isProgramListOpen() const;

    void OnNotify(Notifier* source, int code, void* data) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;

private:
    CUG_with_patches* module_;
    std::unique_ptr<hasOwnerDrawn> kept_;
};

// The container's preset panel as a child of `parent` (owned by it).
PresetPanelVisual* AddPresetPanel(CUG_with_patches& module, CVisualOb* parent);

} // namespace qx
