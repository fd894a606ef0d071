#pragma once
// "QX Default Setter": holds the defaults of a container's unconnected inputs
// on hidden outputs and sends them once when it opens.
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_default_setter : public ug_base
{
public:
    ug_default_setter() { flags |= UGF_DEFAULT_SETTER | UGF_NO_POLYPHONY | 0x1; }
    ug_base* Create() override { return new ug_default_setter(); }
    ug_base* Clone() override;
    void open() override;
};

} // namespace qx
