/*
 * Builds a plug from a pin description, binding it to the described variable and translating
 * description flags into plug flags.
 */
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/uplug.h"

namespace qx {

UPlug* UPlug::UPlugFromDescription(ug_base* owner, InterfaceObject* d)
{
    if (!d)
        return nullptr;
    const uint32_t f = d->flags();
    int32_t direction = d->direction();
    // Described from the GUI's side: the DSP end faces the other way.
    if (f & IO_UI_AND_DSP)
        direction = direction == DR_IN ? DR_OUT : DR_IN;

    auto* p = new UPlug(owner, direction, d->datatype());
    // The address is the module's own variable, so PF_OWNS_STORAGE stays off and FreeStorage will
    // not delete it.
    p->value = d->getVariableAddress();
    p->bufferMember = d->getBufferVariable();
    p->pinId = d->pinId();
    // Outputs never get this flag, whatever their description says.
    if (direction == DR_IN && d->passesPolyphony())
        p->flags |= PF_POLYPHONIC_INPUT;
    if (f & IO_ADDER_INPUT)
        p->flags |= PF_ADDER_INPUT;
    if (f & (IO_UI_AND_DSP | IO_PATCH_STORE))
        p->flags |= PF_PARAMETER;
    if (f & IO_HOST_CONTROL)
        p->flags |= PF_HOST_CONTROL;
    if (f & IO_FLAG_0x4000000)
        p->flags |= PF_OLD_SDK_FLAG;
    return p;
}

} // namespace qx
