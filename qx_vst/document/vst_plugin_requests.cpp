// The hosted plug-in's requests that open a dialog: a parameter's controller
// assignment and the plug-in's file-selector request.
#include "qx_vst/document/vst_plugin_doc.h"

namespace qx {

void Ctl_VST_Plugin::EditAutomation(parameter_vst& /*record*/) {}

int32_t Ctl_VST_Plugin::openFileSelector(int32_t /*mode*/, const std::wstring& /*initial*/, std::wstring& /*chosen*/)
{
    return 0;
}

} // namespace qx
