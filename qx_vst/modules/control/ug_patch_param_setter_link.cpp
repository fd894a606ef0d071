// Lets graph builders above the modules bind parameter inputs through the
// setter without linking it.
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/modules/control/ug_patch_param_setter.h"

namespace qx {

namespace {
const bool installed = [] {
    setParameterSetterConnector([](ug_base* setter, int32_t id, UPlug* target) {
        auto* s = dynamic_cast<ug_patch_param_setter*>(setter);
        return s && s->ConnectParameter(id, target);
    });
    return true;
}();
} // namespace

} // namespace qx
