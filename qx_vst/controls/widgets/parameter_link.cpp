/*
 * Looks up the panel automator behind a control's visual and hands it out only when the control
 * has a parameter handle.
 */
#include "qx_vst/controls/widgets/parameter_link.h"

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/panel/document_panel.h"

namespace qx {

GuiPatchAutomator* FindParameterLinkAutomator(const CControl& control, CVisualOb* target, int32_t& handle)
{
    handle = control.getPatchParameterHandle();
    GuiPatchAutomator* automator = target ? FindPatchAutomator(target) : nullptr;
    return handle >= 0 ? automator : nullptr;
}

} // namespace qx
