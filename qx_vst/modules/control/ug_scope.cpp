/*
 * Registers the module and declares its two signal inputs twice, as pin descriptions and as plugs,
 * in the same order; it adds no processing of its own, so the samples that arrive are left unread.
 */
#include "qx_vst/modules/control/ug_scope.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Scope", [] { return static_cast<ug_base*>(new ug_scope()); });
} // namespace

const InternalPin ug_scope::kPins[PN_COUNT] = {
    {L"Signal A", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Signal B", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
};

void ug_scope::CreateFixedPlugs()
{
    // Linear: voices meeting here are summed, and nothing reads the buffers.
    AddPlug(DR_IN, DT_FSAMPLE)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_FSAMPLE)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
}

void ug_scope::getPinList(std::vector<InterfaceObject*>& pins) { AppendPins(pins, kPins); }

} // namespace qx
