/*
 * Holds plug values that survive cloning, and on opening goes idle and queues one UI notification
 * event.
 */
#include "qx_vst/modules/synth/ug_default_setter.h"

#include "qx_vst/engine/graph/internal_modules.h"

namespace qx {

namespace {
const bool registered = InternalModules::Register(
    L"QX Default Setter", [] { return static_cast<ug_base*>(new ug_default_setter()); });
} // namespace

ug_base* ug_default_setter::Clone()
{
    ug_base* c = ug_base::Clone();
    if (!c)
        return nullptr;
    for (size_t k = 0; k < c->plugs.size() && k < plugs.size(); ++k)
    {
        // Plugs other than audio ones are given storage in the clone first, so that CopyValue has
        // somewhere to write.
        if (c->plugs[k]->datatype != DT_FSAMPLE)
            c->plugs[k]->AllocateStorage();
        c->plugs[k]->CopyValue(*plugs[k]);
    }
    return c;
}

void ug_default_setter::open()
{
    ug_base::open();
    setIdle();
    AddEvent(new EngineEvent(clock, UET_UI_NOTIFY, 1));
}

} // namespace qx
